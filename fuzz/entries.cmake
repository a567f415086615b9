# The fuzz targets' entry functions and seed generator, shared by the libFuzzer programs (fuzz/)
# and the replay test (tests/fuzz/), which builds them with any compiler.
if(NOT TARGET qv_fuzz_entries)
  find_package(Qt6 REQUIRED COMPONENTS Gui)
  add_library(qv_fuzz_entries STATIC
    ${CMAKE_CURRENT_LIST_DIR}/fuzz_support.cpp
    ${CMAKE_CURRENT_LIST_DIR}/jpeg_target.cpp
    ${CMAKE_CURRENT_LIST_DIR}/markers_target.cpp
    ${CMAKE_CURRENT_LIST_DIR}/huffman_target.cpp
    ${CMAKE_CURRENT_LIST_DIR}/container_target.cpp
    ${CMAKE_CURRENT_LIST_DIR}/lzma_target.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ini_target.cpp
    ${CMAKE_CURRENT_LIST_DIR}/cover_target.cpp)
  target_include_directories(qv_fuzz_entries PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(qv_fuzz_entries PUBLIC qv_core qv_stego qv_compress qv_jpeg Qt6::Gui)

  # Seeds come from the test fixture generators, so this part needs the test support library.
  if(TARGET qv_test_support)
    add_library(qv_fuzz_corpus STATIC ${CMAKE_CURRENT_LIST_DIR}/corpus.cpp)
    target_link_libraries(qv_fuzz_corpus PUBLIC qv_fuzz_entries qv_test_support Qt6::Gui)
  endif()
endif()

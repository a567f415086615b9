# SPDX-License-Identifier: GPL-3.0-or-later
# Codec speed side by side with libjpeg-turbo on a photograph-sized file.
if(TARGET qv_test_support)
  add_executable(jpeg_bench ${CMAKE_CURRENT_SOURCE_DIR}/jpeg_bench.cpp)
  target_link_libraries(jpeg_bench PRIVATE qv_jpeg qv_test_support benchmark::benchmark)
endif()

# The picture of the image view, drawn from a file (callgrind, CPU time beside djpeg).
add_executable(render_bench_cover ${CMAKE_CURRENT_SOURCE_DIR}/render_cover.cpp)
target_link_libraries(render_bench_cover PRIVATE qv_jpeg)

# Coefficients of a file, ours or libjpeg-turbo's (callgrind, CPU time side by side).
if(TARGET qv_test_support)
  add_executable(decode_bench_cover ${CMAKE_CURRENT_SOURCE_DIR}/decode_cover.cpp)
  target_link_libraries(decode_bench_cover PRIVATE qv_jpeg qv_test_support)
endif()

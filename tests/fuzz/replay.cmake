# SPDX-License-Identifier: GPL-3.0-or-later
# Replays the committed fuzz regression inputs and the seed corpus through the fuzz entry
# functions in an ordinary build, so CI checks them without clang or libFuzzer.
if(NOT TARGET test_fuzz_replay)
  include(${PROJECT_SOURCE_DIR}/fuzz/entries.cmake)
  quorvex_add_gtest(test_fuzz_replay
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/replay_test.cpp
    LIBS qv_fuzz_corpus)
  target_compile_definitions(test_fuzz_replay PRIVATE
    QV_FUZZ_REGRESSIONS="${PROJECT_SOURCE_DIR}/fuzz/regressions")
endif()

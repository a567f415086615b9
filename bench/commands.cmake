# SPDX-License-Identifier: GPL-3.0-or-later
# The cover generator of the whole-command benchmark (scripts/bench-commands).
if(TARGET qv_test_support)
  add_executable(make_bench_cover make_cover.cpp)
  target_link_libraries(make_bench_cover PRIVATE qv_test_support)
endif()

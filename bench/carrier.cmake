# SPDX-License-Identifier: GPL-3.0-or-later
# Hiding, extraction and the capacity pass on a photo-sized cover, beside the codec's plain
# re-encode and libjpeg-turbo's, which need the test fixtures.
if(TARGET qv_stego AND TARGET qv_test_support)
  add_executable(carrier_bench carrier_bench.cpp)
  target_link_libraries(carrier_bench PRIVATE qv_stego qv_test_support benchmark::benchmark)
endif()

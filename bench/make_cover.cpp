// SPDX-License-Identifier: GPL-3.0-or-later
// Writes a photograph-like JPEG cover for the whole-command benchmark (scripts/bench-commands):
// libjpeg-turbo's compressor on the test suite's synthetic photo pixels, so every run times the
// same file without shipping or downloading a photograph.
//
//   make_bench_cover OUT WIDTH HEIGHT [QUALITY] [progressive]
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "tests/support/jpeg_oracle.h"
#include "tests/support/test_files.h"

int main(int argc, char** argv) {
  if (argc < 4 || argc > 6) {
    std::fprintf(stderr, "usage: make_bench_cover OUT WIDTH HEIGHT [QUALITY] [progressive]\n");
    return 2;
  }
  try {
    qv::test::JpegFixtureSpec recipe;
    recipe.width = std::atoi(argv[2]);
    recipe.height = std::atoi(argv[3]);
    recipe.quality = argc > 4 ? std::atoi(argv[4]) : 90;
    recipe.progressive = argc > 5 && std::string(argv[5]) == "progressive";
    qv::test::WriteFileBytes(argv[1], qv::test::MakeJpeg(recipe));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "make_bench_cover: %s\n", e.what());
    return 1;
  }
  return 0;
}

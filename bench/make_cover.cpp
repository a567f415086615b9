// SPDX-License-Identifier: GPL-3.0-or-later
// Writes a photograph-like JPEG cover for the whole-command benchmark (scripts/bench-commands):
// libjpeg-turbo's compressor on the test suite's synthetic photo pixels, so every run times the
// same file without shipping or downloading a photograph.
//
//   make_bench_cover OUT WIDTH HEIGHT [QUALITY] [progressive|baseline] [420|422|444]
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "tests/support/jpeg_oracle.h"
#include "tests/support/test_files.h"

int main(int argc, char** argv) {
  if (argc < 4 || argc > 7) {
    std::fprintf(stderr,
                 "usage: make_bench_cover OUT WIDTH HEIGHT [QUALITY] [progressive|baseline] "
                 "[420|422|444]\n");
    return 2;
  }
  try {
    qv::test::JpegFixtureSpec recipe;
    recipe.width = std::atoi(argv[2]);
    recipe.height = std::atoi(argv[3]);
    recipe.quality = argc > 4 ? std::atoi(argv[4]) : 90;
    recipe.progressive = argc > 5 && std::string(argv[5]) == "progressive";
    // Cameras write 4:2:2 as often as 4:2:0; libjpeg's default is 4:2:0.
    const std::string sampling = argc > 6 ? argv[6] : "420";
    if (sampling == "422") {
      recipe.components = {{2, 1}, {1, 1}, {1, 1}};
    } else if (sampling == "444") {
      recipe.components = {{1, 1}, {1, 1}, {1, 1}};
    } else if (sampling != "420") {
      std::fprintf(stderr, "make_bench_cover: unknown sampling %s\n", sampling.c_str());
      return 2;
    }
    qv::test::WriteFileBytes(argv[1], qv::test::MakeJpeg(recipe));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "make_bench_cover: %s\n", e.what());
    return 1;
  }
  return 0;
}

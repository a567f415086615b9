// SPDX-License-Identifier: GPL-3.0-or-later
// Draws a JPEG file through the image view's path (RenderJpegForView) a number of times, for
// instruction counts under callgrind and CPU time beside `djpeg -dct int -nosmooth`:
//
//   render_bench_cover FILE [WIDTH HEIGHT] [REPEATS]
//
// WIDTH x HEIGHT 0 x 0 (the default) draws at the image's own size.
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "jpeg/display.h"

int main(int argc, char** argv) {
  if (argc != 2 && argc != 4 && argc != 5) {
    std::fprintf(stderr, "usage: render_bench_cover FILE [WIDTH HEIGHT] [REPEATS]\n");
    return 2;
  }
  const int w = argc > 3 ? std::atoi(argv[2]) : 0, h = argc > 3 ? std::atoi(argv[3]) : 0;
  const int repeats = argc > 4 ? std::atoi(argv[4]) : 1;
  try {
    unsigned sum = 0;
    for (int i = 0; i < repeats; ++i) {
      const qv::TsdBitmap view = qv::RenderJpegForView(argv[1], w, h);
      sum += view.Bits()[view.ByteCount() / 2];
    }
    std::printf("%u\n", sum);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "render_bench_cover: %s\n", e.what());
    return 1;
  }
  return 0;
}

// SPDX-License-Identifier: GPL-3.0-or-later
// Decodes a JPEG file's coefficients a number of times, with our codec or with libjpeg-turbo's
// jpeg_read_coefficients, for instruction counts under callgrind and CPU time side by side:
//
//   decode_bench_cover FILE ours|libjpeg [REPEATS]
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "jpeg/jpeg_image.h"
#include "tests/support/jpeg_oracle.h"
#include "tests/support/test_files.h"

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    std::fprintf(stderr, "usage: decode_bench_cover FILE ours|libjpeg [REPEATS]\n");
    return 2;
  }
  const std::string which = argv[2];
  const int repeats = argc > 3 ? std::atoi(argv[3]) : 1;
  try {
    const std::vector<uint8_t> bytes = qv::test::ReadFileBytes(argv[1]);
    for (int i = 0; i < repeats; ++i) {
      if (which == "libjpeg") {
        qv::test::ReadCoefficientsOnlyWithLibjpeg(bytes);
        continue;
      }
      qv::TsdJpegImage img;
      qv::TsdMemoryStream s;
      s.WriteBuffer(bytes.data(), bytes.size());
      s.SetPosition(0);
      img.LoadFromStream(s);
      img.LoadJpeg(qv::jsFull, false);
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "decode_bench_cover: %s\n", e.what());
    return 1;
  }
  return 0;
}

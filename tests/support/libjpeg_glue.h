// SPDX-License-Identifier: GPL-3.0-or-later
// Internal: the pieces every libjpeg call site here shares (error manager that keeps warnings and
// turns fatal errors into a longjmp, a growable memory destination, colour-space mapping).
#pragma once

#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/jpeg_oracle.h"

// clang-format off
#include <cstdio>  // jpeglib.h uses FILE and size_t without including their headers
#include <jpeglib.h>
// clang-format on

namespace qv::test::detail {

// libjpeg's error manager extended with a jump target and the collected warnings. A fatal error
// formats its text into `message` and longjmps to `jump`; the function that armed `jump` must
// hold no C++ object that a throw would have to destroy.
struct ErrorManager {
  jpeg_error_mgr pub;  // first member: libjpeg sees only this part
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX] = {};
  int warningCount = 0;
  std::vector<std::string> warnings;
};

// Fills `em.pub` with libjpeg's defaults, then routes errors and warnings through `em`.
jpeg_error_mgr* InitErrorManager(ErrorManager& em);

// Destination that collects the compressed bytes in a malloc'd buffer, so that a failed
// compression can still release it (jpeg_mem_dest leaks its buffer when libjpeg gives up).
struct MemoryDestination {
  jpeg_destination_mgr pub;  // first member
  uint8_t* data = nullptr;
  std::size_t capacity = 0;
  std::size_t size = 0;  // valid after jpeg_finish_compress

  MemoryDestination();
  ~MemoryDestination();
  MemoryDestination(const MemoryDestination&) = delete;
  MemoryDestination& operator=(const MemoryDestination&) = delete;
  [[nodiscard]] std::vector<uint8_t> Bytes() const { return {data, data + size}; }
};

// Both contexts live on the heap and own their libjpeg object, so that nothing a longjmp skips
// has a destructor; jpeg_destroy_* is safe on a zeroed, never-created object.
struct CompressContext {
  jpeg_compress_struct cinfo{};
  ErrorManager err;
  MemoryDestination dest;
  std::vector<jpeg_scan_info> scans;
  CompressContext() { cinfo.err = InitErrorManager(err); }
  ~CompressContext() { jpeg_destroy_compress(&cinfo); }
};

struct DecompressContext {
  jpeg_decompress_struct cinfo{};
  ErrorManager err;
  jvirt_barray_ptr* arrays = nullptr;  // from jpeg_read_coefficients, owned by cinfo
  DecompressContext() { cinfo.err = InitErrorManager(err); }
  ~DecompressContext() { jpeg_destroy_decompress(&cinfo); }
};

// Call after jpeg_create_compress.
void UseMemoryDestination(jpeg_compress_struct& cinfo, MemoryDestination& dest);

[[nodiscard]] JpegColor FromLibjpegColor(J_COLOR_SPACE cs);
[[nodiscard]] J_COLOR_SPACE ToLibjpegColor(JpegColor color);  // Unknown -> JCS_UNKNOWN

// Zigzag position k -> natural index (T.81 Figure A.6).
inline constexpr uint8_t kZigzagToNatural[64] = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
    41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
    30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

}  // namespace qv::test::detail

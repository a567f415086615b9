// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/libjpeg_glue.h"

#include <jerror.h>

#include <cstdlib>

namespace qv::test::detail {
namespace {

constexpr std::size_t kInitialOutputSize = 64 * 1024;

void ErrorExit(j_common_ptr cinfo) {
  auto* em = reinterpret_cast<ErrorManager*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, em->message);
  std::longjmp(em->jump, 1);
}

void EmitMessage(j_common_ptr cinfo, int level) {
  if (level >= 0) return;  // trace output, not a warning
  auto* em = reinterpret_cast<ErrorManager*>(cinfo->err);
  ++em->pub.num_warnings;
  ++em->warningCount;
  if (em->warnings.size() >= kMaxKeptWarnings) return;
  char text[JMSG_LENGTH_MAX];
  (*cinfo->err->format_message)(cinfo, text);
  // Called from C frames: an exception must not escape, a lost warning text is harmless.
  try {
    em->warnings.emplace_back(text);
  } catch (...) {
  }
}

void OutputMessage(j_common_ptr) {}  // keep test output clean; texts are in the result

void InitDestination(j_compress_ptr cinfo) {
  auto* dest = reinterpret_cast<MemoryDestination*>(cinfo->dest);
  if (dest->data == nullptr) {
    dest->data = static_cast<uint8_t*>(std::malloc(kInitialOutputSize));
    if (dest->data == nullptr) ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 0);
    dest->capacity = kInitialOutputSize;
  }
  dest->size = 0;
  dest->pub.next_output_byte = dest->data;
  dest->pub.free_in_buffer = dest->capacity;
}

// libjpeg calls this only when the whole buffer is full.
boolean EmptyOutputBuffer(j_compress_ptr cinfo) {
  auto* dest = reinterpret_cast<MemoryDestination*>(cinfo->dest);
  const std::size_t used = dest->capacity;
  auto* grown = static_cast<uint8_t*>(std::realloc(dest->data, used * 2));
  if (grown == nullptr) ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 1);
  dest->data = grown;
  dest->capacity = used * 2;
  dest->pub.next_output_byte = grown + used;
  dest->pub.free_in_buffer = dest->capacity - used;
  return TRUE;
}

void TermDestination(j_compress_ptr cinfo) {
  auto* dest = reinterpret_cast<MemoryDestination*>(cinfo->dest);
  dest->size = dest->capacity - dest->pub.free_in_buffer;
}

}  // namespace

jpeg_error_mgr* InitErrorManager(ErrorManager& em) {
  jpeg_std_error(&em.pub);
  em.pub.error_exit = ErrorExit;
  em.pub.emit_message = EmitMessage;
  em.pub.output_message = OutputMessage;
  return &em.pub;
}

MemoryDestination::MemoryDestination() : pub{} {
  pub.init_destination = InitDestination;
  pub.empty_output_buffer = EmptyOutputBuffer;
  pub.term_destination = TermDestination;
}

MemoryDestination::~MemoryDestination() {
  std::free(data);
}

void UseMemoryDestination(jpeg_compress_struct& cinfo, MemoryDestination& dest) {
  cinfo.dest = &dest.pub;
}

JpegColor FromLibjpegColor(J_COLOR_SPACE cs) {
  switch (cs) {
    case JCS_GRAYSCALE:
      return JpegColor::Grayscale;
    case JCS_RGB:
      return JpegColor::RGB;
    case JCS_YCbCr:
      return JpegColor::YCbCr;
    case JCS_CMYK:
      return JpegColor::CMYK;
    case JCS_YCCK:
      return JpegColor::YCCK;
    default:
      return JpegColor::Unknown;
  }
}

J_COLOR_SPACE ToLibjpegColor(JpegColor color) {
  switch (color) {
    case JpegColor::Grayscale:
      return JCS_GRAYSCALE;
    case JpegColor::RGB:
      return JCS_RGB;
    case JpegColor::YCbCr:
      return JCS_YCbCr;
    case JpegColor::CMYK:
      return JCS_CMYK;
    case JpegColor::YCCK:
      return JCS_YCCK;
    case JpegColor::Unknown:
      break;
  }
  return JCS_UNKNOWN;
}

}  // namespace qv::test::detail

// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/jpeg_oracle.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "tests/support/libjpeg_glue.h"

namespace qv::test {
namespace {

using detail::CompressContext;
using detail::DecompressContext;

// Wraps libjpeg for the test oracle. ReadArrays parses a file into coefficient arrays held by a
// DecompressContext, and CopyOut turns those arrays and the frame header into an OracleImage.
// Decode produces pixels, and Encode rewrites a source context's arrays through a memory
// destination. ReadArrays must run before CopyOut or Encode, since both read ctx.arrays. The
// public functions turn a false return into std::runtime_error with libjpeg's message, or, in
// TryReadCoefficientsWithLibjpeg, into a result that also carries the warnings.
constexpr int kAppMarkers = 16;

int RoundUp(int value, int multiple) {
  // RoundUp(5, 2) = 6; used to pad block counts to whole MCUs.
  return (value + multiple - 1) / multiple * multiple;
}
int DivRoundUp(long long value, long long divisor) {
  // Ceil division in long long: DivRoundUp(65, 16) = 5, the MCU columns for width 65 with Hmax 2.
  return static_cast<int>((value + divisor - 1) / divisor);
}

OracleQuantTable QuantTable(int index, const JQUANT_TBL* table) {
  OracleQuantTable out;
  out.index = index;
  // A missing table leaves both arrays zero, with only the index set.
  if (table == nullptr) return out;
  for (int n = 0; n < DCTSIZE2; ++n) out.natural[n] = table->quantval[n];
  for (int k = 0; k < DCTSIZE2; ++k) out.zigzag[k] = out.natural[detail::kZigzagToNatural[k]];
  return out;
}

// The functions below make all libjpeg calls; a libjpeg error longjmps back into the one that
// armed ctx.err.jump, so they hold only trivially destructible locals. Each returns false with
// ctx.err.message set when libjpeg failed.

bool ReadArrays(DecompressContext& ctx, std::span<const uint8_t> jpeg) {
  if (setjmp(ctx.err.jump)) return false;
  jpeg_create_decompress(&ctx.cinfo);
  jpeg_mem_src(&ctx.cinfo, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
  jpeg_save_markers(&ctx.cinfo, JPEG_COM, 0xFFFF);
  // The loop covers APP0..APP15. A length limit of 0xFFFF keeps every payload whole for CopyOut's
  // OracleMarker entries.
  for (int n = 0; n < kAppMarkers; ++n) jpeg_save_markers(&ctx.cinfo, JPEG_APP0 + n, 0xFFFF);
  jpeg_read_header(&ctx.cinfo, TRUE);
  // Reads every scan into whole-image virtual arrays owned by cinfo's memory manager; ctx.arrays
  // indexes them by component.
  ctx.arrays = jpeg_read_coefficients(&ctx.cinfo);
  return true;
}

bool CopyOut(DecompressContext& ctx, OracleImage& out) {
  // Re-armed because access_virt_barray can raise a libjpeg error, and the jump point set in
  // ReadArrays belongs to a frame that has already returned.
  if (setjmp(ctx.err.jump)) return false;
  jpeg_decompress_struct& cinfo = ctx.cinfo;
  out.width = static_cast<int>(cinfo.image_width);
  out.height = static_cast<int>(cinfo.image_height);
  out.numComponents = cinfo.num_components;
  out.dataPrecision = cinfo.data_precision;
  out.colorSpace = detail::FromLibjpegColor(cinfo.jpeg_color_space);
  out.progressive = cinfo.progressive_mode != FALSE;
  out.arithmetic = cinfo.arith_code != FALSE;
  out.restartInterval = static_cast<int>(cinfo.restart_interval);
  out.sawJfif = cinfo.saw_JFIF_marker != FALSE;
  out.sawAdobe = cinfo.saw_Adobe_marker != FALSE;
  out.adobeTransform = cinfo.Adobe_transform;
  out.maxH = cinfo.max_h_samp_factor;
  out.maxV = cinfo.max_v_samp_factor;
  out.mcuColumns = DivRoundUp(cinfo.image_width, 8LL * out.maxH);
  out.mcuRows = DivRoundUp(cinfo.image_height, 8LL * out.maxV);

  for (int t = 0; t < NUM_QUANT_TBLS; ++t) {
    if (cinfo.quant_tbl_ptrs[t] != nullptr) {
      out.quantTables.push_back(QuantTable(t, cinfo.quant_tbl_ptrs[t]));
    }
  }
  for (jpeg_saved_marker_ptr m = cinfo.marker_list; m != nullptr; m = m->next) {
    out.markers.push_back({m->marker, std::vector<uint8_t>(m->data, m->data + m->data_length)});
  }

  out.components.resize(static_cast<std::size_t>(cinfo.num_components));
  for (int ci = 0; ci < cinfo.num_components; ++ci) {
    const jpeg_component_info& comp = cinfo.comp_info[ci];
    OracleComponent& oc = out.components[ci];
    oc.id = comp.component_id;
    oc.h = comp.h_samp_factor;
    oc.v = comp.v_samp_factor;
    oc.quantTable = comp.quant_tbl_no;
    oc.widthInBlocks = static_cast<int>(comp.width_in_blocks);
    oc.heightInBlocks = static_cast<int>(comp.height_in_blocks);
    // The size jinit_d_coef_controller gives the whole-image arrays.
    oc.blocksWide = RoundUp(oc.widthInBlocks, oc.h);
    oc.blocksHigh = RoundUp(oc.heightInBlocks, oc.v);
    // A component that no scan reached has no latched table; report the one its Tq names.
    oc.quant = QuantTable(comp.quant_tbl_no, comp.quant_table != nullptr
                                                 ? comp.quant_table
                                                 : cinfo.quant_tbl_ptrs[comp.quant_tbl_no]);
    // One block row holds blocksWide blocks of 64 coefficients each; e.g. 10 blocks give 640
    // values.
    const std::size_t rowValues = static_cast<std::size_t>(oc.blocksWide) * DCTSIZE2;
    oc.coefficients.resize(rowValues * static_cast<std::size_t>(oc.blocksHigh));
    for (int by = 0; by < oc.blocksHigh; ++by) {
      // Requests a single block row, read only (FALSE), and copies it to row by of the flat
      // vector.
      JBLOCKARRAY rows =
          (*cinfo.mem->access_virt_barray)(reinterpret_cast<j_common_ptr>(&cinfo), ctx.arrays[ci],
                                           static_cast<JDIMENSION>(by), 1, FALSE);
      static_assert(sizeof(JCOEF) == sizeof(int16_t));
      std::memcpy(oc.coefficients.data() + rowValues * by, rows[0], rowValues * sizeof(JCOEF));
    }
  }
  return true;
}

bool Decode(DecompressContext& ctx, std::span<const uint8_t> jpeg, J_COLOR_SPACE output,
            bool fancyUpsampling, OraclePixels& out) {
  if (setjmp(ctx.err.jump)) return false;
  jpeg_decompress_struct& cinfo = ctx.cinfo;
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
  jpeg_read_header(&cinfo, TRUE);
  // Output colour, DCT method and upsampling must be set between jpeg_read_header and
  // jpeg_start_decompress, when libjpeg reads them.
  cinfo.out_color_space = output;
  cinfo.dct_method = JDCT_ISLOW;
  cinfo.do_fancy_upsampling = fancyUpsampling ? TRUE : FALSE;
  cinfo.do_block_smoothing = FALSE;
  jpeg_start_decompress(&cinfo);
  out.width = static_cast<int>(cinfo.output_width);
  out.height = static_cast<int>(cinfo.output_height);
  out.components = cinfo.output_components;
  out.color = detail::FromLibjpegColor(cinfo.out_color_space);
  const std::size_t stride =
      static_cast<std::size_t>(cinfo.output_width) * static_cast<std::size_t>(out.components);
  // samples is sized once before the loop, so the row pointers taken below stay valid.
  out.samples.resize(stride * cinfo.output_height);
  JSAMPROW rows[16];
  while (cinfo.output_scanline < cinfo.output_height) {
    const JDIMENSION count = std::min<JDIMENSION>(16, cinfo.output_height - cinfo.output_scanline);
    for (JDIMENSION r = 0; r < count; ++r) {
      rows[r] = out.samples.data() + (cinfo.output_scanline + r) * stride;
    }
    jpeg_read_scanlines(&cinfo, rows, count);
  }
  jpeg_finish_decompress(&cinfo);
  return true;
}

// libjpeg writes a JFIF APP0 / Adobe APP14 itself when its flags say so; copying the source's
// as well would duplicate them.
bool WrittenByLibjpeg(const jpeg_compress_struct& dst, const jpeg_marker_struct& m) {
  // The 5-byte compare includes the NUL after "JFIF", matching the JFIF identifier. "Adobe" has
  // five letters of its own.
  if (m.marker == JPEG_APP0 && dst.write_JFIF_header && m.data_length >= 5 &&
      std::memcmp(m.data, "JFIF", 5) == 0) {
    return true;
  }
  return m.marker == JPEG_APP0 + 14 && dst.write_Adobe_marker && m.data_length >= 5 &&
         std::memcmp(m.data, "Adobe", 5) == 0;
}

bool Encode(CompressContext& ctx, DecompressContext& src, bool optimize, bool copyMarkers) {
  if (setjmp(ctx.err.jump)) return false;
  // The source is only read here, but arm its error exit too rather than leave it pointing at a
  // frame that has returned.
  if (setjmp(src.err.jump)) {
    // An error in the source context is reported through ctx's message, the one EncodeOrThrow
    // reads.
    std::memcpy(ctx.err.message, src.err.message, sizeof ctx.err.message);
    return false;
  }
  jpeg_compress_struct& dst = ctx.cinfo;
  jpeg_create_compress(&dst);
  detail::UseMemoryDestination(dst, ctx.dest);
  jpeg_copy_critical_parameters(&src.cinfo, &dst);
  // Set after the copy, which applies libjpeg's defaults and would reset it, and before
  // jpeg_write_coefficients starts the compressor.
  dst.optimize_coding = optimize ? TRUE : FALSE;
  jpeg_write_coefficients(&dst, src.arrays);
  // Markers can only be written after jpeg_write_coefficients and before finishing, which places
  // them after libjpeg's own headers.
  if (copyMarkers) {
    for (jpeg_saved_marker_ptr m = src.cinfo.marker_list; m != nullptr; m = m->next) {
      if (!WrittenByLibjpeg(dst, *m)) jpeg_write_marker(&dst, m->marker, m->data, m->data_length);
    }
  }
  jpeg_finish_compress(&dst);
  return true;
}

std::vector<uint8_t> EncodeOrThrow(DecompressContext& src, bool optimize, bool copyMarkers) {
  auto ctx = std::make_unique<CompressContext>();
  if (!Encode(*ctx, src, optimize, copyMarkers)) {
    throw std::runtime_error(std::string("libjpeg: ") + ctx->err.message);
  }
  // The bytes are taken only after jpeg_finish_compress has flushed the destination.
  return ctx->dest.Bytes();
}

std::unique_ptr<DecompressContext> ReadArraysOrThrow(std::span<const uint8_t> jpeg) {
  auto ctx = std::make_unique<DecompressContext>();
  if (!ReadArrays(*ctx, jpeg))
    throw std::runtime_error(std::string("libjpeg: ") + ctx->err.message);
  // The whole context is returned, because the coefficient arrays live in its libjpeg memory pool.
  return ctx;
}

}  // namespace

std::vector<int16_t> OracleImage::McuGridCoefficients(int ci) const {
  const OracleComponent& c = components.at(static_cast<std::size_t>(ci));
  // The grid covers every MCU. Where libjpeg's array is smaller the rest stays 0, and the min
  // below crops anything beyond the grid.
  const int wide = mcuColumns * c.h, high = mcuRows * c.v;
  std::vector<int16_t> grid(static_cast<std::size_t>(wide) * static_cast<std::size_t>(high) * 64);
  const int copyWide = std::min(wide, c.blocksWide), copyHigh = std::min(high, c.blocksHigh);
  for (int by = 0; by < copyHigh; ++by) {
    // Block(0, by) starts source row by. copyWide contiguous blocks land at row by of a grid that
    // is wide blocks across.
    std::copy_n(c.Block(0, by), static_cast<std::size_t>(copyWide) * 64,
                grid.data() + static_cast<std::size_t>(by) * wide * 64);
  }
  return grid;
}

OracleReadResult TryReadCoefficientsWithLibjpeg(std::span<const uint8_t> jpeg) {
  auto ctx = std::make_unique<DecompressContext>();
  OracleReadResult result;
  OracleImage image;
  // CopyOut runs only when ReadArrays succeeded. A failure in either leaves libjpeg's message in
  // ctx->err.
  if (ReadArrays(*ctx, jpeg) && CopyOut(*ctx, image)) {
    image.warningCount = ctx->err.warningCount;
    // Copied rather than moved, because the same texts are moved into the result below.
    image.warnings = ctx->err.warnings;
    result.image = std::move(image);
  } else {
    result.error = ctx->err.message;
  }
  result.warningCount = ctx->err.warningCount;
  result.warnings = std::move(ctx->err.warnings);
  return result;
}

OracleImage ReadCoefficientsWithLibjpeg(std::span<const uint8_t> jpeg) {
  OracleReadResult result = TryReadCoefficientsWithLibjpeg(jpeg);
  if (!result.image) throw std::runtime_error("libjpeg: " + result.error);
  return std::move(*result.image);
}

OraclePixels DecodeWithLibjpeg(std::span<const uint8_t> jpeg, JpegColor output,
                               bool fancyUpsampling) {
  // Refused with std::invalid_argument before any libjpeg work, unlike libjpeg's own refusals,
  // which arrive as std::runtime_error.
  if (output == JpegColor::Unknown) {
    throw std::invalid_argument("DecodeWithLibjpeg: output colour space Unknown");
  }
  auto ctx = std::make_unique<DecompressContext>();
  OraclePixels pixels;
  if (!Decode(*ctx, jpeg, detail::ToLibjpegColor(output), fancyUpsampling, pixels)) {
    throw std::runtime_error(std::string("libjpeg: ") + ctx->err.message);
  }
  pixels.warningCount = ctx->err.warningCount;
  pixels.warnings = std::move(ctx->err.warnings);
  return pixels;
}

std::vector<uint8_t> WriteCoefficientsWithLibjpeg(std::span<const uint8_t> jpeg, bool optimize,
                                                  bool copyMarkers) {
  // src holds the arrays that the encoder reads, so it must outlive the EncodeOrThrow call.
  std::unique_ptr<DecompressContext> src = ReadArraysOrThrow(jpeg);
  return EncodeOrThrow(*src, optimize, copyMarkers);
}

void ReadCoefficientsOnlyWithLibjpeg(std::span<const uint8_t> jpeg) {
  (void)ReadArraysOrThrow(jpeg);
}

struct LibjpegCoefficients::State {
  std::unique_ptr<DecompressContext> src;
};

LibjpegCoefficients::LibjpegCoefficients(std::span<const uint8_t> jpeg)
    : state_(std::make_unique<State>(State{ReadArraysOrThrow(jpeg)})) {}

LibjpegCoefficients::~LibjpegCoefficients() = default;

std::vector<uint8_t> LibjpegCoefficients::Encode(bool optimize) const {
  return EncodeOrThrow(*state_->src, optimize, false);
}

}  // namespace qv::test

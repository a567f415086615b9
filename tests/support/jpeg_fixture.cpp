// SPDX-License-Identifier: GPL-3.0-or-later
#include <cstring>
#include <stdexcept>
#include <string>

#include "tests/support/libjpeg_glue.h"
#include "tests/support/test_files.h"

namespace qv::test {
namespace {

using detail::CompressContext;

// Builds JPEG test fixtures. MakeJpeg validates a JpegFixtureSpec and generates seeded pixels when
// the recipe has none. It turns any custom scan list into libjpeg scan records, then passes
// everything to Compress, which drives libjpeg's compressor into the memory destination of a
// CompressContext. Compress sets libjpeg's defaults from the colour space first and only then
// applies the recipe's sampling, table and coding overrides, because jpeg_set_colorspace rewrites
// the per-component settings. After writing, MakeJpeg parses the result to check the frame marker
// when an extended frame was requested.
constexpr int kMaxDimension = 65500;  // libjpeg's JPEG_MAX_DIMENSION
// Largest segment payload: the 16-bit length field (at most 65535) counts its own 2 bytes, which
// leaves 65533.
constexpr int kMaxSegmentData = 65533;

[[noreturn]] void BadSpec(const std::string& what) {
  throw std::invalid_argument("MakeJpeg: " + what);
}

int StoredComponents(JpegColor color) {
  switch (color) {
    case JpegColor::Grayscale:
      return 1;
    case JpegColor::RGB:
    case JpegColor::YCbCr:
      return 3;
    case JpegColor::CMYK:
    case JpegColor::YCCK:
      return 4;
    case JpegColor::Unknown:
      break;
  }
  BadSpec("colour space Unknown cannot be written");
}

void Validate(const JpegFixtureSpec& recipe) {
  if (recipe.width < 1 || recipe.width > kMaxDimension || recipe.height < 1 ||
      recipe.height > kMaxDimension) {
    BadSpec("width and height must be 1..65500");
  }
  const int nc = StoredComponents(recipe.color);
  // An empty list keeps libjpeg's default sampling. A given list must match the stored component
  // count, e.g. 3 for YCbCr and 4 for YCCK.
  if (!recipe.components.empty() && static_cast<int>(recipe.components.size()) != nc) {
    BadSpec("components must list " + std::to_string(nc) + " entries for this colour");
  }
  for (const FixtureComponent& c : recipe.components) {
    if (c.h < 1 || c.h > 4 || c.v < 1 || c.v > 4) BadSpec("sampling factors must be 1..4");
    if (c.quantTable < -1 || c.quantTable > 3 || c.dcTable < -1 || c.dcTable > 3 ||
        c.acTable < -1 || c.acTable > 3) {
      BadSpec("table numbers must be 0..3");
    }
  }
  if (recipe.quality < 1 || recipe.quality > 100) BadSpec("quality must be 1..100");
  if (recipe.quantTables.size() > 4) BadSpec("at most 4 quantisation tables");
  for (const auto& table : recipe.quantTables) {
    for (uint16_t q : table) {
      // The upper bound follows forceBaseline: with it every quantiser must fit 8 bits (1..255),
      // without it values up to 32767 pass.
      if (q < 1 || q > (recipe.forceBaseline ? 255 : 32767)) BadSpec("quantiser out of range");
    }
  }
  if (recipe.restartInterval < 0 || recipe.restartInterval > 65535) {
    BadSpec("restart interval must be 0..65535");
  }
  for (const FixtureScan& s : recipe.scans) {
    if (s.components.empty() || s.components.size() > 4) BadSpec("a scan has 1..4 components");
    for (int ci : s.components) {
      if (ci < 0 || ci >= nc) BadSpec("scan component index out of range");
    }
  }
  for (const FixtureMarker& m : recipe.markers) {
    if (!((m.code >= 0xE0 && m.code <= 0xEF) || m.code == kMarkerCOM)) {
      BadSpec("extra markers must be APPn or COM");
    }
    if (m.data.size() > kMaxSegmentData) BadSpec("marker data longer than 65533 bytes");
  }
  // size_t arithmetic keeps 65500 x 65500 x 4 from overflowing int. The default 64x48 YCbCr spec
  // expects 64 * 48 * 3 = 9216 bytes.
  const std::size_t expected = static_cast<std::size_t>(recipe.width) *
                               static_cast<std::size_t>(recipe.height) *
                               static_cast<std::size_t>(InputComponents(recipe.color));
  if (!recipe.pixels.empty() && recipe.pixels.size() != expected) {
    BadSpec("pixels must hold width x height x InputComponents bytes");
  }
}

// Gives Huffman slots 2 and 3 a copy of the Annex K tables in slots 0 and 1 when a component
// refers to them (libjpeg defines only slots 0 and 1).
void FillHuffmanSlots(jpeg_compress_struct& cinfo) {
  for (int ci = 0; ci < cinfo.num_components; ++ci) {
    const jpeg_component_info& comp = cinfo.comp_info[ci];
    // Slot 2 copies slot 0 and slot 3 copies slot 1 (tbl_no - 2). The nullptr check keeps a table
    // already placed, so several components naming slot 2 share one copy.
    if (comp.dc_tbl_no > 1 && cinfo.dc_huff_tbl_ptrs[comp.dc_tbl_no] == nullptr) {
      JHUFF_TBL* table = jpeg_alloc_huff_table(reinterpret_cast<j_common_ptr>(&cinfo));
      *table = *cinfo.dc_huff_tbl_ptrs[comp.dc_tbl_no - 2];
      // Clearing sent_table makes sure the copy is written in a DHT segment, whatever flag the
      // copied table carried.
      table->sent_table = FALSE;
      cinfo.dc_huff_tbl_ptrs[comp.dc_tbl_no] = table;
    }
    if (comp.ac_tbl_no > 1 && cinfo.ac_huff_tbl_ptrs[comp.ac_tbl_no] == nullptr) {
      JHUFF_TBL* table = jpeg_alloc_huff_table(reinterpret_cast<j_common_ptr>(&cinfo));
      *table = *cinfo.ac_huff_tbl_ptrs[comp.ac_tbl_no - 2];
      table->sent_table = FALSE;
      cinfo.ac_huff_tbl_ptrs[comp.ac_tbl_no] = table;
    }
  }
}

// libjpeg writes SOF1 for a Huffman sequential frame when a table number exceeds 1 or a
// quantiser needs 16 bits.
bool WillBeExtended(const jpeg_compress_struct& cinfo) {
  for (int ci = 0; ci < cinfo.num_components; ++ci) {
    const jpeg_component_info& comp = cinfo.comp_info[ci];
    // Either trigger suffices. For example, forceBaseline = false at quality 10 scales the Annex K
    // tables above 255 and returns true without any table number above 1.
    if (comp.dc_tbl_no > 1 || comp.ac_tbl_no > 1) return true;
    const JQUANT_TBL* q = cinfo.quant_tbl_ptrs[comp.quant_tbl_no];
    if (q == nullptr) continue;
    for (int k = 0; k < DCTSIZE2; ++k) {
      if (q->quantval[k] > 255) return true;
    }
  }
  return false;
}

// All libjpeg calls of MakeJpeg. Returns false with ctx.err.message set when libjpeg failed.
// Only trivially destructible locals here: a libjpeg error longjmps back into this frame.
bool Compress(CompressContext& ctx, const JpegFixtureSpec& recipe, const uint8_t* pixels) {
  jpeg_compress_struct& cinfo = ctx.cinfo;
  // Armed before the first libjpeg call: a fatal error in any call below comes back here with a
  // nonzero value, and the function reports failure.
  if (setjmp(ctx.err.jump)) return false;
  jpeg_create_compress(&cinfo);
  detail::UseMemoryDestination(cinfo, ctx.dest);

  cinfo.image_width = static_cast<JDIMENSION>(recipe.width);
  cinfo.image_height = static_cast<JDIMENSION>(recipe.height);
  cinfo.input_components = InputComponents(recipe.color);
  // in_color_space is the input layout. YCbCr fixtures are fed RGB and YCCK fixtures CMYK,
  // matching InputComponents.
  cinfo.in_color_space = recipe.color == JpegColor::Grayscale ? JCS_GRAYSCALE
                         : (recipe.color == JpegColor::RGB || recipe.color == JpegColor::YCbCr)
                             ? JCS_RGB
                             : JCS_CMYK;
  // jpeg_set_defaults reads in_color_space, so it must follow the assignments above.
  // jpeg_set_colorspace then picks the stored colour with its default sampling, table numbers and
  // JFIF/Adobe flags, which the steps below override.
  jpeg_set_defaults(&cinfo);
  jpeg_set_colorspace(&cinfo, detail::ToLibjpegColor(recipe.color));

  if (recipe.quantTables.empty()) {
    jpeg_set_quality(&cinfo, recipe.quality, recipe.forceBaseline ? TRUE : FALSE);
  } else {
    for (std::size_t t = 0; t < recipe.quantTables.size(); ++t) {
      unsigned int basic[DCTSIZE2];
      for (int k = 0; k < DCTSIZE2; ++k) basic[k] = recipe.quantTables[t][k];
      // A scale factor of 100 leaves each value as given, so table t lands unchanged in slot t.
      jpeg_add_quant_table(&cinfo, static_cast<int>(t), basic, 100,
                           recipe.forceBaseline ? TRUE : FALSE);
    }
  }

  // Runs only for an explicit component list, and after jpeg_set_colorspace so that its defaults
  // do not overwrite these values.
  for (std::size_t ci = 0; ci < recipe.components.size(); ++ci) {
    const FixtureComponent& want = recipe.components[ci];
    jpeg_component_info& comp = cinfo.comp_info[ci];
    comp.h_samp_factor = want.h;
    comp.v_samp_factor = want.v;
    if (want.quantTable >= 0) comp.quant_tbl_no = want.quantTable;
    if (want.dcTable >= 0) comp.dc_tbl_no = want.dcTable;
    if (want.acTable >= 0) comp.ac_tbl_no = want.acTable;
  }
  // Only when nothing already forces SOF1 is component 0 moved to Huffman slot 2. This must
  // precede FillHuffmanSlots so slot 2 receives its copy of slot 0.
  if (recipe.extended && !WillBeExtended(cinfo)) {
    cinfo.comp_info[0].dc_tbl_no = 2;
    cinfo.comp_info[0].ac_tbl_no = 2;
  }
  FillHuffmanSlots(cinfo);

  cinfo.restart_interval = static_cast<unsigned int>(recipe.restartInterval);
  cinfo.optimize_coding = recipe.optimizeCoding ? TRUE : FALSE;
  cinfo.arith_code = recipe.arithmetic ? TRUE : FALSE;
  cinfo.dct_method = JDCT_ISLOW;
  // scan_info points into ctx.scans, which lives in the same context as cinfo and so outlives the
  // compression.
  if (!ctx.scans.empty()) {
    cinfo.scan_info = ctx.scans.data();
    cinfo.num_scans = static_cast<int>(ctx.scans.size());
  } else if (recipe.progressive) {
    jpeg_simple_progression(&cinfo);
  }
  // An unset optional keeps the flag jpeg_set_colorspace chose.
  if (recipe.jfif) cinfo.write_JFIF_header = *recipe.jfif ? TRUE : FALSE;
  if (recipe.adobe) cinfo.write_Adobe_marker = *recipe.adobe ? TRUE : FALSE;

  jpeg_start_compress(&cinfo, TRUE);
  // libjpeg accepts jpeg_write_marker only between jpeg_start_compress and the first scanline, so
  // these land after its own JFIF/Adobe headers.
  for (const FixtureMarker& m : recipe.markers) {
    jpeg_write_marker(&cinfo, m.code, m.data.data(), static_cast<unsigned int>(m.data.size()));
  }
  const std::size_t stride =
      static_cast<std::size_t>(recipe.width) * static_cast<std::size_t>(cinfo.input_components);
  JSAMPROW rows[16];
  while (cinfo.next_scanline < cinfo.image_height) {
    // At most 16 rows go per call; a 20-row image is written as 16 rows then 4.
    const JDIMENSION count = std::min<JDIMENSION>(16, cinfo.image_height - cinfo.next_scanline);
    for (JDIMENSION r = 0; r < count; ++r) {
      // The const_cast only satisfies JSAMPROW's non-const type. Row r starts (next_scanline + r)
      // * stride bytes into the interleaved buffer.
      rows[r] = const_cast<JSAMPLE*>(pixels + (cinfo.next_scanline + r) * stride);
    }
    jpeg_write_scanlines(&cinfo, rows, count);
  }
  jpeg_finish_compress(&cinfo);
  return true;
}

}  // namespace

int InputComponents(JpegColor color) {
  switch (color) {
    case JpegColor::Grayscale:
      return 1;
    case JpegColor::RGB:
    case JpegColor::YCbCr:
      return 3;
    case JpegColor::CMYK:
    case JpegColor::YCCK:
      return 4;
    case JpegColor::Unknown:
      break;
  }
  throw std::invalid_argument("InputComponents: colour space Unknown");
}

std::vector<uint8_t> MakeJpeg(const JpegFixtureSpec& recipe) {
  Validate(recipe);
  std::vector<uint8_t> generated;
  if (recipe.pixels.empty()) {
    generated = MakePhotoLikePixels(recipe.width, recipe.height, InputComponents(recipe.color),
                                    recipe.seed);
  }
  const uint8_t* pixels = recipe.pixels.empty() ? generated.data() : recipe.pixels.data();

  auto ctx = std::make_unique<CompressContext>();
  // Scan records are built here rather than in Compress, which keeps only trivially destructible
  // locals. Validate has already capped each scan at 4 component indexes.
  for (const FixtureScan& s : recipe.scans) {
    jpeg_scan_info info{};
    info.comps_in_scan = static_cast<int>(s.components.size());
    for (std::size_t k = 0; k < s.components.size(); ++k) info.component_index[k] = s.components[k];
    info.Ss = s.Ss;
    info.Se = s.Se;
    info.Ah = s.Ah;
    info.Al = s.Al;
    ctx->scans.push_back(info);
  }
  if (!Compress(*ctx, recipe, pixels)) {
    throw std::runtime_error(std::string("MakeJpeg: libjpeg: ") + ctx->err.message);
  }
  std::vector<uint8_t> out = ctx->dest.Bytes();
  // The frame type is only known once the file exists, so the output is parsed. Extended recipes
  // that are also progressive or arithmetic fail here.
  if (recipe.extended && SofMarker(out) != kMarkerSOF1) {
    throw std::runtime_error("MakeJpeg: extended frame requested but the file is not SOF1");
  }
  return out;
}

JpegFixtureSpec FixtureRecipe(int width, int height, JpegColor color,
                              std::vector<FixtureComponent> components) {
  JpegFixtureSpec recipe;
  recipe.width = width;
  recipe.height = height;
  recipe.color = color;
  recipe.components = std::move(components);
  return recipe;
}

JpegFixtureSpec SeededFixtureRecipe(int width, int height, JpegColor color, uint32_t seed) {
  JpegFixtureSpec recipe = FixtureRecipe(width, height, color);
  recipe.seed = seed;
  return recipe;
}

}  // namespace qv::test

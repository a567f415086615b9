// SPDX-License-Identifier: GPL-3.0-or-later
// libjpeg-turbo as a test oracle: JPEG fixture generation, reference coefficient reading,
// reference pixel decoding and re-encoding of coefficients (the jpegtran path).
//
// Everything here uses the classic libjpeg API (jpeglib.h, JPEG_LIB_VERSION 62) behind this
// header; callers never see libjpeg types. libjpeg's fatal errors become std::runtime_error with
// libjpeg's own message text (setjmp/longjmp confined to the implementation, no C++ object is
// skipped by the jump). Warnings (libjpeg's emit_message with level -1, e.g. "Corrupt JPEG data:
// ...") never throw: they are counted and their texts kept (at most kMaxKeptWarnings texts).
//
// Conventions of every result below:
// - Coefficients are the quantised integers as entropy-coded, DC absolute (prediction already
//   added), 64 per block in NATURAL row-major order (index 8 * v + u, v the vertical frequency),
//   which is libjpeg's JCOEF order. Blocks follow each other in raster order.
// - Quantisation tables are given both in natural order (libjpeg's quantval order) and in zigzag
//   order (the order of the values in the DQT segment).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace qv::test {

inline constexpr std::size_t kMaxKeptWarnings = 100;

// Colour spaces as libjpeg names them: what a file stores, and what a decode outputs.
enum class JpegColor { Unknown, Grayscale, RGB, YCbCr, CMYK, YCCK };

// Marker codes (the byte after 0xFF).
inline constexpr uint8_t kMarkerSOF0 = 0xC0;   // baseline
inline constexpr uint8_t kMarkerSOF1 = 0xC1;   // extended sequential, Huffman
inline constexpr uint8_t kMarkerSOF2 = 0xC2;   // progressive, Huffman
inline constexpr uint8_t kMarkerSOF9 = 0xC9;   // extended sequential, arithmetic
inline constexpr uint8_t kMarkerSOF10 = 0xCA;  // progressive, arithmetic
inline constexpr uint8_t kMarkerDHT = 0xC4;
inline constexpr uint8_t kMarkerSOI = 0xD8;
inline constexpr uint8_t kMarkerEOI = 0xD9;
inline constexpr uint8_t kMarkerSOS = 0xDA;
inline constexpr uint8_t kMarkerDQT = 0xDB;
inline constexpr uint8_t kMarkerDRI = 0xDD;
inline constexpr uint8_t kMarkerAPP0 = 0xE0;   // APPn = 0xE0 + n
inline constexpr uint8_t kMarkerAPP14 = 0xEE;  // Adobe
inline constexpr uint8_t kMarkerCOM = 0xFE;

// ---------------------------------------------------------------------------------------------
// Fixture generation
// ---------------------------------------------------------------------------------------------

// One frame component of a fixture. -1 keeps libjpeg's default for the colour space.
struct FixtureComponent {
  int h = 1, v = 1;     // sampling factors Hi, Vi, 1..4
  int quantTable = -1;  // Tq 0..3 (default: 0 for the first component, 1 for chroma)
  int dcTable = -1;     // Td 0..3; a table number above 1 makes the frame SOF1 (see `extended`)
  int acTable = -1;     // Ta 0..3; likewise
};

// One scan of a custom scan script: frame component indexes (0-based, at most 4, in frame order)
// and the spectral selection / successive approximation parameters. Progressive scripts must
// obey T.81's rules (libjpeg validates them and throws otherwise).
struct FixtureScan {
  std::vector<int> components;
  int Ss = 0, Se = 63, Ah = 0, Al = 0;
};

// APPn (code 0xE0..0xEF) or COM (0xFE) segment written right after the headers libjpeg writes
// itself (JFIF/Adobe), before DQT. `data` is the payload without the length field, at most 65533
// bytes.
struct FixtureMarker {
  uint8_t code = kMarkerCOM;
  std::vector<uint8_t> data;
};

// What MakeJpeg writes. Defaults: 64x48 YCbCr 4:2:0 JFIF baseline, quality 85, standard Huffman
// tables, no restart markers, pixels from MakePhotoLikePixels(width, height, ..., seed).
struct JpegFixtureSpec {
  int width = 64, height = 48;  // 1..65500 each

  // Stored colour space: Grayscale, YCbCr (converted from RGB input), RGB (stored as RGB,
  // component IDs 'R','G','B'), CMYK (IDs 'C','M','Y','K') or YCCK (converted from CMYK input,
  // IDs 1..4). Unknown is refused.
  JpegColor color = JpegColor::YCbCr;

  // Per frame component; empty = libjpeg's default for the colour (YCbCr: 2x2,1x1,1x1 = 4:2:0;
  // YCCK: 2x2,1x1,1x1,2x2; others 1x1 everywhere). When given, its size must equal the number of
  // components of the colour. 4:2:2 = {2,1},{1,1},{1,1}; 4:4:0 = {1,2},..; 4:1:1 = {4,1},...
  // The sum of Hi x Vi over the components must not exceed 10 (T.81's MCU limit).
  std::vector<FixtureComponent> components;

  int quality = 85;           // 1..100, libjpeg's jpeg_set_quality scaling of the Annex K tables
  bool forceBaseline = true;  // clamp quantisers to 8 bits; false + quality <= 23 gives 16-bit DQT

  // Replaces the scaled Annex K tables: table i (natural order, values 1..255, or 1..32767 with
  // forceBaseline = false) goes to slot Tq = i. Components still choose tables via quantTable.
  std::vector<std::array<uint16_t, 64>> quantTables;

  int restartInterval = 0;      // Ri in MCUs; 0 = no DRI, no restart markers
  bool optimizeCoding = false;  // optimised Huffman tables instead of the Annex K ones

  // Force an extended sequential Huffman frame (SOF1). libjpeg writes SOF1 instead of SOF0 when a
  // component uses a Huffman table number above 1 or a quantiser in use exceeds 255 (a 16-bit
  // DQT, Pq = 1). Unless the fixture already causes one of these (e.g. forceBaseline = false with
  // quality <= 23), MakeJpeg gives the first component DC and AC table number 2: a copy of the
  // Annex K tables, or optimised ones with optimizeCoding. Either way MakeJpeg checks that the
  // file's frame marker is SOF1 and throws if not (so not with progressive or arithmetic).
  bool extended = false;

  bool progressive = false;  // libjpeg's jpeg_simple_progression script (SOF2, 10 scans for YCbCr)

  // Custom scan script; overrides `progressive` when non-empty. All scans Ss=0, Se=63, Ah=Al=0
  // give a multi-scan sequential file (e.g. one non-interleaved scan per component); any other
  // scan makes the file progressive.
  std::vector<FixtureScan> scans;

  bool arithmetic = false;  // arithmetic coding (SOF9 / SOF10), for "unsupported process" tests

  // JFIF APP0 and Adobe APP14 segments; unset = libjpeg's choice for the colour (JFIF for
  // Grayscale/YCbCr, Adobe for RGB/CMYK/YCCK with transform 0 for RGB and CMYK, 2 for YCCK).
  std::optional<bool> jfif;
  std::optional<bool> adobe;

  std::vector<FixtureMarker> markers;  // extra APPn / COM segments, in this order

  // Pixel content. Empty `pixels` = MakePhotoLikePixels(width, height, InputComponents, seed);
  // otherwise interleaved 8-bit samples, width x height x InputComponents(color) bytes: 1 grey
  // sample for Grayscale, R,G,B for YCbCr and RGB, C,M,Y,K for CMYK and YCCK.
  uint32_t seed = 1;
  std::vector<uint8_t> pixels;
};

// A recipe of the given size and colour (and sampling), everything else as the defaults above.
[[nodiscard]] JpegFixtureSpec FixtureRecipe(int width, int height,
                                            JpegColor color = JpegColor::YCbCr,
                                            std::vector<FixtureComponent> components = {});
// The same with the pixels of another seed.
[[nodiscard]] JpegFixtureSpec SeededFixtureRecipe(int width, int height, JpegColor color,
                                                  uint32_t seed);

// Samples per input pixel that MakeJpeg expects for a stored colour space (see `pixels`).
[[nodiscard]] int InputComponents(JpegColor color);

// A complete JPEG file (SOI ... EOI) as the fixture describes, written by libjpeg's compressor with
// the accurate integer DCT. Throws std::invalid_argument for inconsistent specs and
// std::runtime_error for libjpeg failures. Deterministic for a given recipe.
[[nodiscard]] std::vector<uint8_t> MakeJpeg(const JpegFixtureSpec& recipe);

// ---------------------------------------------------------------------------------------------
// Marker structure (our own small parser, for checking what a file contains)
// ---------------------------------------------------------------------------------------------

struct JpegMarkerInfo {
  uint8_t code = 0;        // byte after 0xFF
  std::size_t offset = 0;  // offset of the 0xFF in the file
  std::size_t length = 0;  // segment length field (includes its own 2 bytes); 0 for SOI, EOI, RSTn
};

// Every marker of a well-formed file in file order, including the RSTn markers inside
// entropy-coded data (0xFF00 stuffing and fill bytes are skipped). Stops after EOI. Throws
// std::runtime_error when the file does not start with SOI, a segment runs past the end, or the
// data ends without EOI.
[[nodiscard]] std::vector<JpegMarkerInfo> ListJpegMarkers(std::span<const uint8_t> jpeg);

// Code of the first SOFn marker (0xC0..0xCF except DHT 0xC4, JPG 0xC8, DAC 0xCC); throws when
// there is none.
[[nodiscard]] uint8_t SofMarker(std::span<const uint8_t> jpeg);

// Number of markers with this code (e.g. kMarkerSOS for the scan count, 0xD0 + n for RSTn).
[[nodiscard]] std::size_t CountMarkers(std::span<const uint8_t> jpeg, uint8_t code);

// ---------------------------------------------------------------------------------------------
// Reference coefficient reading (jpeg_read_header + jpeg_read_coefficients)
// ---------------------------------------------------------------------------------------------

struct OracleQuantTable {
  int index = 0;                       // Tq
  std::array<uint16_t, 64> natural{};  // quantiser of natural coefficient index n
  std::array<uint16_t, 64> zigzag{};   // the same values in DQT (zigzag) order
};

struct OracleMarker {
  uint8_t code = 0;           // 0xE0..0xEF or 0xFE
  std::vector<uint8_t> data;  // payload after the 2-byte length, complete
};

struct OracleComponent {
  int id = 0;          // component identifier Ci from SOF
  int h = 1, v = 1;    // Hi, Vi
  int quantTable = 0;  // Tq from SOF
  // True block counts: ceil(ceil(X * Hi / Hmax) / 8) x ceil(ceil(Y * Vi / Vmax) / 8), the blocks
  // that cover the component's samples (what a non-interleaved scan codes).
  int widthInBlocks = 0, heightInBlocks = 0;
  // libjpeg's allocated block array: widthInBlocks rounded up to a multiple of Hi, heightInBlocks
  // rounded up to a multiple of Vi. The extra blocks pad the last MCU column/row: an interleaved
  // scan codes them (libjpeg's encoder writes them DC-only, DC = the previous block's DC), a
  // non-interleaved scan does not and leaves them 0. So files of the same image with different
  // scan structures agree on the real blocks only.
  int blocksWide = 0, blocksHigh = 0;
  // blocksWide x blocksHigh blocks, raster order, 64 natural-order values each.
  std::vector<int16_t> coefficients;
  // The table latched for this component when its first scan started (natural and zigzag).
  OracleQuantTable quant;

  // The 64 values of block (bx, by); bx < blocksWide, by < blocksHigh.
  [[nodiscard]] const int16_t* Block(int bx, int by) const {
    return coefficients.data() + (static_cast<std::size_t>(by) * blocksWide + bx) * 64;
  }
};

struct OracleImage {
  int width = 0, height = 0;                  // X, Y
  int numComponents = 0;                      // Nf
  int dataPrecision = 8;                      // P
  JpegColor colorSpace = JpegColor::Unknown;  // what libjpeg detected (JFIF/Adobe/component IDs)
  bool progressive = false;
  bool arithmetic = false;
  int restartInterval = 0;  // Ri of the last DRI read (0 = none)
  bool sawJfif = false, sawAdobe = false;
  int adobeTransform = 0;  // transform byte of the Adobe segment when sawAdobe
  int maxH = 1, maxV = 1;  // Hmax, Vmax
  // Frame MCU grid of an interleaved scan: ceil(X / (8 * Hmax)) x ceil(Y / (8 * Vmax)).
  int mcuColumns = 0, mcuRows = 0;
  std::vector<OracleComponent> components;    // frame order
  std::vector<OracleQuantTable> quantTables;  // every table defined by the file, ascending Tq
  std::vector<OracleMarker> markers;          // every APPn / COM segment, file order
  int warningCount = 0;
  std::vector<std::string> warnings;  // texts of the first kMaxKeptWarnings warnings

  // Coefficients of component `ci` in the whole-MCU layout: (mcuColumns x Hi) by (mcuRows x Vi)
  // blocks, raster order, natural order inside blocks; libjpeg's blocks copied to the same block
  // position, any block outside libjpeg's array is 0. This is the block map layout our codec
  // uses, so the two compare with ==.
  [[nodiscard]] std::vector<int16_t> McuGridCoefficients(int ci) const;
};

// Reads every coefficient of a JPEG file held in memory (any process libjpeg supports: baseline,
// extended, progressive, arithmetic; all scans). Throws std::runtime_error with libjpeg's message
// on a fatal error ("Not a JPEG file: ...", "Premature end of JPEG file" is only a warning).
[[nodiscard]] OracleImage ReadCoefficientsWithLibjpeg(std::span<const uint8_t> jpeg);

// Non-throwing form for damaged input: `image` is empty when libjpeg gave up, and `error` holds
// its message; warnings seen up to that point are reported either way.
struct OracleReadResult {
  std::optional<OracleImage> image;
  std::string error;
  int warningCount = 0;
  std::vector<std::string> warnings;
};
[[nodiscard]] OracleReadResult TryReadCoefficientsWithLibjpeg(std::span<const uint8_t> jpeg);

// ---------------------------------------------------------------------------------------------
// Reference pixel decoding
// ---------------------------------------------------------------------------------------------

struct OraclePixels {
  int width = 0, height = 0;
  int components = 0;                    // samples per pixel of `samples`
  JpegColor color = JpegColor::Unknown;  // their colour space
  std::vector<uint8_t> samples;          // interleaved, row by row, no padding
  int warningCount = 0;
  std::vector<std::string> warnings;
};

// Full decode with the accurate integer IDCT (JDCT_ISLOW), no block smoothing, fancy (triangle)
// upsampling unless `fancyUpsampling` is false (then plain replication). `output` is Grayscale or
// RGB for Grayscale/YCbCr/RGB files, CMYK for CMYK/YCCK files, or YCbCr for raw YCbCr samples
// of a YCbCr file; libjpeg refuses other conversions. Throws std::runtime_error on fatal errors.
[[nodiscard]] OraclePixels DecodeWithLibjpeg(std::span<const uint8_t> jpeg,
                                             JpegColor output = JpegColor::RGB,
                                             bool fancyUpsampling = true);

// ---------------------------------------------------------------------------------------------
// Coefficient re-encoding (what jpegtran does), whole and split for benchmarks
// ---------------------------------------------------------------------------------------------

// Reads the coefficients of `jpeg`, copies the critical parameters (size, components, sampling,
// quantisation tables) and writes them back as one file: sequential (SOF0, or SOF1 when the source
// needs it), interleaved single scan, with optimised Huffman tables when `optimize`, else the
// Annex K tables. `copyMarkers` also copies the source's APPn/COM segments (except a JFIF APP0 or
// Adobe APP14 that libjpeg writes itself). Arithmetic sources are re-encoded with Huffman coding.
[[nodiscard]] std::vector<uint8_t> WriteCoefficientsWithLibjpeg(std::span<const uint8_t> jpeg,
                                                                bool optimize,
                                                                bool copyMarkers = false);

// Decode half alone: reads all coefficients into libjpeg's own arrays and discards them (nothing
// is copied out, so a benchmark times libjpeg's entropy decoding only).
void ReadCoefficientsOnlyWithLibjpeg(std::span<const uint8_t> jpeg);

// Coefficients held in libjpeg's own arrays, so that encoding can be timed on its own:
//   LibjpegCoefficients held(bytes);             // decode half (once)
//   for (...) auto out = held.Encode(true);      // encode half (repeatedly)
// The constructor does not keep a reference to `jpeg`. Not copyable.
class LibjpegCoefficients {
 public:
  explicit LibjpegCoefficients(std::span<const uint8_t> jpeg);
  ~LibjpegCoefficients();
  LibjpegCoefficients(const LibjpegCoefficients&) = delete;
  LibjpegCoefficients& operator=(const LibjpegCoefficients&) = delete;

  // Same output as WriteCoefficientsWithLibjpeg(jpeg, optimize, false).
  [[nodiscard]] std::vector<uint8_t> Encode(bool optimize) const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace qv::test

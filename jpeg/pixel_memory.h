// SPDX-License-Identifier: GPL-3.0-or-later
// Pixel memory for the pixel path: pixel formats, the map iterator that describes a target
// bitmap's memory and walks it, and the plain bitmap the codec decodes into and draws on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qv {

enum TsdPixelFormat : uint8_t {
  spf1bit,
  spf2bit,
  spf4bit,
  spf8bit,
  spf10bit,
  spf12bit,
  spf15bit,
  spf16bit,
  spf24bit,
  spf30bit,
  spf32bit,
  spf36bit,
  spf48bit,
  spf64bit
};

// Bytes per pixel of a format: what the map iterator steps by from one pixel to the next.
[[nodiscard]] int sdPixelFormatToCellStride(TsdPixelFormat AFormat);
// Bits per pixel of a format (1, 2, 4, 8, 10, 12, 15, 16, 24, 30, 32, 36, 48, 64).
[[nodiscard]] int sdPixelFormatToBitCount(TsdPixelFormat AFormat);
// The format of a bit count; counts without a format of their own give spf8bit.
[[nodiscard]] TsdPixelFormat sdBitCountToPixelFormat(int ABitCount);

enum TsdIteratorMethod : uint8_t {
  imReaderX,     // row 0, pixel by pixel, left to right
  imReaderXInv,  // row 0, right to left
  imReaderXBtm,  // the last row, left to right
  imReaderY,     // column 0, top to bottom
  imReaderYInv,  // column 0, bottom to top
  imZigZag,      // every pixel, rows alternately left to right and right to left
  imLineByLine,  // every pixel, row by row, left to right
  imColByCol     // the start of every row, top to bottom: whole rows for row-wise work
};

// Describes bitmap memory and walks it. It owns nothing.
class TsdMapIterator {
 public:
  // Address of pixel (X, Y); no bounds check.
  [[nodiscard]] uint8_t* At(int X, int Y) const {
    return FMap + static_cast<ptrdiff_t>(X) * FCellStride + static_cast<ptrdiff_t>(Y) * FScanStride;
  }
  // Address of pixel (X, Y), or null outside the bitmap.
  [[nodiscard]] uint8_t* SafeAt(int X, int Y) const {
    if (FMap == nullptr || X < 0 || Y < 0 || X >= FWidth || Y >= FHeight) return nullptr;
    return At(X, Y);
  }
  // Starts a walk with FMethod; null when there is no pixel (no memory or an empty bitmap).
  uint8_t* First();
  // The next position of the walk, or null after the last one.
  uint8_t* Next();

  uint8_t* FMap = nullptr;  // pixel (0, 0)
  int32_t FWidth = 0;
  int32_t FHeight = 0;
  ptrdiff_t FScanStride = 0;  // bytes from one row to the next; negative for bottom-up memory
  int32_t FCellStride = 0;    // bytes per pixel
  int32_t FBitCount = 0;
  // Walking state: positions left in the current line, the step inside a line, lines left, the
  // start of the current line, the current position.
  int32_t FCount = 0;
  ptrdiff_t FDelta = 0;
  int32_t FLine = 0;
  uint8_t* FLineFirst = nullptr;
  uint8_t* FThis = nullptr;
  TsdIteratorMethod FMethod = imColByCol;

 private:
  // Sets up a walk of ALines lines of ACount positions, ADelta bytes apart inside a line.
  uint8_t* StartWalk(uint8_t* AStart, int ACount, ptrdiff_t ADelta, int ALines);
};

// A rectangle in pixels; Right and Bottom are exclusive.
struct TsdRect {
  int Left = 0;
  int Top = 0;
  int Right = 0;
  int Bottom = 0;
  [[nodiscard]] int Width() const { return Right - Left; }
  [[nodiscard]] int Height() const { return Bottom - Top; }
};

// A top-down bitmap of 1, 2, 3 or 4 bytes per pixel. Multi-byte pixels are stored blue first:
// B, G, R for 3 bytes and B, G, R, A for 4. Rows start at multiples of 4 bytes (as a QImage
// over the same memory requires) and the padding bytes are 0.
class TsdBitmap {
 public:
  TsdBitmap() = default;
  // A zero-filled (black) bitmap. Throws EInvalidImage for a negative size, a pixel size outside
  // 1..4 or a size whose bytes do not fit the address space.
  TsdBitmap(int AWidth, int AHeight, int ABytesPerPixel);

  [[nodiscard]] int Width() const { return FWidth; }
  [[nodiscard]] int Height() const { return FHeight; }
  [[nodiscard]] int BytesPerPixel() const { return FBytesPerPixel; }
  [[nodiscard]] TsdPixelFormat PixelFormat() const;
  [[nodiscard]] size_t ScanStride() const { return FScanStride; }
  [[nodiscard]] bool Empty() const { return FWidth == 0 || FHeight == 0; }
  [[nodiscard]] uint8_t* ScanLine(int Y) {
    return FPixels.data() + static_cast<size_t>(Y) * FScanStride;
  }
  [[nodiscard]] const uint8_t* ScanLine(int Y) const {
    return FPixels.data() + static_cast<size_t>(Y) * FScanStride;
  }
  [[nodiscard]] uint8_t* Pixel(int X, int Y) {
    return ScanLine(Y) + static_cast<size_t>(X) * FBytesPerPixel;
  }
  [[nodiscard]] const uint8_t* Pixel(int X, int Y) const {
    return ScanLine(Y) + static_cast<size_t>(X) * FBytesPerPixel;
  }
  [[nodiscard]] uint8_t* Bits() { return FPixels.data(); }
  [[nodiscard]] const uint8_t* Bits() const { return FPixels.data(); }
  // Bytes of pixel memory, padding included.
  [[nodiscard]] size_t ByteCount() const { return FPixels.size(); }

  // Bytes a bitmap of this size needs, or SIZE_MAX when that overflows or the size is invalid.
  [[nodiscard]] static size_t BytesNeeded(int64_t AWidth, int64_t AHeight, int ABytesPerPixel);

 private:
  int32_t FWidth = 0;
  int32_t FHeight = 0;
  int32_t FBytesPerPixel = 3;
  size_t FScanStride = 0;
  std::vector<uint8_t> FPixels;
};

// Points AIterator at the whole of ABitmap (memory, size, strides, bit count).
void sdAssignBitmapToIterator(TsdBitmap& ABitmap, TsdMapIterator& AIterator);

}  // namespace qv

// SPDX-License-Identifier: GPL-3.0-or-later
#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <stdexcept>

#include "tests/support/test_files.h"

namespace qv::test {
namespace {

// splitmix64: a fixed, portable generator (std distributions differ between libraries).
class TSplitMix {
 public:
  explicit TSplitMix(uint64_t seed) : state_(seed) {}
  uint64_t Next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Uniform in [lo, hi).
  float Uniform(float lo, float hi) {
    return lo + (hi - lo) * static_cast<float>(Next() >> 40) / static_cast<float>(1 << 24);
  }
  int Below(int n) { return static_cast<int>(Next() % static_cast<uint64_t>(n)); }

 private:
  uint64_t state_;
};

// Smooth variation along one axis: two slow cosines and a ramp, amplitude about +-70.
std::vector<float> SmoothProfile(int n, TSplitMix& rng) {
  const float f1 = rng.Uniform(0.5f, 1.5f), f2 = rng.Uniform(2.0f, 4.0f);
  const float p1 = rng.Uniform(0, 6.28f), p2 = rng.Uniform(0, 6.28f);
  const float ramp = rng.Uniform(-30, 30);
  std::vector<float> out(static_cast<std::size_t>(n));
  const float twoPi = 2 * std::numbers::pi_v<float>;
  for (int i = 0; i < n; ++i) {
    const float t = static_cast<float>(i) / static_cast<float>(n);
    out[i] = 35 * std::cos(twoPi * f1 * t + p1) + 15 * std::cos(twoPi * f2 * t + p2) + ramp * t;
  }
  return out;
}

// Fine texture along one axis: periods of a few pixels, like foliage or fabric.
std::vector<float> TextureProfile(int n, TSplitMix& rng) {
  const float w1 = rng.Uniform(0.3f, 0.9f), w2 = rng.Uniform(1.1f, 2.2f);
  const float p = rng.Uniform(0, 6.28f);
  std::vector<float> out(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    out[i] = std::sin(w1 * static_cast<float>(i) + p) + 0.5f * std::sin(w2 * static_cast<float>(i));
  }
  return out;
}

}  // namespace

std::vector<uint8_t> MakePhotoLikePixels(int width, int height, int components, uint32_t seed) {
  if (width <= 0 || height <= 0) throw std::invalid_argument("MakePhotoLikePixels: bad size");
  if (components < 1 || components > 4) {
    throw std::invalid_argument("MakePhotoLikePixels: components must be 1..4");
  }
  const auto w = static_cast<std::size_t>(width), h = static_cast<std::size_t>(height);
  const auto c = static_cast<std::size_t>(components);
  if (w > std::numeric_limits<std::size_t>::max() / h / c) {
    throw std::invalid_argument("MakePhotoLikePixels: size overflows");
  }

  TSplitMix rng(seed * 0x100000001B3ull + 0x51ED);
  const std::vector<float> gx = SmoothProfile(width, rng), gy = SmoothProfile(height, rng);
  const std::vector<float> tx = TextureProfile(width, rng), ty = TextureProfile(height, rng);
  const float textureAmp = rng.Uniform(4, 14);

  // Channels follow the same luminance with their own tint and gain, as in a real photo.
  float offset[4], gain[4];
  for (std::size_t k = 0; k < c; ++k) {
    offset[k] = rng.Uniform(90, 160);
    gain[k] = rng.Uniform(0.7f, 1.2f);
  }

  // A slanted hard edge (x >= edgeX[y] is brighter or darker) and one flat rectangle.
  const float edgeStart = rng.Uniform(0.3f, 0.7f) * static_cast<float>(width);
  const float edgeSlope = rng.Uniform(-0.6f, 0.6f);
  const float edgeStep = rng.Below(2) ? 45.0f : -45.0f;
  const int flatW = width / 5, flatH = height / 5;
  const int flatX = rng.Below(width - flatW + 1), flatY = rng.Below(height - flatH + 1);
  uint8_t flatValue[4];
  for (std::size_t k = 0; k < c; ++k) flatValue[k] = static_cast<uint8_t>(40 + rng.Below(170));

  // Noise comes from a table read at a random offset per row: as random-looking as a per-pixel
  // generator for the encoder, but it leaves the loops below free to vectorise.
  constexpr std::size_t kNoiseSize = 1 << 16;
  std::vector<int8_t> noiseTable(kNoiseSize + w + 32);  // room for a row and channel shifts
  for (auto& v : noiseTable) v = static_cast<int8_t>(static_cast<int>(rng.Next() & 15) - 8);

  std::vector<uint8_t> out(w * h * c);
  std::vector<float> lum(w);
  for (int y = 0; y < height; ++y) {
    const float rowBase = gy[y];
    const float rowTexture = ty[y] * textureAmp;
    const int edgeX = std::clamp(
        static_cast<int>(edgeStart + edgeSlope * static_cast<float>(y - height / 2)), 0, width);
    const std::size_t noiseAt = static_cast<std::size_t>(rng.Next() % kNoiseSize);
    const int8_t* noise = noiseTable.data() + noiseAt;
    for (std::size_t x = 0; x < w; ++x) {
      lum[x] = gx[x] + rowBase + tx[x] * rowTexture + static_cast<float>(noise[x]);
    }
    for (int x = edgeX; x < width; ++x) lum[x] += edgeStep;

    uint8_t* row = out.data() + static_cast<std::size_t>(y) * w * c;
    for (std::size_t k = 0; k < c; ++k) {
      // Each channel adds half-strength noise of its own, taken further along the table.
      const int8_t* own = noise + 7 * (k + 1);
      for (std::size_t x = 0; x < w; ++x) {
        const float v = offset[k] + gain[k] * lum[x] + 0.5f * static_cast<float>(own[x]);
        row[x * c + k] = static_cast<uint8_t>(std::clamp(v, 0.0f, 255.0f));
      }
    }
    if (y >= flatY && y < flatY + flatH) {
      for (int x = flatX; x < flatX + flatW; ++x) {
        for (std::size_t k = 0; k < c; ++k) row[static_cast<std::size_t>(x) * c + k] = flatValue[k];
      }
    }
  }
  return out;
}

}  // namespace qv::test

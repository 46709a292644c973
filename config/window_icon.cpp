// The default window icon, computed by the compiler into a constant table:
// the "N" logo mark (dark blue stems, light blue diagonal) on a white rounded
// square whose corners are transparent, anti-aliased by 4 x 4 supersampling.
#include <array>
#include <cstdint>

#include "config/app_config.h"

namespace nuvra::config {

namespace {

constexpr int kSize = kWindowIconSize;
constexpr int kUnit = 8;  // sample coordinates in eighths of a pixel
constexpr int kExtent = kSize * kUnit;
constexpr int kRadius = 6 * kUnit;

struct Rgb {
  int r, g, b;
};
constexpr Rgb kWhite{255, 255, 255};
constexpr Rgb kDarkBlue{30, 64, 175};
constexpr Rgb kLightBlue{59, 130, 246};

constexpr int clamp(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

constexpr bool in_rounded_square(int x, int y) {
  const int cx = clamp(x, kRadius, kExtent - kRadius);
  const int cy = clamp(y, kRadius, kExtent - kRadius);
  const int dx = x - cx, dy = y - cy;
  return dx * dx + dy * dy <= kRadius * kRadius;
}

constexpr bool in_box(int x, int y, int x0, int y0, int x1, int y1) {
  return x >= x0 * kUnit && x < x1 * kUnit && y >= y0 * kUnit && y < y1 * kUnit;
}

// The diagonal: a band 5 px wide from the top of the left stem to the foot of
// the right stem, cut to the box of the stems.
constexpr bool in_diagonal(int x, int y) {
  if (!in_box(x, y, 8, 8, 24, 24)) return false;
  const int64_t ax = 21 * kUnit / 2, ay = 8 * kUnit;   // (10.5, 8)
  const int64_t bx = 43 * kUnit / 2, by = 24 * kUnit;  // (21.5, 24)
  const int64_t dx = bx - ax, dy = by - ay;
  const int64_t cross = (x - ax) * dy - (y - ay) * dx;
  const int64_t half = 5 * kUnit / 2;
  return cross * cross <= half * half * (dx * dx + dy * dy);
}

constexpr Rgb colour_at(int x, int y) {
  if (in_diagonal(x, y)) return kLightBlue;
  if (in_box(x, y, 8, 8, 13, 24) || in_box(x, y, 19, 8, 24, 24)) return kDarkBlue;
  return kWhite;
}

constexpr std::array<uint8_t, kSize * kSize * 4> render() {
  std::array<uint8_t, kSize * kSize * 4> px{};
  for (int py = 0; py < kSize; ++py) {
    for (int pxl = 0; pxl < kSize; ++pxl) {
      int covered = 0, r = 0, g = 0, b = 0;
      for (int sy = 0; sy < 4; ++sy) {
        for (int sx = 0; sx < 4; ++sx) {
          const int x = pxl * kUnit + 1 + 2 * sx;
          const int y = py * kUnit + 1 + 2 * sy;
          if (!in_rounded_square(x, y)) continue;
          const Rgb c = colour_at(x, y);
          ++covered;
          r += c.r;
          g += c.g;
          b += c.b;
        }
      }
      uint8_t* out = &px[static_cast<size_t>((py * kSize + pxl) * 4)];
      if (covered == 0) continue;  // fully transparent corner
      out[0] = static_cast<uint8_t>((r + covered / 2) / covered);
      out[1] = static_cast<uint8_t>((g + covered / 2) / covered);
      out[2] = static_cast<uint8_t>((b + covered / 2) / covered);
      out[3] = static_cast<uint8_t>((covered * 255 + 8) / 16);
    }
  }
  return px;
}

constexpr std::array<uint8_t, kSize * kSize * 4> kIcon = render();
static_assert(kIcon.size() == 4096);

}  // namespace

std::span<const uint8_t, 4096> default_window_icon() { return kIcon; }

}  // namespace nuvra::config

#pragma once
// ESC/POS job encoding for thermal receipt printers.
#include <cstdint>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "printer/records.h"

namespace nuvra::printer::escpos {

inline constexpr uint64_t DEFAULT_TRAILING_FEED = 6;
inline constexpr uint64_t RASTER_BAND_ROWS = 24;

// What the ESC/POS length fields can carry. A job beyond them is refused
// before anything is sent rather than sent with corrupt lengths.
inline constexpr uint64_t kMaxTrailingFeed = 255;   // also bounds the job size
inline constexpr size_t kMaxQrBytes = 65532;         // pL pH = length + 3
inline constexpr size_t kMaxCode128Bytes = 253;      // n = length + 2, one byte
inline constexpr uint64_t kMaxRasterWidth = 524280;  // xL xH = width / 8

// The whole job in one buffer, or a Spanish text naming the element that
// cannot be expressed.
Result<std::vector<uint8_t>> encode(const ThermalPrintRequest& request);

// Appends text in code page 858: ASCII (controls included) as is, other
// characters as their code page byte, "?" where the code page has none.
void append_cp858(std::vector<uint8_t>& out, std::string_view utf8);

}  // namespace nuvra::printer::escpos

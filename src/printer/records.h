#pragma once
// The receipt records a page sends with `print_thermal`, and their readers.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/value.h"

#include "printer/target.h"

namespace nuvra::printer::escpos {

// A 1-bit picture: rows top to bottom, width/8 bytes each, MSB leftmost.
struct RasterImage {
  uint64_t width = 0;
  uint64_t height = 0;
  std::vector<uint8_t> bits;
};

// One element of a receipt.
struct PrintLine {
  std::string text;
  bool bold = false;
  bool center = false;
  bool double_height = false;
  bool double_width = false;
  std::optional<std::string> qr;
  std::optional<RasterImage> image;
  std::optional<std::string> barcode;
  std::optional<std::string> barcode_format;
  bool reverse = false;
  bool cut = false;
};

// Throw json::ReadError with the page reader's text.
RasterImage read_raster_image(const json::Value& v);
PrintLine read_print_line(const json::Value& v);

}  // namespace nuvra::printer::escpos

namespace nuvra::printer {

struct ThermalPrintRequest {
  PrinterTarget target;
  std::vector<escpos::PrintLine> lines;
  bool cut = true;
  bool open_drawer = false;
  std::optional<uint64_t> trailing_feed;
  std::optional<int64_t> line_spacing;
};

ThermalPrintRequest read_thermal_print_request(const json::Value& v);

}  // namespace nuvra::printer

/*
 * Turns a ThermalPrintRequest into one ESC/POS byte buffer for a thermal printer. encode first
 * passes every line through check_line, which refuses lengths the command fields cannot carry and
 * adds up a size estimate for the reservation. It then writes a fixed header, one element per line
 * and a trailing feed and cut. element_of picks each line's element in both passes, so the check
 * and the output agree. Text goes out in code page 858 through a table built once from iconv.
 */
#include "printer/escpos.h"

#include <iconv.h>

#include <array>
#include <cstring>
#include <memory>

#include "common/unicode.h"

namespace nuvra::printer::escpos {

namespace {

using Bytes = std::vector<uint8_t>;

// Code point (BMP) to code page 858 byte, 0 where there is none; built once
// from glibc's own CP858 table.
class Cp858 {
 public:
  // Each byte from 0x80 to 0xFF is decoded with iconv and stored under its code point; if iconv
  // cannot be opened the table stays all zero and every non-ASCII character prints as '?'.
  Cp858() : table_(std::make_unique<std::array<uint8_t, 0x10000>>()) {
    table_->fill(0);
    iconv_t cd = ::iconv_open("UTF-32LE", "CP858");
    if (cd == reinterpret_cast<iconv_t>(-1)) return;
    for (int b = 0x80; b <= 0xFF; ++b) {
      char in[1] = {static_cast<char>(b)};
      unsigned char out[8] = {};
      char* inp = in;
      char* outp = reinterpret_cast<char*>(out);
      size_t inleft = 1, outleft = sizeof out;
      if (::iconv(cd, &inp, &inleft, &outp, &outleft) == static_cast<size_t>(-1)) continue;
      // Only a single 4-byte little-endian unit is taken, and only BMP code points from 0x80 up
      // are stored.
      if (sizeof out - outleft != 4) continue;
      const uint32_t cp = out[0] | (out[1] << 8) | (out[2] << 16) | (static_cast<uint32_t>(out[3]) << 24);
      if (cp >= 0x80 && cp < 0x10000) (*table_)[cp] = static_cast<uint8_t>(b);
    }
    ::iconv_close(cd);
  }
  uint8_t byte_of(char32_t c) const { return c < 0x10000 ? (*table_)[c] : 0; }

 private:
  std::unique_ptr<std::array<uint8_t, 0x10000>> table_;
};

const Cp858& cp858() {
  static const Cp858 table;
  return table;
}

void put(Bytes& out, std::initializer_list<uint8_t> bytes) { out.insert(out.end(), bytes); }

// UTF-8 bytes masked to 7 bits, as the printer reads code data.
void put_masked(Bytes& out, std::string_view s) {
  // Each byte keeps its low 7 bits only; ASCII passes unchanged.
  for (char c : s) out.push_back(static_cast<uint8_t>(c) & 0x7F);
}

struct Settings {
  uint64_t feed;
  bool spacing;
  uint8_t spacing_n;
};

void put_feed_and_cut(Bytes& out, const Settings& s) {
  out.insert(out.end(), s.feed, 0x0A);
  put(out, {0x1D, 0x56, 0x01});
}

void cut_element(Bytes& out, const Settings& s) {
  // With custom spacing on, the cut goes between the two bytes that also end the job's spacing and
  // the spacing command with spacing_n sent again.
  if (s.spacing) put(out, {0x1B, 0x32});
  put_feed_and_cut(out, s);
  if (s.spacing) put(out, {0x1B, 0x33, s.spacing_n});
}

void qr_element(Bytes& out, std::string_view data) {
  // The length field counts the data plus 3: 100 data bytes give 103, sent low byte first as 0x67,
  // 0x00.
  const size_t store = data.size() + 3;
  put(out, {0x1B, 0x61, 0x01});
  put(out, {0x1D, 0x28, 0x6B, 0x04, 0x00, 0x31, 0x41, 0x32, 0x00});
  put(out, {0x1D, 0x28, 0x6B, 0x03, 0x00, 0x31, 0x43, 0x06});
  put(out, {0x1D, 0x28, 0x6B, 0x03, 0x00, 0x31, 0x45, 0x31});
  put(out, {0x1D, 0x28, 0x6B, static_cast<uint8_t>(store & 0xFF), static_cast<uint8_t>(store >> 8), 0x31, 0x50, 0x30});
  put_masked(out, data);
  put(out, {0x1D, 0x28, 0x6B, 0x03, 0x00, 0x31, 0x51, 0x30});
  put(out, {0x0A, 0x1B, 0x61, 0x00});
}

bool picture_valid(const RasterImage& img) {
  // A row must be whole bytes: 384 dots give 48 bytes, so 10 rows need exactly 480; the 128-bit
  // product cannot wrap.
  if (img.width == 0 || img.height == 0 || img.width % 8 != 0) return false;
  const unsigned __int128 want = static_cast<unsigned __int128>(img.height) * (img.width / 8);
  return want == img.bits.size();
}

void picture_element(Bytes& out, const RasterImage& img) {
  const uint64_t w = img.width / 8;
  put(out, {0x1B, 0x61, 0x01});
  const uint8_t* row = img.bits.data();
  // Bands of at most RASTER_BAND_ROWS rows, each with a header holding the row width in bytes
  // (low, high) and its row count; the last band takes the rest.
  for (uint64_t top = 0; top < img.height; top += RASTER_BAND_ROWS) {
    const uint64_t rows = std::min<uint64_t>(RASTER_BAND_ROWS, img.height - top);
    put(out, {0x1D, 0x76, 0x30, 0x00, static_cast<uint8_t>(w & 0xFF), static_cast<uint8_t>(w >> 8),
              static_cast<uint8_t>(rows), 0x00});
    out.insert(out.end(), row, row + rows * w);
    row += rows * w;
  }
  put(out, {0x1B, 0x61, 0x00});
}

// Only format "ean13" with 12 or 13 digits qualifies; other barcodes take the second branch of
// barcode_element.
bool ean13_data(const PrintLine& line) {
  if (!line.barcode_format || *line.barcode_format != "ean13") return false;
  const std::string& d = *line.barcode;
  if (d.size() != 12 && d.size() != 13) return false;
  for (char c : d)
    if (c < '0' || c > '9') return false;
  return true;
}

void barcode_element(Bytes& out, const PrintLine& line) {
  const std::string& data = *line.barcode;
  put(out, {0x1B, 0x61, 0x01});
  put(out, {0x1D, 0x68, 0x50, 0x1D, 0x77, 0x02, 0x1D, 0x48, 0x02});
  if (ean13_data(line)) {
    put(out, {0x1D, 0x6B, 0x43, static_cast<uint8_t>(data.size())});
  } else {
    // This form's length byte counts two prefix bytes before the data, so 10 data bytes give 12.
    put(out, {0x1D, 0x6B, 0x49, static_cast<uint8_t>(data.size() + 2), 0x7B, 0x42});
  }
  put_masked(out, data);
  put(out, {0x0A, 0x1B, 0x61, 0x00});
}

void text_element(Bytes& out, const PrintLine& line) {
  put(out, {0x1B, 0x61, static_cast<uint8_t>(line.center ? 0x01 : 0x00)});
  if (line.double_height && line.double_width) put(out, {0x1D, 0x21, 0x11});
  else if (line.double_height) put(out, {0x1D, 0x21, 0x01});
  else if (line.double_width) put(out, {0x1D, 0x21, 0x10});
  if (line.bold) put(out, {0x1B, 0x45, 0x01});
  if (line.reverse) put(out, {0x1D, 0x42, 0x01});
  append_cp858(out, line.text);
  out.push_back(0x0A);
  // Reverse ends after the newline; the last put sends the bold, size and alignment commands again
  // with argument 0, so no style carries over.
  if (line.reverse) put(out, {0x1D, 0x42, 0x00});
  put(out, {0x1B, 0x45, 0x00, 0x1D, 0x21, 0x00, 0x1B, 0x61, 0x00});
}

enum class Element { kCut, kQr, kPicture, kNothing, kBarcode, kText };

// A line with several fields set gets the first of: cut, non-empty QR, image, non-empty barcode,
// text; an image failing picture_valid prints nothing.
Element element_of(const PrintLine& line) {
  if (line.cut) return Element::kCut;
  if (line.qr && !line.qr->empty()) return Element::kQr;
  if (line.image) return picture_valid(*line.image) ? Element::kPicture : Element::kNothing;
  if (line.barcode && !line.barcode->empty()) return Element::kBarcode;
  return Element::kText;
}

// Refuses what the length fields cannot carry; otherwise adds the element's
// size to the estimate.
std::optional<std::string> check_line(const PrintLine& line, size_t number, const Settings& s, size_t& estimate) {
  const std::string at = " de la línea " + std::to_string(number);
  switch (element_of(line)) {
    // Estimates only size the reservation: payload plus an allowance for command bytes, e.g. 8 per
    // picture band plus 6.
    case Element::kCut: estimate += s.feed + 8; break;
    case Element::kQr:
      if (line.qr->size() > kMaxQrBytes)
        return "El código QR" + at + " tiene " + std::to_string(line.qr->size()) + " bytes; el máximo es " +
               std::to_string(kMaxQrBytes);
      estimate += line.qr->size() + 50;
      break;
    case Element::kPicture:
      if (line.image->width > kMaxRasterWidth)
        return "La imagen" + at + " mide " + std::to_string(line.image->width) +
               " puntos de ancho; el máximo es " + std::to_string(kMaxRasterWidth);
      estimate += line.image->bits.size() + 8 * (line.image->height / RASTER_BAND_ROWS + 1) + 6;
      break;
    case Element::kBarcode:
      // EAN-13 data has a fixed length, so only the other form meets the byte limit.
      if (!ean13_data(line) && line.barcode->size() > kMaxCode128Bytes)
        return "El código de barras" + at + " tiene " + std::to_string(line.barcode->size()) +
               " bytes; el máximo es " + std::to_string(kMaxCode128Bytes);
      estimate += line.barcode->size() + 25;
      break;
    case Element::kText: estimate += line.text.size() + 20; break;
    case Element::kNothing: break;
  }
  return std::nullopt;
}

}  // namespace

// ASCII is copied; any other sequence is read as one scalar, moving i past it, and becomes its
// CP858 byte or '?', so "é" turns two input bytes into one.
void append_cp858(Bytes& out, std::string_view utf8) {
  const Cp858& table = cp858();
  size_t i = 0;
  while (i < utf8.size()) {
    const auto b = static_cast<unsigned char>(utf8[i]);
    if (b < 0x80) {
      out.push_back(b);
      ++i;
      continue;
    }
    const uint8_t mapped = table.byte_of(unicode::next_scalar(utf8, i));
    out.push_back(mapped ? mapped : '?');
  }
}

Result<Bytes> encode(const ThermalPrintRequest& request) {
  const uint64_t feed = request.trailing_feed.value_or(DEFAULT_TRAILING_FEED);
  if (feed > kMaxTrailingFeed)
    return err("El avance de papel de " + std::to_string(feed) + " líneas supera el máximo de " +
               std::to_string(kMaxTrailingFeed));
  // An absent line_spacing or one outside 1 to 255 turns custom spacing off instead of failing.
  const bool spacing = request.line_spacing && *request.line_spacing >= 1 && *request.line_spacing <= 255;
  const Settings s{feed, spacing, static_cast<uint8_t>(spacing ? *request.line_spacing : 0)};

  // The first failing line, numbered from 1, ends the call with its message before any byte is
  // built.
  size_t estimate = 16 + feed;
  for (size_t i = 0; i < request.lines.size(); ++i)
    if (auto problem = check_line(request.lines[i], i + 1, s, estimate)) return err(*problem);

  Bytes out;
  out.reserve(estimate);
  put(out, {0x1B, 0x40, 0x1B, 0x74, 0x13});
  if (request.open_drawer) put(out, {0x1B, 0x70, 0x00, 0x19, 0xFA});
  if (s.spacing) put(out, {0x1B, 0x33, s.spacing_n});
  for (const PrintLine& line : request.lines) {
    switch (element_of(line)) {
      case Element::kCut: cut_element(out, s); break;
      case Element::kQr: qr_element(out, *line.qr); break;
      case Element::kPicture: picture_element(out, *line.image); break;
      case Element::kBarcode: barcode_element(out, line); break;
      case Element::kText: text_element(out, line); break;
      case Element::kNothing: break;
    }
  }
  // The feed always runs; the cut only when request.cut is set.
  if (s.spacing) put(out, {0x1B, 0x32});
  out.insert(out.end(), s.feed, 0x0A);
  if (request.cut) put(out, {0x1D, 0x56, 0x01});
  return out;
}

}  // namespace nuvra::printer::escpos

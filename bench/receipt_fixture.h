/*
 * Builds one fixed receipt request in nlohmann JSON for the benchmarks. It holds a packed one-bit
 * logo, centred and styled header lines, twenty item lines, totals, a QR code, an EAN-13 barcode
 * and closing lines, with open_drawer set. The request carries no target, so each caller adds one
 * before parsing it into a thermal print request.
 */
#pragma once
// A typical 40-line receipt with a QR code, an EAN-13 barcode and a 576x200
// logo, as the page would send it (the request without its target).
#include <cstdint>
#include <cstdio>
#include <vector>
#include <string>

#include <nlohmann/json.hpp>

namespace nuvra::bench {

// Each call rebuilds the whole document from the same inputs, so every caller gets identical lines
// and identical logo bits.
inline nlohmann::json typical_receipt() {
  using nlohmann::json;
  json lines = json::array();
  // Logo: a ring and diagonal stripes, deterministic.
  const int w = 576, h = 200;
  // One bit per pixel and eight pixels per byte, most significant bit leftmost: 576 / 8 = 72 bytes
  // per row, 72 x 200 = 14400 bytes in all, every one cleared first.
  std::vector<uint8_t> bits(static_cast<size_t>(w / 8) * h, 0);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // A pixel is set inside the ring between radii 60 and 90 around the centre (288, 100),
      // compared as squares so no root is taken. It is also set on a diagonal stripe three pixels
      // wide in every sixteen, outside the middle columns 150 to 426. For example, (0, 0) gives (0
      // + 0) % 16 = 0 < 3 and x < 150, so it is set.
      const int dx = x - w / 2, dy = y - h / 2, r2 = dx * dx + dy * dy;
      if ((r2 > 60 * 60 && r2 < 90 * 90) || ((x + y) % 16 < 3 && (x < 150 || x > 426)))
        bits[static_cast<size_t>(y) * (w / 8) + x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
    }
  // The logo line has empty text, and its bits go into the JSON as an array of byte values.
  lines.push_back({{"text", ""}, {"image", {{"width", w}, {"height", h}, {"bits", bits}}}});
  lines.push_back({{"text", "Cafetería La Española"}, {"center", true}, {"bold", true}, {"double_height", true}, {"double_width", true}});
  lines.push_back({{"text", "Av. Reforma 222, Cuauhtémoc"}, {"center", true}});
  lines.push_back({{"text", "RFC: CLE010101ABC  Tel. 55 1234 5678"}, {"center", true}});
  lines.push_back({{"text", "Ticket 000123   16/12/2026 13:05"}});
  lines.push_back({{"text", "------------------------------------------------"}});
  // Twenty item names with accented letters, so encoding meets multi-byte UTF-8 on most of the
  // item lines.
  const char* items[] = {"Café americano", "Capuchino grande", "Té chai latte", "Croissant jamón",
                         "Pan de elote", "Jugo de naranja", "Agua mineral", "Bagel salmón",
                         "Ensalada César", "Galleta avena", "Muffin arándano", "Chocolate caliente",
                         "Sándwich pavo", "Panqué limón", "Smoothie fresa", "Espresso doble",
                         "Latte vainilla", "Tarta de queso", "Quiche espinaca", "Yogur griego"};
  int n = 0;
  for (const char* item : items) {
    ++n;
    char buf[96];
    // The quantity cycles 2, 3, 1 and the price grows by 12.5 per item. Item 1 becomes "2 x Café
    // americano" padded to 28, followed by €13.25.
    std::snprintf(buf, sizeof buf, "%d x %-28s €%7.2f", n % 3 + 1, item, 12.5 * n + 0.75);
    lines.push_back({{"text", buf}});
  }
  lines.push_back({{"text", "------------------------------------------------"}});
  // The subtotal, tax and total are fixed text. They are not computed from the item prices above.
  lines.push_back({{"text", "Subtotal                              €2.637,50"}});
  lines.push_back({{"text", "IVA 16%                                 €422,00"}});
  lines.push_back({{"text", "TOTAL                                 €3.059,50"}, {"bold", true}, {"double_height", true}});
  lines.push_back({{"text", "Pagado con tarjeta ****1234"}});
  lines.push_back({{"text", "Cambio                                    €0,00"}});
  lines.push_back({{"text", ""}});
  lines.push_back({{"text", "Factura en línea:"}, {"center", true}});
  lines.push_back({{"text", ""}, {"qr", "https://factura.example.mx/t/000123?rfc=CLE010101ABC&total=3059.50"}});
  lines.push_back({{"text", ""}, {"barcode", "7501234567893"}, {"barcode_format", "ean13"}});
  lines.push_back({{"text", "¡Gracias por su visita!"}, {"center", true}, {"reverse", true}});
  lines.push_back({{"text", "Conserve este ticket"}, {"center", true}});
  lines.push_back({{"text", "www.example.mx"}, {"center", true}});
  // The logo is the first entry of lines, which is how escpos_compare removes it with erase(0).
  return json{{"lines", lines}, {"open_drawer", true}};
}

}  // namespace nuvra::bench

// Gate payloads: a decoded payload is the hexadecimal text without its
// White_Space, two digits per byte; every error text is valid UTF-8 and one
// of the three.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "common/unicode.h"
#include "gate/gate.h"

using namespace nuvra;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string in(reinterpret_cast<const char*>(data), size);
  auto bytes = gate::decode_pulse_payload(in);
  const std::string hex = unicode::strip_white_space(in);
  if (bytes) {
    if (bytes->empty() || bytes->size() * 2 != hex.size()) abort();
    static const char* digits = "0123456789abcdef";
    for (size_t i = 0; i < bytes->size(); ++i) {
      const uint8_t b = (*bytes)[i];
      if (std::tolower(static_cast<unsigned char>(hex[2 * i])) != digits[b >> 4]) abort();
      if (std::tolower(static_cast<unsigned char>(hex[2 * i + 1])) != digits[b & 15]) abort();
    }
    return 0;
  }
  const std::string& e = bytes.error();
  if (!unicode::is_valid_utf8(e)) abort();
  const std::string tail = "» no es un byte hexadecimal";
  const bool known = e == "El pulso de la puerta está vacío" ||
                     e == "El pulso de la puerta tiene un número impar de dígitos" ||
                     (e.rfind("«", 0) == 0 && e.size() > tail.size() &&
                      e.compare(e.size() - tail.size(), tail.size(), tail) == 0);
  if (!known) abort();
  if (hex.empty() != (e == "El pulso de la puerta está vacío")) abort();
  return 0;
}

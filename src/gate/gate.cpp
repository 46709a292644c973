/*
 * Reads a GateTarget from page JSON through a member table and turns its hexadecimal payload into
 * bytes. It sends them over TCP or a serial line, then holds the calling thread for the capped
 * pulse time before answering.
 */
#include "gate/gate.h"

#include <algorithm>
#include <thread>

#include "common/unicode.h"
#include "json/read.h"
#include "transport/serial.h"
#include "transport/tcp.h"

namespace nuvra::gate {

namespace {

using json::Value;
using json::Member;

std::optional<std::string> read_opt_string(const Value& v) { return json::read_opt(v, json::read_string); }

// Members the reader does not set keep GateTarget's defaults: 9600 baud, TCP port 5000 and 600 ms.
constexpr Member<GateTarget> kMembers[] = {
    {"transport", true, [](GateTarget& g, const Value& v) { g.transport = json::read_string(v); }},
    {"port", false, [](GateTarget& g, const Value& v) { g.port = read_opt_string(v); }},
    {"baud", false, [](GateTarget& g, const Value& v) { g.baud = json::read_u32(v); }},
    {"host", false, [](GateTarget& g, const Value& v) { g.host = read_opt_string(v); }},
    {"tcpPort", false, [](GateTarget& g, const Value& v) { g.tcp_port = json::read_u16(v); }},
    {"pulseMs", false, [](GateTarget& g, const Value& v) { g.pulse_ms = json::read_u64(v); }},
    {"payload", true, [](GateTarget& g, const Value& v) { g.payload = json::read_string(v); }},
};

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  // Any other byte gives -1, including each byte of a character outside ASCII.
  return -1;
}

}  // namespace

std::chrono::milliseconds pulse_wait(uint64_t pulse_ms) {
  // A pulseMs of 60000 waits 10000 ms; 0 does not wait.
  return std::chrono::milliseconds(std::min(pulse_ms, MAX_PULSE_MS));
}

GateTarget read_gate_target(const json::Value& v) {
  GateTarget g;
  json::read_record(v, g, kMembers, "struct GateTarget", "struct GateTarget with 7 elements");
  return g;
}

Result<std::vector<uint8_t>> decode_pulse_payload(std::string_view payload) {
  // White_Space is removed before the checks, so "A0 01" becomes "A001" and decodes to 0xA0 0x01.
  // Text made only of White_Space counts as empty.
  const std::string hex = unicode::strip_white_space(payload);
  if (hex.empty()) return err("El pulso de la puerta está vacío");
  // The length check comes before any digit is read, so "A0F" fails for its odd length, not for a
  // bad digit.
  if (hex.size() % 2 != 0) return err("El pulso de la puerta tiene un número impar de dígitos");
  std::vector<uint8_t> bytes;
  bytes.reserve(hex.size() / 2);
  for (size_t i = 0; i < hex.size(); i += 2) {
    const int hi = hex_value(hex[i]);
    const int lo = hex_value(hex[i + 1]);
    if (hi < 0 || lo < 0) {
      // A pair may cut a character outside ASCII; its loose bytes are shown
      // as U+FFFD so the text stays valid UTF-8.
      return err("«" + unicode::lossy_utf8(std::string_view(hex).substr(i, 2)) + "» no es un byte hexadecimal");
    }
    // The pair "A0" gives 10 << 4 | 0 = 0xA0.
    bytes.push_back(static_cast<uint8_t>(hi << 4 | lo));
  }
  return bytes;
}

Result<std::string> open_gate(const GateTarget& target) {
  auto bytes = decode_pulse_payload(target.payload);
  // The payload is decoded before the transport is looked at, so a bad payload is reported even
  // for an unknown transport.
  if (!bytes) return err(bytes.error());
  if (target.transport == "tcp") {
    if (!target.host) return err("Falta la dirección del relevador de la puerta");
    if (auto sent = transport::tcp::send(*target.host, target.tcp_port, *bytes); !sent) return err(sent.error());
    // The wait follows only a successful send; a send error returns at once.
    std::this_thread::sleep_for(pulse_wait(target.pulse_ms));
    return "Puerta abierta en " + *target.host + ":" + std::to_string(target.tcp_port);
  }
  if (target.transport == "serial") {
    if (!target.port) return err("Falta el puerto serie de la puerta");
    if (auto sent = transport::serial::send(*target.port, target.baud, *bytes); !sent) return err(sent.error());
    std::this_thread::sleep_for(pulse_wait(target.pulse_ms));
    return "Puerta abierta por " + *target.port;
  }
  return err("Transporte de puerta desconocido: " + target.transport);
}

}  // namespace nuvra::gate

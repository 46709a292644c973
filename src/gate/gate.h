#pragma once
// The gate opener: a short hexadecimal pulse to a relay over TCP or a serial
// line, then the pulse time before the answer.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.h"

#include "common/result.h"

namespace nuvra::gate {

// `GateTarget`: transport, port, baud, host, tcpPort, pulseMs, payload.
struct GateTarget {
  std::string transport;
  std::optional<std::string> port;
  uint32_t baud = 9600;
  std::optional<std::string> host;
  uint16_t tcp_port = 5000;
  uint64_t pulse_ms = 600;
  std::string payload;
};

// Throws json::ReadError with the page reader's text.
GateTarget read_gate_target(const json::Value& v);

// The wait after a send holds the calling (main) thread, so it is capped:
// a relay pulse is well under this, and a larger value only froze the window.
inline constexpr uint64_t MAX_PULSE_MS = 10'000;
std::chrono::milliseconds pulse_wait(uint64_t pulse_ms);

// Hexadecimal text to bytes, White_Space ignored anywhere.
Result<std::vector<uint8_t>> decode_pulse_payload(std::string_view payload);

// "Puerta abierta en {host}:{tcpPort}" / "Puerta abierta por {port}", or the
// first error text.
Result<std::string> open_gate(const GateTarget& target);

}  // namespace nuvra::gate

#include <gtest/gtest.h>

#include <random>

#include "devices_support/loopback.h"
#include "gate/gate.h"
#include "json/read.h"

using namespace nuvra;
using namespace nuvra::gate;
using nuvra::testing::Clock;
using Js = nlohmann::json;

namespace {

std::string hex_of(const std::vector<uint8_t>& b) {
  static const char* d = "0123456789ABCDEF";
  std::string s;
  for (auto x : b) { s += d[x >> 4]; s += d[x & 15]; }
  return s;
}

std::string decoded(std::string_view payload) {
  auto r = decode_pulse_payload(payload);
  return r ? hex_of(*r) : "error: " + r.error();
}

GateTarget tcp_target(std::string host, uint16_t port, std::string payload = "A0 01\n") {
  GateTarget g;
  g.transport = "tcp";
  g.host = std::move(host);
  g.tcp_port = port;
  g.payload = std::move(payload);
  return g;
}

}  // namespace

TEST(GatePayload, Decoding) {
  struct Case {
    std::string in;
    std::string want;
  };
  const Case cases[] = {
      {"A0 01\n", "A001"},
      {"a0B1", "A0B1"},
      {" \tff\u00A0 00\u3000\u2028", "FF00"},
      {"", "error: El pulso de la puerta está vacío"},
      {"  \n\t\u3000", "error: El pulso de la puerta está vacío"},
      {"A0 1", "error: El pulso de la puerta tiene un número impar de dígitos"},
      {"0G", "error: «0G» no es un byte hexadecimal"},
      {"A0 +F", "error: «+F» no es un byte hexadecimal"},
      {"A0ZZ0x", "error: «ZZ» no es un byte hexadecimal"},
      // "é" is two bytes: a whole pair, or cut between two pairs.
      {"A0é", "error: «é» no es un byte hexadecimal"},
      {"Aé0", "error: «A\xEF\xBF\xBD» no es un byte hexadecimal"},
      {"é", "error: «é» no es un byte hexadecimal"},
      // Three bytes of "€" plus one digit: the first pair cuts the character.
      {"€0", "error: «\xEF\xBF\xBD» no es un byte hexadecimal"},
      {"ñ0", "error: El pulso de la puerta tiene un número impar de dígitos"},
  };
  for (const auto& c : cases) EXPECT_EQ(decoded(c.in), c.want) << c.in;
}

TEST(GateTargetReader, DefaultsAndForms) {
  auto g = read_gate_target(Js::parse(R"({"transport":"tcp","host":"10.0.0.2","payload":"A0","x":[1]})"));
  EXPECT_EQ(g.transport, "tcp");
  EXPECT_EQ(g.host, "10.0.0.2");
  EXPECT_FALSE(g.port);
  EXPECT_EQ(g.baud, 9600u);
  EXPECT_EQ(g.tcp_port, 5000);
  EXPECT_EQ(g.pulse_ms, 600u);
  g = read_gate_target(Js::parse(R"({"transport":"serial","port":null,"host":null,"pulseMs":18446744073709551615,"payload":""})"));
  EXPECT_FALSE(g.port);
  EXPECT_FALSE(g.host);
  EXPECT_EQ(g.pulse_ms, UINT64_MAX);
  g = read_gate_target(Js::parse(R"(["serial","/dev/ttyUSB0",19200,null,5001,0,"FF"])"));
  EXPECT_EQ(g.port, "/dev/ttyUSB0");
  EXPECT_EQ(g.baud, 19200u);
  EXPECT_EQ(g.tcp_port, 5001);
  EXPECT_EQ(g.pulse_ms, 0u);
  EXPECT_EQ(g.payload, "FF");
}

TEST(GateTargetReader, Errors) {
  struct Case {
    const char* in;
    const char* want;
  };
  const Case cases[] = {
      {R"({"payload":"A0"})", "missing field `transport`"},
      {R"({"transport":"tcp"})", "missing field `payload`"},
      {R"({"transport":"tcp","payload":"A0","tcpPort":65536})", "invalid value: integer `65536`, expected u16"},
      {R"({"transport":"tcp","payload":"A0","baud":-1})", "invalid value: integer `-1`, expected u32"},
      {R"({"transport":"tcp","payload":"A0","pulseMs":1.5})", "invalid type: floating point `1.5`, expected u64"},
      {R"({"transport":"tcp","payload":"A0","host":5})", "invalid type: integer `5`, expected a string"},
      {R"({"transport":null,"payload":"A0"})", "invalid type: null, expected a string"},
      {R"(true)", "invalid type: boolean `true`, expected struct GateTarget"},
      {R"(["tcp",null,9600,"h",5000,600])", "invalid length 6, expected struct GateTarget with 7 elements"},
      {R"(["tcp",null,9600,"h",5000,600,"A0",1])", "invalid length 8, expected fewer elements in array"},
  };
  for (const auto& c : cases) {
    try {
      read_gate_target(Js::parse(c.in));
      ADD_FAILURE() << c.in << " was read";
    } catch (const json::ReadError& e) {
      EXPECT_EQ(std::string(e.what()), c.want) << c.in;
    }
  }
}

TEST(GateOpen, ErrorsSendNothing) {
  nuvra::testing::TcpSink relay;
  const uint16_t port = relay.port();
  auto with = [&](auto edit) {
    GateTarget g = tcp_target("127.0.0.1", port);
    edit(g);
    auto r = open_gate(g);
    return r ? "ok: " + *r : r.error();
  };
  EXPECT_EQ(with([](GateTarget& g) { g.payload = " "; g.transport = "udp"; }), "El pulso de la puerta está vacío");
  EXPECT_EQ(with([](GateTarget& g) { g.payload = "A0 1"; }), "El pulso de la puerta tiene un número impar de dígitos");
  EXPECT_EQ(with([](GateTarget& g) { g.payload = "A0 +F"; }), "«+F» no es un byte hexadecimal");
  EXPECT_EQ(with([](GateTarget& g) { g.host.reset(); g.port = "/dev/ttyS0"; }),
            "Falta la dirección del relevador de la puerta");
  EXPECT_EQ(with([](GateTarget& g) { g.transport = "serial"; }), "Falta el puerto serie de la puerta");
  EXPECT_EQ(with([](GateTarget& g) { g.transport = "TCP"; }), "Transporte de puerta desconocido: TCP");
  EXPECT_EQ(with([](GateTarget& g) { g.transport = "tcp "; }), "Transporte de puerta desconocido: tcp ");
  EXPECT_EQ(with([](GateTarget& g) { g.transport = "udp"; }), "Transporte de puerta desconocido: udp");
  EXPECT_EQ(relay.connections(), 0u);
}

TEST(GateOpen, TransportFailuresPassUnchanged) {
  const uint16_t port = nuvra::testing::closed_port();
  auto r = open_gate(tcp_target("127.0.0.1", port));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().rfind("No se pudo conectar a 127.0.0.1:" + std::to_string(port) + ": ", 0), 0u) << r.error();

  r = open_gate(tcp_target("", 5000));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().rfind("No se pudo resolver :5000: ", 0), 0u) << r.error();

  GateTarget g;
  g.transport = "serial";
  g.port = "/nonexistent/ttyGate";
  g.payload = "01";
  r = open_gate(g);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().rfind("No se pudo abrir el puerto /nonexistent/ttyGate a 9600 baudios: ", 0), 0u) << r.error();
}

TEST(GateOpen, TcpRelayGetsBytesAndAnswerWaitsThePulse) {
  nuvra::testing::TcpSink relay;
  const auto start = Clock::now();
  auto r = open_gate(tcp_target("127.0.0.1", relay.port()));
  const auto answered = Clock::now();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, "Puerta abierta en 127.0.0.1:" + std::to_string(relay.port()));
  auto got = relay.next();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->bytes, std::string("\xA0\x01", 2));
  EXPECT_LE(got->closed_at, answered);
  EXPECT_GE(answered - start, std::chrono::milliseconds(600));
}

TEST(GateOpen, DefaultRelayPortIs5000) {
  // Port 5000 on a random loopback address, so no fixed port is taken.
  std::mt19937 rng(std::random_device{}());
  std::optional<nuvra::testing::TcpSink> relay;
  std::string host;
  for (int tries = 0; tries < 20 && !relay; ++tries) {
    host = "127." + std::to_string(rng() % 250 + 2) + "." + std::to_string(rng() % 250 + 2) + "." +
           std::to_string(rng() % 250 + 2);
    try {
      relay.emplace(host, 5000);
    } catch (const std::exception&) {
    }
  }
  ASSERT_TRUE(relay);
  auto g = read_gate_target(Js{{"transport", "tcp"}, {"host", host}, {"payload", "a0B1"}, {"pulseMs", 0}});
  auto r = open_gate(g);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, "Puerta abierta en " + host + ":5000");
  auto got = relay->next();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->bytes, std::string("\xA0\xB1", 2));
}

TEST(GateOpen, SerialLineGetsBytesAndAnswerWaitsThePulse) {
  nuvra::testing::PtyPair line;
  auto g = read_gate_target(Js{{"transport", "serial"}, {"port", line.device()}, {"payload", "A0 01\n"}});
  EXPECT_EQ(g.baud, 9600u);
  const auto start = Clock::now();
  auto r = open_gate(g);
  const auto answered = Clock::now();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, "Puerta abierta por " + line.device());
  EXPECT_GE(answered - start, std::chrono::milliseconds(600));
  EXPECT_EQ(line.read_far(2), std::string("\xA0\x01", 2));
}

TEST(GateOpen, PulseWaitIsCapped) {
  EXPECT_EQ(pulse_wait(0), std::chrono::milliseconds(0));
  EXPECT_EQ(pulse_wait(600), std::chrono::milliseconds(600));
  EXPECT_EQ(pulse_wait(MAX_PULSE_MS), std::chrono::milliseconds(MAX_PULSE_MS));
  EXPECT_EQ(pulse_wait(UINT64_MAX), std::chrono::milliseconds(MAX_PULSE_MS));
}

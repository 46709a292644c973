/*
 * Tests the gate module: decoding the hex pulse payload, reading a GateTarget from a JSON object
 * or a seven-element array with its defaults and errors, and open_gate over TCP and over a serial
 * line. Network checks use real loopback sockets: either a bare listening socket whose queued
 * connection is read only after open_gate has returned, or a LoopbackPrinter that can talk back,
 * read slowly or reset. Timing checks measure open_gate with the steady clock against a pulse of
 * at least 600 ms. Serial checks use a SerialPair and read the line speed back through termios.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <random>

#include "gate/gate.h"
#include "json/read.h"
#include "support/loopback_printer.h"
#include "support/serial_pair.h"

using namespace nuvra;
using namespace nuvra::gate;
using Clock = std::chrono::steady_clock;
using nuvra::test::LoopbackPrinter;
using Js = nlohmann::json;

namespace {

// Upper-case hex, two digits per byte and no separators, so {0xA0, 0x01} gives "A001"; the
// decoding cases expect this form.
std::string hex_of(const std::vector<uint8_t>& b) {
  static const char* d = "0123456789ABCDEF";
  std::string s;
  for (auto x : b) { s += d[x >> 4]; s += d[x & 15]; }
  return s;
}

// Folds both outcomes of decode_pulse_payload into one string so that one expected column covers
// them: the hex text on success, or "error: " followed by the message.
std::string decoded(std::string_view payload) {
  auto r = decode_pulse_payload(payload);
  return r ? hex_of(*r) : "error: " + r.error();
}

// An IPv4 address with the port in network byte order; the result of inet_pton is not checked, so
// an unparsable address leaves sin_addr all zero.
sockaddr_in loopback(const std::string& address, uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  inet_pton(AF_INET, address.c_str(), &a.sin_addr);
  return a;
}

// A listening socket on address:port (0: any free port), or -1 when it is taken.
int listen_on(const std::string& address, uint16_t port) {
  // A backlog of 1 is enough: the tests that use this expect a single connection.
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a = loopback(address, port);
  // A failed bind (address:port taken or not local) or listen closes the socket, so callers only
  // ever see -1, which DefaultRelayPortIs5000 uses to move on to another address.
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 1) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Reads back the port the kernel chose when the socket was bound to port 0.
uint16_t port_of(int fd) {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  return ntohs(a.sin_port);
}

// A port on 127.0.0.1 where nothing listens (taken, then released).
uint16_t closed_port() {
  // Binding port 0 lets the kernel pick a free port; closing the socket frees it again, so a later
  // connect is refused as long as nothing else takes the port in between.
  const int fd = listen_on("127.0.0.1", 0);
  const uint16_t port = port_of(fd);
  close(fd);
  return port;
}

// The first connection to the listening fd as it stands once the gate has
// answered. The kernel completes the connection and takes the bytes without
// anyone accepting, and an answered TCP pulse has had every byte
// acknowledged: `delivered` is what is there already (nothing waited for),
// `after` whatever still comes, up to the end.
struct Connection {
  std::string delivered, after;
};
// The poll has a zero timeout: a connection the gate made must already be queued when this runs,
// so a gate that never connected gives "(no connection)" at once instead of a wait. The accepted
// socket is non-blocking, so recv reports EAGAIN instead of waiting.
Connection connection_at_answer(int fd) {
  pollfd p{fd, POLLIN, 0};
  const int c = poll(&p, 1, 0) == 1 ? accept4(fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC) : -1;
  if (c < 0) return {"(no connection)", ""};
  Connection got;
  // Reading starts into delivered. The first EAGAIN marks that everything already buffered has
  // been taken, and from then on bytes go to after and never back.
  std::string* into = &got.delivered;
  char buf[256];
  for (p = {c, POLLIN, 0};;) {
    // Each pass takes what is there. The loop stops on end of stream, on an error other than
    // EAGAIN, or after 30 s with nothing more arriving. Example: a gate that sent A0 01 and closed
    // gives delivered = those two bytes; the next recv returns 0 and after stays empty.
    const ssize_t n = recv(c, buf, sizeof buf, 0);
    if (n > 0) into->append(buf, static_cast<size_t>(n));
    else if (n == 0 || errno != EAGAIN || poll(&p, 1, 30'000) != 1) break;
    else into = &got.after;
  }
  close(c);
  return got;
}

// The output speed set on a terminal line, read back from the line itself.
speed_t line_speed(const std::string& path) {
  // Opened non-blocking and with O_NOCTTY, so reading the settings does not wait for the line and
  // does not make it this process's controlling terminal. Any failure gives B0, which matches
  // neither speed the test expects.
  const int fd = open(path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  termios t{};
  const bool read = fd >= 0 && tcgetattr(fd, &t) == 0;
  if (fd >= 0) close(fd);
  return read ? cfgetospeed(&t) : B0;
}

std::string text(const std::vector<uint8_t>& b) { return std::string(b.begin(), b.end()); }

// A TCP target with the given payload; every other field keeps the value of a default-constructed
// GateTarget.
GateTarget tcp_target(std::string host, uint16_t port, std::string payload = "A0 01\n") {
  GateTarget g;
  g.transport = "tcp";
  g.host = std::move(host);
  g.tcp_port = port;
  g.payload = std::move(payload);
  return g;
}

}  // namespace

// Whitespace of any kind is dropped before pairing, including non-breaking and ideographic spaces
// and the line separator, and lower-case digits are accepted. The odd-count check therefore comes
// after stripping: "A0 1" becomes three digits and is refused.
TEST(GatePayload, Decoding) {
  struct Case {
    std::string in;
    std::string want;
  };
  // An error quotes the first bad pair as two raw bytes. When a pair cuts a multi-byte character,
  // the broken half shows as U+FFFD (EF BF BD): "Aé0" pairs "A" with the first byte of "é". The
  // count is taken in bytes, so "ñ0" (three bytes) gives the odd-digit error before any pair is
  // checked.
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

// Unknown fields such as "x" are ignored. Missing optional fields give baud 9600, tcp_port 5000
// and pulse_ms 600, with no port. An explicit null leaves an optional field empty, pulseMs takes
// the whole u64 range, and an empty payload is still read. The array form is positional:
// transport, port, baud, host, tcp_port, pulse_ms, payload.
TEST(GateTargetReader, DefaultsAndForms) {
  auto g = read_gate_target(json::Document(R"({"transport":"tcp","host":"10.0.0.2","payload":"A0","x":[1]})"));
  EXPECT_EQ(g.transport, "tcp");
  EXPECT_EQ(g.host, "10.0.0.2");
  EXPECT_FALSE(g.port);
  EXPECT_EQ(g.baud, 9600u);
  EXPECT_EQ(g.tcp_port, 5000);
  EXPECT_EQ(g.pulse_ms, 600u);
  g = read_gate_target(json::Document(R"({"transport":"serial","port":null,"host":null,"pulseMs":18446744073709551615,"payload":""})"));
  EXPECT_FALSE(g.port);
  EXPECT_FALSE(g.host);
  EXPECT_EQ(g.pulse_ms, UINT64_MAX);
  g = read_gate_target(json::Document(R"(["serial","/dev/ttyUSB0",19200,null,5001,0,"FF"])"));
  EXPECT_EQ(g.port, "/dev/ttyUSB0");
  EXPECT_EQ(g.baud, 19200u);
  EXPECT_EQ(g.tcp_port, 5001);
  EXPECT_EQ(g.pulse_ms, 0u);
  EXPECT_EQ(g.payload, "FF");
}

// Each case must throw json::ReadError with exactly this text: a missing required field, integers
// outside the u16 or u32 range, a float for an integer, wrong types, a document that is neither
// object nor array, and an array one element short or one too long.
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
      read_gate_target(json::Document(c.in));
      ADD_FAILURE() << c.in << " was read";
    } catch (const json::ReadError& e) {
      EXPECT_EQ(std::string(e.what()), c.want) << c.in;
    }
  }
}

// Every case fails before any connection is made, which the relay's zero connection count checks
// at the end. The first case shows the payload is checked before the transport: an empty payload
// with the unknown transport "udp" reports the empty pulse. A tcp target without a host fails even
// when a serial port is set, and transport names must match exactly, with no case folding and no
// trimming.
TEST(GateOpen, ErrorsSendNothing) {
  LoopbackPrinter relay;
  const uint16_t port = relay.port();
  auto with = [&](auto edit) {
    GateTarget g = tcp_target("127.0.0.1", port);
    edit(g);
    auto r = open_gate(g);
    // Success texts get the "ok: " prefix, so an unexpected success can never equal an expected
    // error text.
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

// Transport errors carry the target in their text and end with a system reason that is not
// compared, so only the prefix is checked, with rfind(..., 0) acting as a starts-with test.
TEST(GateOpen, TransportFailuresPassUnchanged) {
  const uint16_t port = closed_port();
  auto r = open_gate(tcp_target("127.0.0.1", port));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().rfind("No se pudo conectar a 127.0.0.1:" + std::to_string(port) + ": ", 0), 0u) << r.error();

  // An empty host fails at name resolution, before any connect.
  r = open_gate(tcp_target("", 5000));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().rfind("No se pudo resolver :5000: ", 0), 0u) << r.error();

  GateTarget g;
  g.transport = "serial";
  g.port = "/nonexistent/ttyGate";
  g.payload = "01";
  r = open_gate(g);
  ASSERT_FALSE(r);
  // The message names 9600 baud because baud is left at its default here.
  EXPECT_EQ(r.error().rfind("No se pudo abrir el puerto /nonexistent/ttyGate a 9600 baudios: ", 0), 0u) << r.error();
}

// open_gate is timed from just before the call to its return, and only then is the queued
// connection read. The two pulse bytes must already be delivered when the answer comes, nothing
// may follow them, and the answer must come at least 600 ms after the start.
TEST(GateOpen, TcpRelayGetsBytesAndAnswerWaitsThePulse) {
  const int relay = listen_on("127.0.0.1", 0);
  ASSERT_GE(relay, 0);
  const uint16_t port = port_of(relay);
  const auto start = Clock::now();
  auto r = open_gate(tcp_target("127.0.0.1", port));
  const auto answered = Clock::now();
  const Connection got = connection_at_answer(relay);
  close(relay);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, "Puerta abierta en 127.0.0.1:" + std::to_string(port));
  EXPECT_EQ(got.delivered, std::string("\xA0\x01", 2));  // before the answer
  EXPECT_EQ(got.after, "");
  EXPECT_GE(answered - start, std::chrono::milliseconds(600));
}

// A relay that answers with status bytes of its own gets the whole pulse,
// also a long one that it reads slowly; one that resets the connection before
// taking everything is an error, never an opened gate.
TEST(GateOpen, RelayThatTalksBack) {
  // 100,000 "A5 " groups decode to 100,000 bytes, many times one 4096-byte read, so the relay
  // takes the pulse over many reads with a pause between them.
  const std::string long_payload = [] {
    std::string p;
    for (int i = 0; i < 100'000; ++i) p += "A5 ";
    return p;
  }();
  for (const std::string& payload : {std::string("A0 01"), long_payload}) {
    LoopbackPrinter relay({.talk_back = {0x06}, .read_size = 4096, .read_pause = std::chrono::milliseconds(1)});
    GateTarget g = tcp_target("127.0.0.1", relay.port(), payload);
    // A zero pulse keeps both runs of the loop from waiting.
    g.pulse_ms = 0;
    auto r = open_gate(g);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, "Puerta abierta en 127.0.0.1:" + std::to_string(relay.port()));
    auto got = relay.wait_job();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->bytes, decode_pulse_payload(payload).value());
  }
  // The relay resets the connection after 16 << 10 = 16384 bytes and has a 4096-byte receive
  // buffer, far short of the 100,000-byte pulse. The gate must therefore report the send failure,
  // with the relay's address in the text, and not an opened gate.
  LoopbackPrinter resetting({.talk_back = {0x06}, .read_size = 4096, .reset_after = 16 << 10, .receive_buffer = 4096});
  GateTarget g = tcp_target("127.0.0.1", resetting.port(), long_payload);
  auto r = open_gate(g);
  // The streamed message is built only when the assertion fails, which is when r holds a value, so
  // *r is valid there.
  ASSERT_FALSE(r) << *r;
  EXPECT_EQ(r.error().rfind("Error al imprimir en 127.0.0.1:" + std::to_string(resetting.port()) + ": ", 0), 0u)
      << r.error();
}

TEST(GateOpen, DefaultRelayPortIs5000) {
  // Port 5000 on a random loopback address, so no fixed port is taken.
  std::mt19937 rng(std::random_device{}());
  // Each octet after 127 is in 2..251, so the address is never 127.0.0.1. Up to 20 random
  // addresses are tried, and a taken one makes listen_on return -1 and the loop try again.
  int fd = -1;
  std::string host;
  for (int tries = 0; tries < 20 && fd < 0; ++tries) {
    host = "127." + std::to_string(rng() % 250 + 2) + "." + std::to_string(rng() % 250 + 2) + "." +
           std::to_string(rng() % 250 + 2);
    fd = listen_on(host, 5000);
  }
  ASSERT_GE(fd, 0);
  // No tcpPort in the JSON, so open_gate connects to the reader's default 5000; pulseMs 0 avoids
  // the wait.
  auto g = read_gate_target(json::Document::of(Js{{"transport", "tcp"}, {"host", host}, {"payload", "a0B1"}, {"pulseMs", 0}}));
  auto r = open_gate(g);
  const Connection got = connection_at_answer(fd);
  close(fd);
  // delivered and after are joined: only the bytes are checked here, not when they arrived.
  EXPECT_EQ(got.delivered + got.after, std::string("\xA0\xB1", 2));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, "Puerta abierta en " + host + ":5000");
}

// The speed is first required to differ from 9600, so the later check proves that open_gate set
// it. The peer end is open before open_gate runs, and the two pulse bytes are read from it after
// the answer. A second open with baud 19200 must change the line again.
TEST(GateOpen, SerialLineGetsBytesAndAnswerWaitsThePulse) {
  nuvra::test::SerialPair line;
  line.open_peer();
  auto g = read_gate_target(json::Document::of(Js{{"transport", "serial"}, {"port", line.device()}, {"payload", "A0 01\n"}}));
  ASSERT_NE(line_speed(line.device()), B9600);  // so that the check below means something
  const auto start = Clock::now();
  auto r = open_gate(g);
  const auto answered = Clock::now();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, "Puerta abierta por " + line.device());
  EXPECT_GE(answered - start, std::chrono::milliseconds(600));
  EXPECT_EQ(text(line.read_peer(2)), std::string("\xA0\x01", 2));
  EXPECT_EQ(line_speed(line.device()), B9600);  // without `baud` the line runs at 9600
  g.baud = 19200;
  ASSERT_TRUE(open_gate(g));
  EXPECT_EQ(line_speed(line.device()), B19200);
}

// Values up to MAX_PULSE_MS pass through as milliseconds and larger ones, UINT64_MAX included, are
// clamped to MAX_PULSE_MS, so even the largest pulseMs the reader accepts gives the cap.
TEST(GateOpen, PulseWaitIsCapped) {
  EXPECT_EQ(pulse_wait(0), std::chrono::milliseconds(0));
  EXPECT_EQ(pulse_wait(600), std::chrono::milliseconds(600));
  EXPECT_EQ(pulse_wait(MAX_PULSE_MS), std::chrono::milliseconds(MAX_PULSE_MS));
  EXPECT_EQ(pulse_wait(UINT64_MAX), std::chrono::milliseconds(MAX_PULSE_MS));
}

// The byte transports against real peers: loopback TCP listeners and
// socat pseudo-terminal pairs.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <netdb.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <future>
#include <random>
#include <thread>

#include "command_fixture.h"
#include "support/loopback_printer.h"
#include "support/serial_pair.h"
#include "transport/serial.h"
#include "transport/tcp.h"

using namespace nuvra;
using nuvra::test::CommandFixture;
using nuvra::test::SerialPair;
using Bytes = std::vector<uint8_t>;

// Resolves to 127.0.0.2, then 127.0.0.1 (see getaddrinfo below).
constexpr const char* kTwoAddressHost = "two-addresses.test";

// The resolver as the tests need it: kTwoAddressHost gets two addresses in a
// fixed order; every other name goes to the C library. Defined in the test
// program, this takes the library's place for the transport linked into it.
extern "C" int getaddrinfo(const char* node, const char* service, const addrinfo* hints, addrinfo** res) {
  using Resolve = int (*)(const char*, const char*, const addrinfo*, addrinfo**);
  // Looked up once, on the first call. RTLD_NEXT finds the next definition after this one, so a
  // null node or any name other than kTwoAddressHost resolves as usual.
  static const auto real = reinterpret_cast<Resolve>(::dlsym(RTLD_NEXT, "getaddrinfo"));
  if (!node || std::strcmp(node, kTwoAddressHost) != 0) return real(node, service, hints, res);
  // Copies the caller's hints, or empty ones, and adds AI_NUMERICHOST so the two literal addresses
  // are parsed without a lookup while the caller's family and socket type still apply.
  addrinfo numeric = hints ? *hints : addrinfo{};
  numeric.ai_flags |= AI_NUMERICHOST;
  addrinfo* first = nullptr;
  // A failure on either address is returned as is; when the second fails, the first list is freed
  // before returning.
  if (const int rc = real("127.0.0.2", service, &numeric, &first)) return rc;
  addrinfo* second = nullptr;
  if (const int rc = real("127.0.0.1", service, &numeric, &second)) {
    ::freeaddrinfo(first);
    return rc;
  }
  addrinfo* last = first;
  while (last->ai_next) last = last->ai_next;
  last->ai_next = second;  // the library frees the list node by node
  *res = first;
  return 0;
}

namespace {

// The first 256 bytes are 0 through 255 in order, so every byte value is sent. Any rest comes from
// a generator with the fixed seed 42, so each run sends the same data.
Bytes every_byte_value(size_t n) {
  Bytes b(n);
  std::mt19937 rng(42);
  for (size_t i = 0; i < n; ++i) b[i] = i < 256 ? static_cast<uint8_t>(i) : static_cast<uint8_t>(rng());
  return b;
}

// Opens a LoopbackPrinter only to learn the port it got, then destroys it, so the port is expected
// to have no listener when the test connects.
uint16_t free_port() {
  test::LoopbackPrinter gone;
  return gone.port();
}

// Accepts connections and never reads from them.
class DeafListener {
 public:
  // Sets a 4096-byte receive buffer before listen, then binds loopback port 0 and reads back the
  // port the kernel chose. Nothing ever reads, so a sender stalls once the buffers fill.
  DeafListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int small = 4096;
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, 4);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  ~DeafListener() { ::close(fd_); }
  uint16_t port() const { return port_; }

 private:
  int fd_;
  uint16_t port_;
};

}  // namespace

// The whole text is compared: the prefix, then host:port, then the system's message for the
// refused connect.
TEST(TcpTransport, RefusedPort) {
  const uint16_t port = free_port();
  auto s = transport::tcp::send("127.0.0.1", port, Bytes{1, 2, 3});
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), "No se pudo conectar a 127.0.0.1:" + std::to_string(port) + ": Connection refused");
}

// Only the prefix is fixed, because the resolver's reason for an empty name is not; the size check
// requires that some reason follows it.
TEST(TcpTransport, EmptyHostFailsInResolution) {
  auto s = transport::tcp::send("", 9100, Bytes{1});
  ASSERT_FALSE(s.ok());
  const std::string prefix = "No se pudo resolver :9100: ";
  EXPECT_EQ(s.error().substr(0, prefix.size()), prefix);
  EXPECT_GT(s.error().size(), prefix.size());
}

TEST(TcpTransport, EveryByteArrivesAndTheConnectionCloses) {
  test::LoopbackPrinter printer;
  // 8 << 20 is 8 MiB.
  const Bytes data = every_byte_value(8 << 20);
  ASSERT_TRUE(transport::tcp::send("127.0.0.1", printer.port(), data).ok());
  auto job = printer.wait_job();  // finished only when we closed
  ASSERT_TRUE(job);
  EXPECT_EQ(job->bytes, data);
}

// Printers send status bytes of their own; a job must still arrive whole
// and be answered only once it has.
TEST(TcpTransport, PrinterThatTalksBackAndReadsSlowlyGetsTheWholeJob) {
  // The peer is configured to talk back 0x12, read 4096 bytes at a time and pause 1 ms between
  // reads, so the send must cope with incoming bytes and a slow reader.
  test::LoopbackPrinter printer({.talk_back = {0x12}, .read_size = 4096, .read_pause = std::chrono::milliseconds(1)});
  const Bytes data = every_byte_value(200'018);
  auto s = transport::tcp::send("127.0.0.1", printer.port(), data);
  ASSERT_TRUE(s.ok()) << s.error();
  auto job = printer.wait_job();
  ASSERT_TRUE(job);
  EXPECT_EQ(job->bytes.size(), data.size());
  EXPECT_EQ(job->bytes, data);
}

TEST(TcpTransport, PrinterThatResetsMidJobIsAnError) {
  // Resets come after 1 byte, 64 KiB and 180 KiB, all below the 200'018 bytes sent, so the break
  // lands early, midway and late. Each must return an error, with either reset or broken pipe
  // accepted as the reason.
  for (const size_t reset_after : {size_t{1}, size_t{64} << 10, size_t{180} << 10}) {
    test::LoopbackPrinter printer({.talk_back = {0x12},
                                   .read_size = 4096,
                                   .read_pause = std::chrono::milliseconds(1),
                                   .reset_after = reset_after,
                                   .receive_buffer = 4096});
    const Bytes data = every_byte_value(200'018);
    auto s = transport::tcp::send("127.0.0.1", printer.port(), data);
    auto job = printer.wait_job();
    ASSERT_TRUE(job);
    ASSERT_LT(job->bytes.size(), data.size());
    ASSERT_FALSE(s.ok()) << "reset after " << reset_after << " bytes answered as sent";
    const std::string prefix = "Error al imprimir en 127.0.0.1:" + std::to_string(printer.port()) + ": ";
    EXPECT_EQ(s.error().rfind(prefix, 0), 0u) << s.error();
    EXPECT_TRUE(s.error() == prefix + "Connection reset by peer" || s.error() == prefix + "Broken pipe") << s.error();
  }
}

TEST(TcpTransport, HostWithNulIsRefusedBeforeResolving) {
  test::LoopbackPrinter printer;
  // 14 bytes: the 9-character address, a NUL and four more characters. Read as a C string, the
  // name would stop at the NUL and reach the printer. connections() staying 0 shows the send
  // stopped before connecting.
  const std::string host("127.0.0.1\0evil", 14);
  auto s = transport::tcp::send(host, printer.port(), Bytes{1});
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), "No se pudo resolver " + host + ":" + std::to_string(printer.port()) +
                           ": el nombre lleva un carácter nulo");
  EXPECT_EQ(printer.connections(), 0u);
}

TEST(TcpTransport, OnlyTheFirstResolvedAddressIsTried) {
  test::LoopbackPrinter printer;  // 127.0.0.1 only; nothing listens on 127.0.0.2
  auto s = transport::tcp::send(kTwoAddressHost, printer.port(), Bytes{1});
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), std::string("No se pudo conectar a ") + kTwoAddressHost + ":" + std::to_string(printer.port()) +
                           ": Connection refused");
  EXPECT_EQ(printer.connections(), 0u);
}

// The 5 s count from the last byte the printer took, however the kernel
// splits the writes.
TEST(TcpTransport, PrinterThatStopsReadingFailsAfterTheSendTimeout) {
  // 64 MiB of 0x55 against a reader that never reads, so the send must stall and time out.
  DeafListener deaf;
  const Bytes data(64 << 20, 0x55);
  const auto start = std::chrono::steady_clock::now();
  auto s = transport::tcp::send("127.0.0.1", deaf.port(), data);
  const auto took = std::chrono::steady_clock::now() - start;
  // Prints the measured time to stderr, so the margin against the bounds below is visible in the
  // log.
  std::fprintf(stderr, "PrinterThatStopsReadingFailsAfterTheSendTimeout: failed after %lld ms\n",
               static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), "Error al imprimir en 127.0.0.1:" + std::to_string(deaf.port()) + ": Connection timed out");
  // The limit runs from a moment after `start`: the 5 s, not sooner.
  EXPECT_GE(took, std::chrono::seconds(5));
  // And not one limit per partial write, which takes two limits at least:
  // the 4 s to spare cover filling the buffers before the stall.
  EXPECT_LT(took, std::chrono::seconds(9));
}

// The parameter is the baud rate passed to serial::send.
class SerialAtBaud : public ::testing::TestWithParam<uint32_t> {};

TEST_P(SerialAtBaud, EveryByteReachesThePeer) {
  SerialPair pair;
  pair.open_peer();
  const Bytes data = every_byte_value(20000);
  // The peer is read on another thread, started before the send, so the written bytes are drained
  // as they arrive.
  auto reader = std::async(std::launch::async, [&] { return pair.read_peer(data.size()); });
  auto s = transport::serial::send(pair.device(), GetParam(), data);
  ASSERT_TRUE(s.ok()) << s.error();
  EXPECT_EQ(reader.get(), data);
  // The port was closed again: it can be held exclusively right away.
  const int fd = ::open(pair.device().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
  ::close(fd);
}

INSTANTIATE_TEST_SUITE_P(Rates, SerialAtBaud, ::testing::Values(9600u, 115200u, 250000u));

// The holder takes both an flock and TIOCEXCL. While they are held, send fails with EBUSY; after
// both are released, the same send goes through.
TEST(SerialTransport, HeldPortDoesNotOpen) {
  SerialPair pair;
  const int holder = ::open(pair.device().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
  ::ioctl(holder, TIOCEXCL);
  auto s = transport::serial::send(pair.device(), 9600, Bytes{1, 2});
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), "No se pudo abrir el puerto " + pair.device() + " a 9600 baudios: Device or resource busy");
  ::ioctl(holder, TIOCNXCL);
  ::close(holder);
  pair.open_peer();
  EXPECT_TRUE(transport::serial::send(pair.device(), 9600, Bytes{1, 2}).ok());
  EXPECT_EQ(pair.read_peer(2), (Bytes{1, 2}));
}

// /dev/null opens but is not a terminal, so configuring it fails with ENOTTY; an empty path fails
// as a missing file.
TEST(SerialTransport, OpenFailures) {
  const std::pair<std::string, std::string> cases[] = {
      {"/dev/nuvra-no-such-tty", "No such file or directory"},
      {"/dev/null", "Inappropriate ioctl for device"},
      {"", "No such file or directory"},
  };
  for (const auto& [path, why] : cases) {
    auto s = transport::serial::send(path, 9600, Bytes{1});
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error(), "No se pudo abrir el puerto " + path + " a 9600 baudios: " + why);
  }
  SerialPair pair;
  // A zero baud rate is refused with EINVAL and reported as an open failure naming 0 baud.
  auto zero = transport::serial::send(pair.device(), 0, Bytes{1});
  EXPECT_EQ(zero.error(), "No se pudo abrir el puerto " + pair.device() + " a 0 baudios: Invalid argument");
  // Cut at the NUL, the path would name the pair's line.
  const std::string cut = pair.device() + std::string(1, '\0') + "-otra";
  auto nul = transport::serial::send(cut, 9600, Bytes{1});
  EXPECT_EQ(nul.error(), "No se pudo abrir el puerto " + cut + " a 9600 baudios: el nombre lleva un carácter nulo");
  // Nothing reaches the peer within 300 ms, so the path with the NUL never opened the pair's line.
  EXPECT_TRUE(pair.read_peer(1, std::chrono::milliseconds(300)).empty());
}

// 8 MiB at 9600 baud with no reader: the send returns a timeout error instead of blocking.
TEST(SerialTransport, LineThatStopsTakingBytesFailsAfterTheTimeout) {
  SerialPair pair;  // nobody reads the peer: the pty buffers fill up
  const Bytes data(8 << 20, 0x41);
  auto s = transport::serial::send(pair.device(), 9600, data);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), "Error al imprimir en " + pair.device() + ": Connection timed out");
}

// Through the command layer: print_raw passes its data bytes unchanged, and print_thermal with no
// lines still sends a fixed 14-byte sequence. Both answers name the port path. A missing device is
// rejected with the transport's open error, at 9600 baud because the target omits baudRate.
TEST(SerialCommands, AnswersNameThePort) {
  CommandFixture f;
  SerialPair pair;
  pair.open_peer();
  const Json target = {{"kind", "serial"}, {"port", pair.device()}, {"baudRate", 115200}};
  EXPECT_EQ(f.call("print_raw", {{"target", target}, {"data", {0x1B, 0x40, 0x0A}}}).json,
            test::ok_text("Datos enviados a " + pair.device()));
  EXPECT_EQ(pair.read_peer(3), (Bytes{0x1B, 0x40, 0x0A}));
  EXPECT_EQ(f.call("print_thermal", {{"request", {{"target", target}, {"lines", Json::array()}}}}).json,
            test::ok_text("Impresion enviada a " + pair.device()));
  EXPECT_EQ(pair.read_peer(14), (Bytes{0x1B, 0x40, 0x1B, 0x74, 0x13, 0x0A, 0x0A, 0x0A, 0x0A, 0x0A, 0x0A, 0x1D, 0x56, 0x01}));
  EXPECT_EQ(f.call("print_raw", {{"target", {{"kind", "serial"}, {"port", "/dev/nuvra-none"}}}, {"data", {1}}}).json,
            test::reject_text("No se pudo abrir el puerto /dev/nuvra-none a 9600 baudios: No such file or directory"));
}

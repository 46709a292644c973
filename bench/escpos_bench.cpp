// Encoding a typical receipt, and print_thermal to the last byte received by
// a loopback printer.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "printer/escpos.h"
#include "printer/print.h"
#include "receipt_fixture.h"

using namespace nuvra;

namespace {

// Adds a network target on loopback with the given port, then reads the JSON text through the same
// parser that a page request goes through.
printer::ThermalPrintRequest receipt_request(uint16_t port) {
  auto j = bench::typical_receipt();
  j["target"] = {{"kind", "network"}, {"host", "127.0.0.1"}, {"port", port}};
  return printer::read_thermal_print_request(json::Document::of(j));
}

void BM_EncodeTypicalReceipt(benchmark::State& state) {
  // Port 9100 is only written into the target. Encoding opens no connection.
  const auto request = receipt_request(9100);
  size_t bytes = 0;
  for (auto _ : state) {
    auto job = printer::escpos::encode(request);
    bytes = job->size();
    benchmark::DoNotOptimize(job);
  }
  // Reports the size of the last job as a counter beside the timing.
  state.counters["job_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_EncodeTypicalReceipt)->Unit(benchmark::kMicrosecond);

void BM_ReadAndEncodeTypicalReceipt(benchmark::State& state) {
  auto j = bench::typical_receipt();
  j["target"] = {{"kind", "network"}, {"host", "127.0.0.1"}, {"port", 9100}};
  const auto text = json::Document::of(j);
  for (auto _ : state) {
    // Times parsing the JSON text and encoding together, where the case above parses once, outside
    // its loop.
    auto job = printer::escpos::encode(printer::read_thermal_print_request(text));
    benchmark::DoNotOptimize(job);
  }
}
BENCHMARK(BM_ReadAndEncodeTypicalReceipt)->Unit(benchmark::kMicrosecond);

// A printer on 127.0.0.1 that notes when the last byte of each connection
// arrived.
class Printer {
 public:
  // Binds to port 0 on loopback so the kernel picks a free port, which getsockname then reads
  // back.
  Printer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, 8);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    // Accepts one connection at a time and reads each until the peer closes. The time of the last
    // successful read is stored before the job counter grows, so a waiter that sees the new count
    // also sees that time.
    thread_ = std::thread([this] {
      for (;;) {
        const int c = ::accept(fd_, nullptr, nullptr);
        // accept fails once the destructor has shut the socket down, and that ends the thread.
        if (c < 0) return;
        char buf[65536];
        ssize_t n;
        auto last = std::chrono::steady_clock::now();
        while ((n = ::read(c, buf, sizeof buf)) > 0) last = std::chrono::steady_clock::now();
        ::close(c);
        last_byte_.store(last.time_since_epoch().count());
        done_.fetch_add(1);
      }
    });
  }
  // Shutting the listener down wakes the blocked accept, so join can return.
  ~Printer() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }
  uint16_t port() const { return port_; }
  // Waits for job number `n` (1-based) and gives its last byte's time.
  std::chrono::steady_clock::time_point wait(int n) {
    while (done_.load() < n) std::this_thread::yield();
    // Turns the stored tick count back into a steady_clock time point.
    return std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(last_byte_.load()));
  }

 private:
  int fd_;
  uint16_t port_;
  std::thread thread_;
  std::atomic<int> done_{0};
  // The last byte's time, kept as a raw steady_clock tick count.
  std::atomic<std::chrono::steady_clock::rep> last_byte_{0};
};

void BM_PrintThermalToLastByte(benchmark::State& state) {
  Printer printer;
  const auto request = receipt_request(printer.port());
  int jobs = 0;
  for (auto _ : state) {
    // Each iteration's time runs from the call until the printer's last byte for this job;
    // UseManualTime reports that figure, not the loop's own timing.
    const auto start = std::chrono::steady_clock::now();
    auto answer = printer::print_thermal(request);
    if (!answer) state.SkipWithError(answer.error().c_str());
    // jobs counts connections one to one with iterations, so wait returns only after this
    // iteration's job has closed.
    const auto last = printer.wait(++jobs);
    state.SetIterationTime(std::chrono::duration<double>(last - start).count());
  }
}
BENCHMARK(BM_PrintThermalToLastByte)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();

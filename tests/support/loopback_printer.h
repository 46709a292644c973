#pragma once
// A network printer on 127.0.0.1: accepts connections on an ephemeral port
// and keeps each connection's bytes, up to its end, as one job. Its manner
// can be that of real printers: talking back, reading slowly, resetting.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace nuvra::test {

class LoopbackPrinter {
 public:
  using Clock = std::chrono::steady_clock;
  struct Job {
    std::vector<uint8_t> bytes;
    // When this end read the last byte: later than its arrival by as long
    // as a busy machine keeps this printer's thread waiting.
    Clock::time_point last_byte{};
  };

  struct Manner {
    // Sent right after accepting, and again after every read (status bytes
    // that the sender never asked for).
    std::vector<uint8_t> talk_back;
    size_t read_size = 65536;                       // bytes per read
    std::chrono::milliseconds read_pause{0};        // sleep after each read
    std::optional<size_t> reset_after;              // abort (RST) once this many arrived
    // A small receive buffer keeps the sender's bytes unacknowledged until
    // they are read, so that a reset mid-job always leaves some of them.
    std::optional<int> receive_buffer;
  };

  LoopbackPrinter() : LoopbackPrinter(Manner{}) {}
  explicit LoopbackPrinter(Manner manner);
  ~LoopbackPrinter();
  LoopbackPrinter(const LoopbackPrinter&) = delete;
  LoopbackPrinter& operator=(const LoopbackPrinter&) = delete;

  uint16_t port() const { return port_; }
  // The index-th finished job (connection closed by the sender).
  std::optional<Job> wait_job(size_t index = 0, std::chrono::milliseconds timeout = std::chrono::seconds(15));
  // Connections accepted so far (finished or not).
  size_t connections() const { return connections_.load(); }

 private:
  void serve();
  void talk_back(int fd);

  Manner manner_;

  int listen_fd_ = -1;
  int wake_[2] = {-1, -1};
  uint16_t port_ = 0;
  std::atomic<size_t> connections_{0};
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Job> jobs_;
  std::thread thread_;
};

}  // namespace nuvra::test

#pragma once
// A network printer on 127.0.0.1: accepts connections on an ephemeral port
// and keeps each connection's bytes, up to its end, as one job.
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
    Clock::time_point last_byte{};
  };

  LoopbackPrinter();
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

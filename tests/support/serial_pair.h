#pragma once
// A connected pseudo-terminal pair from socat: the program opens `device()`,
// the test reads what arrives at `peer()`.
#include <chrono>
#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

namespace nuvra::test {

class SerialPair {
 public:
  SerialPair();   // throws when socat does not come up
  ~SerialPair();  // stops socat by its PID, removes the links
  SerialPair(const SerialPair&) = delete;
  SerialPair& operator=(const SerialPair&) = delete;

  const std::string& device() const { return a_; }
  const std::string& peer() const { return b_; }

  // Opens the peer end (raw) and reads until `count` bytes came or the
  // time-out passed.
  std::vector<uint8_t> read_peer(size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Opens the peer end and keeps it open (for reads started before the send).
  void open_peer();

 private:
  std::string dir_, a_, b_;
  pid_t pid_ = -1;
  int peer_fd_ = -1;
};

}  // namespace nuvra::test

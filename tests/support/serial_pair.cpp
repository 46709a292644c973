/*
 * Starts socat to join two pseudo-terminals through symlinks in a temp directory. The constructor
 * returns only after both links exist. The peer end is opened lazily, once, and stays open until
 * destruction. read_peer waits with poll against a single deadline.
 */
#include "support/serial_pair.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <stdexcept>
#include <thread>

#include "support/process.h"

namespace nuvra::test {

SerialPair::SerialPair() {
  dir_ = make_temp_dir("nuvra-tty-");
  a_ = dir_ + "/printer";
  b_ = dir_ + "/peer";
  // socat's link= option creates the symlinks once the ptys exist, so their presence signals
  // readiness.
  pid_ = start_process({"/usr/bin/socat", "pty,raw,echo=0,link=" + a_, "pty,raw,echo=0,link=" + b_});
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (::access(a_.c_str(), F_OK) != 0 || ::access(b_.c_str(), F_OK) != 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      stop_process(pid_);
      remove_tree(dir_);
      throw std::runtime_error("socat did not create the pty pair");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

SerialPair::~SerialPair() {
  if (peer_fd_ >= 0) ::close(peer_fd_);
  stop_process(pid_);
  remove_tree(dir_);
}

// Calling this again is a no-op. O_NONBLOCK keeps a read after a spurious wake-up from blocking,
// and raw mode stops the line discipline from changing bytes.
void SerialPair::open_peer() {
  if (peer_fd_ >= 0) return;
  peer_fd_ = ::open(b_.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (peer_fd_ < 0) throw std::runtime_error("cannot open the peer pty");
  termios t{};
  ::tcgetattr(peer_fd_, &t);
  ::cfmakeraw(&t);
  ::tcsetattr(peer_fd_, TCSANOW, &t);
}

// May return fewer than count bytes when the deadline passes. It may also return more, since each
// read takes up to 64 KiB.
std::vector<uint8_t> SerialPair::read_peer(size_t count, std::chrono::milliseconds timeout) {
  open_peer();
  std::vector<uint8_t> got;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (got.size() < count) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{peer_fd_, POLLIN, 0};
    // A poll timeout or error loops back to the deadline check.
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    uint8_t buf[65536];
    const ssize_t n = ::read(peer_fd_, buf, sizeof buf);
    if (n > 0) got.insert(got.end(), buf, buf + n);
  }
  return got;
}

}  // namespace nuvra::test

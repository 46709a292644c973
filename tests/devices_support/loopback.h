#pragma once
// Loopback peers for device tests: a TCP listener that records what one
// connection sends, and a socat pseudo-terminal pair as a serial line.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <condition_variable>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace nuvra::testing {

using Clock = std::chrono::steady_clock;

// Accepts connections on a loopback address and records the bytes of each
// until its sender closes.
class TcpSink {
 public:
  // Port 0: an ephemeral port.
  explicit TcpSink(const std::string& address = "127.0.0.1", uint16_t port = 0) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    inet_pton(AF_INET, address.c_str(), &a.sin_addr);
    if (bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd_, 8) != 0) {
      close(fd_);
      throw std::runtime_error("bind " + address + ":" + std::to_string(port) + " failed");
    }
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~TcpSink() {
    stop_ = true;
    shutdown(fd_, SHUT_RDWR);
    thread_.join();
    close(fd_);
  }
  uint16_t port() const { return port_; }

  // Waits for the next finished connection; nullopt after the time-out.
  struct Received {
    std::string bytes;
    Clock::time_point closed_at;
  };
  std::optional<Received> next(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    std::unique_lock lock(mu_);
    if (!cv_.wait_for(lock, timeout, [&] { return !done_.empty(); })) return std::nullopt;
    auto r = done_.front();
    done_.erase(done_.begin());
    return r;
  }
  size_t connections() {
    std::lock_guard lock(mu_);
    return accepted_;
  }

 private:
  void serve() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      const int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      {
        std::lock_guard lock(mu_);
        ++accepted_;
      }
      Received r;
      char buf[65536];
      for (;;) {
        const ssize_t n = read(c, buf, sizeof buf);
        if (n > 0) { r.bytes.append(buf, static_cast<size_t>(n)); continue; }
        break;
      }
      r.closed_at = Clock::now();
      close(c);
      std::lock_guard lock(mu_);
      done_.push_back(std::move(r));
      cv_.notify_all();
    }
  }

  int fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Received> done_;
  size_t accepted_ = 0;
};

// A port number on which nothing listens (bound, then released).
inline uint16_t closed_port() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  close(fd);
  return ntohs(a.sin_port);
}

// Spawns a program without a shell; its pid.
inline pid_t spawn(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& s : args) argv.push_back(const_cast<char*>(s.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) throw std::runtime_error("cannot start " + args[0]);
  return pid;
}

inline void stop(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
}

// A fresh directory under the system's temporary directory.
inline std::filesystem::path unique_dir(const std::string& stem) {
  std::string tmpl = (std::filesystem::temp_directory_path() / (stem + "-XXXXXX")).string();
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  return tmpl;
}

// Two connected pseudo-terminals made by socat: `a` is the device the code
// under test opens, `b` the far end the test reads.
class PtyPair {
 public:
  PtyPair() : dir_(unique_dir("nuvra-pty")) {
    a_ = (dir_ / "a").string();
    b_ = (dir_ / "b").string();
    pid_ = spawn({"socat", "pty,raw,echo=0,link=" + a_, "pty,raw,echo=0,link=" + b_});
    const auto until = Clock::now() + std::chrono::seconds(10);
    while (!(std::filesystem::exists(a_) && std::filesystem::exists(b_))) {
      if (Clock::now() > until) throw std::runtime_error("socat did not start");
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    far_ = open(b_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (far_ < 0) throw std::runtime_error("cannot open " + b_);
  }
  ~PtyPair() {
    if (far_ >= 0) close(far_);
    stop(pid_);
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  const std::string& device() const { return a_; }

  // Reads until `n` bytes arrived or the time-out passed.
  std::string read_far(size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    std::string out;
    const auto until = Clock::now() + timeout;
    while (out.size() < n && Clock::now() < until) {
      pollfd p{far_, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      char buf[256];
      const ssize_t got = read(far_, buf, sizeof buf);
      if (got > 0) out.append(buf, static_cast<size_t>(got));
    }
    return out;
  }

 private:
  std::filesystem::path dir_;
  std::string a_, b_;
  pid_t pid_ = -1;
  int far_ = -1;
};

}  // namespace nuvra::testing

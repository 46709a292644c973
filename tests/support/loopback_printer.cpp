/*
 * Runs a fake network printer on the loopback interface in a background thread. The constructor
 * binds an ephemeral port and starts serve(). serve() accepts connections, gathers each one's
 * bytes as a Job, and at end of stream or at a deliberate reset moves it into jobs_ under mu_ and
 * wakes waiters on cv_. wait_job blocks on that condition variable from the test thread. The
 * destructor stops serve() through a self-pipe before any descriptor is closed.
 */
#include "support/loopback_printer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <stdexcept>

namespace nuvra::test {

// The zeroed address has port 0, so the kernel picks a free port, which getsockname then reads
// back.
LoopbackPrinter::LoopbackPrinter(Manner manner) : manner_(std::move(manner)) {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Set before listening: accepted connections inherit it.
  if (manner_.receive_buffer)
    ::setsockopt(listen_fd_, SOL_SOCKET, SO_RCVBUF, &*manner_.receive_buffer, sizeof(int));
  if (listen_fd_ < 0 || ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) < 0 ||
      ::listen(listen_fd_, 16) < 0)
    throw std::runtime_error("loopback printer: cannot listen");
  socklen_t len = sizeof a;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&a), &len);
  port_ = ntohs(a.sin_port);
  // The pipe's only job is to wake serve() out of its blocking poll when the destructor writes to
  // it.
  if (::pipe2(wake_, O_CLOEXEC) < 0) throw std::runtime_error("loopback printer: pipe");
  thread_ = std::thread([this] { serve(); });
}

// Join comes before the closes, so the thread never polls a descriptor that has already been
// closed.
LoopbackPrinter::~LoopbackPrinter() {
  char c = 'x';
  (void)!::write(wake_[1], &c, 1);
  thread_.join();
  ::close(listen_fd_);
  ::close(wake_[0]);
  ::close(wake_[1]);
}

// MSG_DONTWAIT and MSG_NOSIGNAL keep a full buffer or a vanished sender from stalling the thread
// or raising SIGPIPE. Bytes that cannot be sent are dropped.
void LoopbackPrinter::talk_back(int fd) {
  if (!manner_.talk_back.empty())
    (void)!::send(fd, manner_.talk_back.data(), manner_.talk_back.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
}

// The poll set is rebuilt on every pass: the wake pipe at index 0, the listener at index 1, and
// connections from index 2 on in acceptance order.
void LoopbackPrinter::serve() {
  std::map<int, Job> open;  // by descriptor, in acceptance order per fd
  std::vector<int> order;
  for (;;) {
    std::vector<pollfd> fds{{wake_[0], POLLIN, 0}, {listen_fd_, POLLIN, 0}};
    for (int fd : order) fds.push_back({fd, POLLIN, 0});
    if (::poll(fds.data(), fds.size(), -1) < 0) continue;
    // Any event on the wake pipe ends the loop before new connections or data are handled.
    if (fds[0].revents) break;
    if (fds[1].revents & POLLIN) {
      const int c = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c >= 0) {
        ++connections_;
        open[c] = Job{};
        order.push_back(c);
        talk_back(c);
      }
    }
    for (size_t i = 2; i < fds.size(); ++i) {
      if (!fds[i].revents) continue;
      const int fd = fds[i].fd;
      uint8_t buf[65536];
      // read_size caps each read. With read_size 1, each poll wake-up takes a single byte.
      const ssize_t n = ::read(fd, buf, std::min(sizeof buf, manner_.read_size));
      if (n > 0) {
        auto& job = open[fd];
        job.bytes.insert(job.bytes.end(), buf, buf + n);
        job.last_byte = Clock::now();
        // Worked example with reset_after 100 and 64-byte reads: after the first read 64 < 100, so
        // the connection stays open. After the second read 128 >= 100, so linger is set and the
        // 128 bytes are stored as the job.
        if (!manner_.reset_after || job.bytes.size() < *manner_.reset_after) {
          talk_back(fd);
          if (manner_.read_pause.count() > 0) std::this_thread::sleep_for(manner_.read_pause);
          continue;
        }
        // Close with a zero linger time: the kernel answers with a reset.
        const linger abort_now{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort_now, sizeof abort_now);
      } else if (n < 0 && errno == EINTR) {
        continue;
      }
      {
        std::lock_guard lock(mu_);
        // End of stream, a read error and a reset all fall through to here. The job is published
        // under the lock before the notify.
        jobs_.push_back(std::move(open[fd]));
      }
      cv_.notify_all();
      open.erase(fd);
      std::erase(order, fd);
      ::close(fd);
    }
  }
  // Connections still open at shutdown are closed without being recorded as jobs.
  for (int fd : order) ::close(fd);
}

// Indexes count finished jobs in the order they finished. A copy is returned, so later jobs do not
// affect it.
std::optional<LoopbackPrinter::Job> LoopbackPrinter::wait_job(size_t index, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  if (!cv_.wait_for(lock, timeout, [&] { return jobs_.size() > index; })) return std::nullopt;
  return jobs_[index];
}

}  // namespace nuvra::test

#include "transport/tcp.h"

#include <linux/sockios.h>
#include <netdb.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace nuvra::transport::tcp {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kConnectTimeoutMs = 3000;
// How long the printer may take no byte before the job fails.
constexpr auto kStallLimit = std::chrono::seconds(5);

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// Connects the non-blocking socket within the time-out; 0 or the errno value.
int connect_within(int fd, const sockaddr* addr, socklen_t len, int timeout_ms) {
  if (::connect(fd, addr, len) == 0) return 0;
  if (errno != EINPROGRESS) return errno;
  pollfd p{fd, POLLOUT, 0};
  int r;
  do r = ::poll(&p, 1, timeout_ms);
  while (r < 0 && errno == EINTR);
  if (r < 0) return errno;
  if (r == 0) return ETIMEDOUT;
  int so_error = 0;
  socklen_t so_len = sizeof so_error;
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &so_error, &so_len) < 0) return errno;
  return so_error;
}

// Nothing is read from the printer, but what it sends (status bytes) must
// not stay unread: closing a socket with unread bytes resets the connection
// and throws away whatever of the job the kernel still holds. Reads and
// drops what is waiting; 0, or the errno value of a broken connection.
int discard_incoming(int fd, bool& peer_done) {
  while (!peer_done) {
    char buf[4096];
    const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n > 0) continue;
    if (n == 0) {
      peer_done = true;  // the printer closed its sending side only
      break;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) break;
    return errno;
  }
  return 0;
}

// The error pending on the socket, or `fallback`.
int pending_error(int fd, int fallback) {
  int so_error = 0;
  socklen_t so_len = sizeof so_error;
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &so_error, &so_len) < 0) return errno;
  return so_error ? so_error : fallback;
}

// Waits up to `limit` for `events` (none: just the time), dropping incoming
// bytes meanwhile; 0 when ready or the time is up, else the errno value.
int wait_for(int fd, short events, Clock::duration limit, bool& peer_done) {
  const auto us = std::chrono::duration_cast<std::chrono::microseconds>(limit).count() + 1;
  const timespec ts{static_cast<time_t>(us / 1'000'000), static_cast<long>(us % 1'000'000) * 1000};
  pollfd p{fd, static_cast<short>(events | (peer_done ? 0 : POLLIN)), 0};
  const int r = ::ppoll(&p, 1, &ts, nullptr);
  if (r < 0) return errno == EINTR ? 0 : errno;
  if (p.revents & (POLLERR | POLLNVAL)) return pending_error(fd, EIO);
  if (p.revents & POLLIN) return discard_incoming(fd, peer_done);
  // Both directions ended: poll reports that at once from now on, so sleep
  // out the time instead of spinning.
  if ((p.revents & POLLHUP) && events == 0) ::nanosleep(&ts, nullptr);
  return 0;
}

// Hands every byte to the kernel and waits until the printer's side has
// acknowledged them all, so that closing cannot throw any away; then ends
// the stream (last: a receiver acknowledges the end only after a delay of
// its own). Progress is what the printer acknowledges, not what the kernel
// takes into its buffers: the job fails once the printer has taken no byte
// for the stall limit, however the kernel splits the writes.
int deliver(int fd, std::span<const uint8_t> data, bool& peer_done) {
  size_t off = 0;
  size_t acknowledged = 0;
  auto deadline = Clock::now() + kStallLimit;
  // Loopback acknowledges within microseconds, a network printer within a
  // round trip: look often at first, then back off.
  constexpr auto kFirstLook = std::chrono::microseconds(20);
  constexpr auto kLongestLook = std::chrono::milliseconds(20);
  Clock::duration look = kFirstLook;
  for (;;) {
    while (off < data.size()) {
      const ssize_t n = ::send(fd, data.data() + off, data.size() - off, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) off += static_cast<size_t>(n);
      else if (errno == EAGAIN || errno == EWOULDBLOCK) break;
      else if (errno != EINTR) return errno;
    }
    int unacknowledged = 0;  // not sent yet, or sent and not acknowledged
    if (::ioctl(fd, SIOCOUTQ, &unacknowledged) < 0) return errno;
    const auto now = Clock::now();
    const size_t taken = off - static_cast<size_t>(std::max(unacknowledged, 0));
    if (taken > acknowledged) {
      acknowledged = taken;
      deadline = now + kStallLimit;
      look = kFirstLook;
    }
    if (off == data.size() && unacknowledged <= 0) break;
    if (now >= deadline) return ETIMEDOUT;
    // While bytes wait to be written, room in the buffers wakes us; the
    // acknowledgements are looked at in any case.
    const short events = off < data.size() ? POLLOUT : 0;
    if (const int e = wait_for(fd, events, std::min<Clock::duration>(look, deadline - now), peer_done)) return e;
    look = std::min<Clock::duration>(look * 2, kLongestLook);
  }
  if (::shutdown(fd, SHUT_WR) < 0) return errno;
  return discard_incoming(fd, peer_done);
}

}  // namespace

Status send(const std::string& host, uint16_t port, std::span<const uint8_t> data) {
  const std::string where = host + ":" + std::to_string(port);
  if (has_nul(host)) return err("No se pudo resolver " + where + ": " + std::string(kNulInName));
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  const int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
  if (rc != 0) {
    const std::string why = rc == EAI_SYSTEM ? os_reason(errno) : ::gai_strerror(rc);
    return err("No se pudo resolver " + where + ": " + why);
  }
  if (!found) return err("No se pudo resolver " + where);
  // Only the first address is tried: a printer has one, and trying more would
  // multiply the time the main thread stays blocked.
  const addrinfo first = *found;
  sockaddr_storage addr{};
  std::memcpy(&addr, first.ai_addr, first.ai_addrlen);
  const socklen_t addr_len = first.ai_addrlen;
  ::freeaddrinfo(found);

  // Non-blocking throughout: every wait has its own deadline.
  Fd sock(::socket(first.ai_family, first.ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, first.ai_protocol));
  if (sock.get() < 0) return err("No se pudo conectar a " + where + ": " + os_reason(errno));
  if (const int e = connect_within(sock.get(), reinterpret_cast<const sockaddr*>(&addr), addr_len, kConnectTimeoutMs))
    return err("No se pudo conectar a " + where + ": " + os_reason(e));

  bool peer_done = false;
  if (const int e = deliver(sock.get(), data, peer_done)) return err("Error al imprimir en " + where + ": " + os_reason(e));
  return ok_status();
}

}  // namespace nuvra::transport::tcp

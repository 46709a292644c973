#include "transport/tcp.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace nuvra::transport::tcp {

namespace {

constexpr int kConnectTimeoutMs = 3000;
constexpr int kSendTimeoutSec = 5;

std::string reason(int code) { return std::strerror(code); }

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

// Connects within the time-out; 0 on success, else the errno value.
int connect_within(int fd, const sockaddr* addr, socklen_t len, int timeout_ms) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) return errno;
  if (::connect(fd, addr, len) < 0) {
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
    if (so_error != 0) return so_error;
  }
  if (::fcntl(fd, F_SETFL, flags) < 0) return errno;
  return 0;
}

}  // namespace

Status send(const std::string& host, uint16_t port, std::span<const uint8_t> data) {
  const std::string where = host + ":" + std::to_string(port);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  const int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
  if (rc != 0) {
    const std::string why = rc == EAI_SYSTEM ? reason(errno) : ::gai_strerror(rc);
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

  Fd sock(::socket(first.ai_family, first.ai_socktype | SOCK_CLOEXEC, first.ai_protocol));
  if (sock.get() < 0) return err("No se pudo conectar a " + where + ": " + reason(errno));
  if (const int e = connect_within(sock.get(), reinterpret_cast<const sockaddr*>(&addr), addr_len, kConnectTimeoutMs))
    return err("No se pudo conectar a " + where + ": " + reason(e));

  timeval tv{kSendTimeoutSec, 0};
  if (::setsockopt(sock.get(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) < 0)
    return err("No se pudo configurar el envio a " + where + ": " + reason(errno));

  size_t off = 0;
  while (off < data.size()) {
    const ssize_t n = ::send(sock.get(), data.data() + off, data.size() - off, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      // SO_SNDTIMEO expiry surfaces as EAGAIN; say what it means.
      const int e = (errno == EAGAIN || errno == EWOULDBLOCK) ? ETIMEDOUT : errno;
      return err("Error al imprimir en " + where + ": " + reason(e));
    }
    off += static_cast<size_t>(n);
  }
  return ok_status();
}

}  // namespace nuvra::transport::tcp

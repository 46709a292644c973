#include "transport/serial.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

namespace nuvra::transport::serial {

namespace detail {
int set_any_speed(int fd, uint32_t baud);
}

namespace {

constexpr int kTimeoutMs = 5000;

speed_t standard_speed(uint32_t baud) {
  switch (baud) {
    case 50: return B50; case 75: return B75; case 110: return B110; case 134: return B134;
    case 150: return B150; case 200: return B200; case 300: return B300; case 600: return B600;
    case 1200: return B1200; case 1800: return B1800; case 2400: return B2400; case 4800: return B4800;
    case 9600: return B9600; case 19200: return B19200; case 38400: return B38400;
    case 57600: return B57600; case 115200: return B115200; case 230400: return B230400;
    case 460800: return B460800; case 500000: return B500000; case 576000: return B576000;
    case 921600: return B921600; case 1000000: return B1000000; case 1152000: return B1152000;
    case 1500000: return B1500000; case 2000000: return B2000000; case 2500000: return B2500000;
    case 3000000: return B3000000; case 3500000: return B3500000; case 4000000: return B4000000;
    default: return B0;
  }
}

// Releases the exclusive hold and closes on every path.
class Port {
 public:
  explicit Port(int fd) : fd_(fd) {}
  ~Port() {
    if (fd_ < 0) return;
    if (exclusive_) ::ioctl(fd_, TIOCNXCL);
    ::close(fd_);  // also drops the flock
  }
  Port(const Port&) = delete;
  Port& operator=(const Port&) = delete;
  int get() const { return fd_; }
  void set_exclusive() { exclusive_ = true; }

 private:
  int fd_;
  bool exclusive_ = false;
};

// Opens and configures the line; 0 or the errno value.
int configure(Port& port, uint32_t baud) {
  const int fd = port.get();
  // Other programs that honour advisory locks (and a second call of ours)
  // are turned away by flock; TIOCEXCL turns away any later plain open.
  if (::flock(fd, LOCK_EX | LOCK_NB) < 0) return errno == EWOULDBLOCK ? EBUSY : errno;
  if (::ioctl(fd, TIOCEXCL) < 0) return errno;
  port.set_exclusive();

  termios t{};
  if (::tcgetattr(fd, &t) < 0) return errno;
  // Raw 8N1 without flow control. HUPCL is left as found so that the DTR
  // line is neither dropped nor raised because of this call.
  const tcflag_t hupcl = t.c_cflag & HUPCL;
  ::cfmakeraw(&t);
  t.c_cflag &= ~(CSIZE | PARENB | CSTOPB | CRTSCTS | HUPCL);
  t.c_cflag |= CS8 | CLOCAL | CREAD | hupcl;
  t.c_iflag &= ~(IXON | IXOFF | IXANY);
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 0;
  const speed_t speed = standard_speed(baud);
  if (speed != B0) {
    if (::cfsetispeed(&t, speed) < 0 || ::cfsetospeed(&t, speed) < 0) return errno;
  }
  if (::tcsetattr(fd, TCSANOW, &t) < 0) return errno;
  if (speed == B0) return detail::set_any_speed(fd, baud);
  return 0;
}

// Writes everything; each wait for the port to accept bytes is bounded.
int write_all(int fd, std::span<const uint8_t> data) {
  size_t off = 0;
  while (off < data.size()) {
    const ssize_t n = ::write(fd, data.data() + off, data.size() - off);
    if (n > 0) {
      off += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return errno;
    pollfd p{fd, POLLOUT, 0};
    const int r = ::poll(&p, 1, kTimeoutMs);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return errno;
    if (r == 0) return ETIMEDOUT;
    if (p.revents & (POLLERR | POLLNVAL)) return EIO;
  }
  return 0;
}

// tcdrain has no time-out of its own: wait for the output queue to empty
// within the limit, then let tcdrain finish the last characters.
int drain(int fd) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kTimeoutMs);
  for (;;) {
    int queued = 0;
    if (::ioctl(fd, TIOCOUTQ, &queued) < 0) return errno;
    if (queued <= 0) break;
    if (std::chrono::steady_clock::now() >= deadline) return ETIMEDOUT;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  while (::tcdrain(fd) < 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

}  // namespace

Status send(const std::string& port, uint32_t baud, std::span<const uint8_t> data) {
  const std::string open_failed = "No se pudo abrir el puerto " + port + " a " + std::to_string(baud) + " baudios: ";
  // Speed 0 means "hang up" to a terminal: it would drop DTR.
  if (baud == 0) return err(open_failed + os_reason(EINVAL));
  if (has_nul(port)) return err(open_failed + std::string(kNulInName));
  Port p(::open(port.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (p.get() < 0) return err(open_failed + os_reason(errno));
  if (!::isatty(p.get())) return err(open_failed + os_reason(ENOTTY));
  if (const int e = configure(p, baud)) return err(open_failed + os_reason(e));
  if (const int e = write_all(p.get(), data)) return err("Error al imprimir en " + port + ": " + os_reason(e));
  if (const int e = drain(p.get())) return err("Error al enviar datos a " + port + ": " + os_reason(e));
  return ok_status();
}

}  // namespace nuvra::transport::serial

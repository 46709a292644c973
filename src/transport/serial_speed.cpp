// Arbitrary line speeds need termios2 (BOTHER), whose kernel header cannot
// share a translation unit with <termios.h>.
#include <asm/termbits.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <cstdint>

namespace nuvra::transport::serial::detail {

int set_any_speed(int fd, uint32_t baud) {
  struct termios2 t;
  if (::ioctl(fd, TCGETS2, &t) < 0) return errno;
  t.c_cflag &= ~CBAUD;
  t.c_cflag |= BOTHER;
  t.c_cflag &= ~(CBAUD << IBSHIFT);
  t.c_cflag |= BOTHER << IBSHIFT;
  t.c_ispeed = baud;
  t.c_ospeed = baud;
  if (::ioctl(fd, TCSETS2, &t) < 0) return errno;
  return 0;
}

}  // namespace nuvra::transport::serial::detail

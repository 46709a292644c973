/*
 * Turns an errno value of either sign into the system's message text.
 */
#include "common/result.h"

#include <cstring>

namespace nuvra {

std::string os_reason(int code) {
  char buf[256];
  return ::strerror_r(code < 0 ? -code : code, buf, sizeof buf);
}

}  // namespace nuvra

#include "platform/program.h"

#include <limits.h>
#include <stdlib.h>

namespace nuvra::platform {

const std::string& program_path() {
  static const std::string path = [] {
    char buf[PATH_MAX];
    if (realpath("/proc/self/exe", buf)) return std::string(buf);
    return std::string();
  }();
  return path;
}

}  // namespace nuvra::platform

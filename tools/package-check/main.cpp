// nuvra-package-check PACKAGE VERSION
//
// Checks a release package as every terminal will before installing it, with
// the installer's own code and bounds, so that the release tools cannot pack
// what terminals refuse. The trial unpack goes beside PACKAGE and is removed
// again. Exit status 0 when terminals accept the package, 1 with the reason on
// standard error when they refuse it, 2 when it cannot be read.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <span>
#include <string>

#include "updater/installer.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: nuvra-package-check PACKAGE VERSION\n";
    return 2;
  }
  const std::string path = argv[1];

  auto unreadable = [&](const char* why) {
    std::cerr << "nuvra-package-check: cannot read " << path << ": " << why << "\n";
    return 2;
  };
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return unreadable(std::strerror(errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0) return unreadable(std::strerror(errno));
  if (!S_ISREG(st.st_mode)) return unreadable("not a regular file");
  // Mapped, not read: a package past the download bound is judged by its size.
  const size_t size = static_cast<size_t>(st.st_size);
  const void* bytes = size ? ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0) : nullptr;
  ::close(fd);
  if (bytes == MAP_FAILED) return unreadable(std::strerror(errno));
  const nuvra::Status s = nuvra::updater::check_package(argv[2], {static_cast<const uint8_t*>(bytes), size},
                                                        std::filesystem::absolute(path).parent_path().string());
  if (!s.ok()) {
    std::cerr << "nuvra-package-check: terminals refuse " << path << ": " << s.error() << "\n";
    return 1;
  }
  return 0;
}

#include "updater/installer.h"

#include <archive.h>
#include <archive_entry.h>
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/program.h"
#include "updater/release.h"
#include "updater/test_hooks.h"

namespace nuvra::updater {

namespace {

std::mutex g_dir_mu;
std::string g_dir_override;

// Unpacked size allowed: a multiple of the package, never below a floor that
// any release of this program fits in. Each entry counts at least one block.
constexpr uint64_t kUnpackedPerPackageByte = 32;
constexpr uint64_t kUnpackedFloor = kMaxReleaseBytes;
constexpr uint64_t kBytesPerEntry = 4096;

std::string os_error(const std::string& what, int e) { return what + ": " + std::strerror(e); }

// Removes a tree without following links. A directory its owner may not
// read, write or search (left by a program that kept a package's modes) is
// opened up first. The walk keeps its own list, so no depth exhausts a stack.
void remove_tree(const std::string& root) {
  struct Pending {
    std::string path;
    bool listed = false;
  };
  std::vector<Pending> stack{{root}};
  while (!stack.empty()) {
    struct stat st {};
    const std::string path = stack.back().path;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      ::unlink(path.c_str());
      stack.pop_back();
      continue;
    }
    if (stack.back().listed) {
      ::rmdir(path.c_str());
      stack.pop_back();
      continue;
    }
    stack.back().listed = true;
    if ((st.st_mode & S_IRWXU) != S_IRWXU) ::chmod(path.c_str(), (st.st_mode & 07777) | S_IRWXU);
    DIR* d = ::opendir(path.c_str());
    if (!d) continue;
    while (const dirent* e = ::readdir(d)) {
      const std::string_view name = e->d_name;
      if (name != "." && name != "..") stack.push_back({path + "/" + e->d_name});
    }
    ::closedir(d);
  }
}

// A relative path with no ".." component.
bool relative_inside(std::string_view p) {
  if (p.empty() || p.front() == '/') return false;
  size_t start = 0;
  while (start <= p.size()) {
    const size_t slash = p.find('/', start);
    const std::string_view part = p.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (part == "..") return false;
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return true;
}

const char* type_name(mode_t type) {
  switch (type) {
    case AE_IFLNK: return "a symbolic link";
    case AE_IFIFO: return "a named pipe";
    case AE_IFCHR: return "a character device";
    case AE_IFBLK: return "a block device";
    case AE_IFSOCK: return "a socket";
    default: return "an entry of unknown type";
  }
}

// One install at a time across processes: an exclusive lock on a file beside
// the installed directory, held until the install ends (or its process dies).
class InstallLock {
 public:
  static Result<InstallLock> take(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) return err(os_error("could not open the install lock " + path, errno));
    while (::flock(fd, LOCK_EX) != 0) {
      if (errno == EINTR) continue;
      const int e = errno;
      ::close(fd);
      return err(os_error("could not lock " + path, e));
    }
    return InstallLock(fd);
  }
  InstallLock(InstallLock&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  InstallLock& operator=(InstallLock&&) = delete;
  ~InstallLock() {
    if (fd_ >= 0) ::close(fd_);  // closing frees the lock
  }

 private:
  explicit InstallLock(int fd) : fd_(fd) {}
  int fd_;
};

// Unpacks directories and regular files only, without set-id, sticky or
// world-write bits, every directory open to its owner, and within `limit`
// bytes.
Status extract(std::span<const uint8_t> tar_gz, const std::string& dest, uint64_t limit) {
  archive* in = archive_read_new();
  archive_read_support_filter_gzip(in);
  archive_read_support_format_tar(in);
  archive* out = archive_write_disk_new();
  // Entry names are checked below and then placed under `dest` (an absolute
  // path), so libarchive's absolute-path guard cannot be used here.
  archive_write_disk_set_options(out, ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                                          ARCHIVE_EXTRACT_SECURE_SYMLINKS);
  archive_write_disk_set_standard_lookup(out);
  auto done = [&](Status s) {
    archive_read_free(in);
    archive_write_free(out);
    return s;
  };
  const std::string too_big = "the update package unpacks to more than " + std::to_string(limit >> 20) +
                              " MiB, which no release of this program needs";
  if (archive_read_open_memory(in, tar_gz.data(), tar_gz.size()) != ARCHIVE_OK)
    return done(err(std::string("the update package is not a gzip tarball: ") + archive_error_string(in)));
  archive_entry* entry = nullptr;
  bool paused = false;
  uint64_t unpacked = 0;
  for (;;) {
    int r = archive_read_next_header(in, &entry);
    if (r == ARCHIVE_EOF) break;
    if (r != ARCHIVE_OK) return done(err(std::string("the update package is damaged: ") + archive_error_string(in)));
    const char* name = archive_entry_pathname(entry);
    if (!name || !relative_inside(name))
      return done(err(std::string("the update package holds a path outside its directory: ") + (name ? name : "")));
    // Only what a release holds: anything else could hang the install (a
    // pipe), reach outside the tree (a link) or give rights (a device).
    const mode_t type = archive_entry_filetype(entry);
    if (archive_entry_hardlink(entry))
      return done(err(std::string("the update package holds a hard link, which no release holds: ") + name));
    if (type != AE_IFREG && type != AE_IFDIR)
      return done(err(std::string("the update package holds ") + type_name(type) + ", which no release holds: " + name));
    // A directory its owner cannot enter would leave the installed program
    // unusable, or a refused one that cannot be removed.
    archive_entry_set_perm(entry, (archive_entry_perm(entry) & 0775) | (type == AE_IFDIR ? S_IRWXU : 0));
    const int64_t declared = archive_entry_size_is_set(entry) ? archive_entry_size(entry) : 0;
    unpacked += kBytesPerEntry;
    if (declared < 0 || unpacked > limit || static_cast<uint64_t>(declared) > limit - unpacked)
      return done(err(too_big));
    const std::string path = dest + "/" + name;
    archive_entry_set_pathname(entry, path.c_str());
    if (archive_write_header(out, entry) != ARCHIVE_OK)
      return done(err(std::string("could not unpack the update: ") + archive_error_string(out)));
    const void* buf;
    size_t size;
    la_int64_t offset;
    uint64_t extent = 0;
    while ((r = archive_read_data_block(in, &buf, &size, &offset)) == ARCHIVE_OK) {
      // Sparse entries jump ahead: the file grows to the end of each block.
      extent = std::max<uint64_t>(extent, static_cast<uint64_t>(offset) + size);
      if (offset < 0 || extent > limit - unpacked) return done(err(too_big));
      if (archive_write_data_block(out, buf, size, offset) != ARCHIVE_OK)
        return done(err(std::string("could not unpack the update: ") + archive_error_string(out)));
    }
    if (r != ARCHIVE_EOF) return done(err(std::string("the update package is damaged: ") + archive_error_string(in)));
    unpacked += extent;
    if (archive_write_finish_entry(out) != ARCHIVE_OK)
      return done(err(std::string("could not unpack the update: ") + archive_error_string(out)));
    if (!paused && type == AE_IFREG) {
      paused = true;
      testing::pause_while_unpacking();
    }
  }
  return done(ok_status());
}

// Flushes every file of the tree so the swap never exposes half-written files.
void sync_tree(const std::string& dir) {
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(dir, ec); !ec && it != std::filesystem::end(it);
       it.increment(ec)) {
    std::error_code type_ec;
    if (!it->is_regular_file(type_ec) || it->is_symlink(type_ec)) continue;
    int fd = ::open(it->path().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
      ::fsync(fd);
      ::close(fd);
    }
  }
}

// The unpacked tree holds the marker and the program, a regular file its
// owner may run.
bool installable(const std::string& root) {
  struct stat marker {}, program {};
  return ::lstat((root + "/" + kInstallMarker).c_str(), &marker) == 0 && S_ISREG(marker.st_mode) &&
         ::lstat((root + "/" + kProgramRelPath).c_str(), &program) == 0 && S_ISREG(program.st_mode) &&
         (program.st_mode & S_IXUSR) != 0;
}

// Unpacks into a new directory named `stem` + six random characters, with
// every check of an install; the directory is gone again when one fails.
Result<std::string> unpack_beside(const std::string& stem, const std::string& version,
                                  std::span<const uint8_t> tar_gz) {
  std::string staging = stem + "XXXXXX";
  if (!mkdtemp(staging.data()))
    return err(os_error("could not prepare the update in " + std::filesystem::path(stem).parent_path().string(), errno));
  if (::chmod(staging.c_str(), 0755) != 0) {
    const int e = errno;
    remove_tree(staging);
    return err(os_error("could not prepare the update", e));
  }
  const uint64_t limit = std::max<uint64_t>(kUnpackedFloor, tar_gz.size() * kUnpackedPerPackageByte);
  if (Status s = extract(tar_gz, staging, limit); !s.ok()) {
    remove_tree(staging);
    return err(s.error());
  }
  if (!installable(staging)) {
    remove_tree(staging);
    return err("the update package for " + version + " does not hold an installable program (" + kProgramRelPath +
               " as an executable file, and " + kInstallMarker + ")");
  }
  return staging;
}

}  // namespace

Status check_package(const std::string& version, std::span<const uint8_t> tar_gz, const std::string& scratch_dir) {
  if (tar_gz.size() > kMaxReleaseBytes)
    return err("the update package is " + std::to_string(tar_gz.size()) + " bytes, more than the " +
               std::to_string(kMaxReleaseBytes >> 20) + " MiB that a terminal downloads");
  auto staged = unpack_beside(scratch_dir + "/.package-check-", version, tar_gz);
  if (!staged) return err(staged.error());
  remove_tree(staged.value());
  return ok_status();
}

std::string installed_dir() {
  {
    std::lock_guard lock(g_dir_mu);
    if (!g_dir_override.empty()) return g_dir_override;
  }
  const std::filesystem::path exe = platform::program_path();
  if (exe.empty()) return {};
  return exe.parent_path().parent_path().string();
}

namespace testing {
void set_installed_dir(std::string dir) {
  std::lock_guard lock(g_dir_mu);
  g_dir_override = std::move(dir);
}
}  // namespace testing

Status install_package(const std::string& version, std::span<const uint8_t> tar_gz) {
  namespace fs = std::filesystem;
  const std::string dir = installed_dir();
  std::error_code ec;
  if (dir.empty() || !fs::exists(fs::path(dir) / kInstallMarker, ec))
    return err("the running program was not installed from a release package (no " + std::string(kInstallMarker) +
               " in " + dir + "), so it cannot be replaced");
  const fs::path target(dir);
  const fs::path parent = target.parent_path();
  // Named once: "." + a temporary string draws a false -Wrestrict from GCC 12 at -O3.
  const std::string name = target.filename().string();
  const std::string stem = "." + name + ".update-";

  auto lock = InstallLock::take((parent / ("." + name + ".update.lock")).string());
  if (!lock) return err(lock.error());

  // Leftovers of an interrupted install: no install holds the lock, so none
  // of them is in use.
  for (auto it = fs::directory_iterator(parent, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
    if (it->path().filename().string().rfind(stem, 0) == 0) remove_tree(it->path().string());

  auto staged = unpack_beside((parent / stem).string(), version, tar_gz);
  if (!staged) return err(staged.error());
  const std::string& staging = staged.value();
  sync_tree(staging);
  if (::renameat2(AT_FDCWD, staging.c_str(), AT_FDCWD, dir.c_str(), RENAME_EXCHANGE) != 0) {
    const int e = errno;
    remove_tree(staging);
    return err(os_error("could not put the update in place of " + dir, e));
  }
  if (int fd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
  // The old version now lives at the staging name.
  remove_tree(staging);
  return ok_status();
}

}  // namespace nuvra::updater

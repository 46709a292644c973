#include "updater/installer.h"

#include <archive.h>
#include <archive_entry.h>
#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>

#include "platform/program.h"
#include "updater/test_hooks.h"

namespace nuvra::updater {

namespace {

std::mutex g_dir_mu;
std::string g_dir_override;

// One install at a time: each one clears the staging leftovers beside the
// installed directory, which would otherwise include another install's tree.
std::mutex g_install_mu;

std::string os_error(const std::string& what, int e) { return what + ": " + std::strerror(e); }

int remove_entry(const char* path, const struct stat*, int, struct FTW*) { return ::remove(path); }

void remove_tree(const std::string& path) { nftw(path.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS); }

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

Status extract(std::span<const uint8_t> tar_gz, const std::string& dest) {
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
  if (archive_read_open_memory(in, tar_gz.data(), tar_gz.size()) != ARCHIVE_OK)
    return done(err(std::string("the update package is not a gzip tarball: ") + archive_error_string(in)));
  archive_entry* entry = nullptr;
  bool paused = false;
  for (;;) {
    int r = archive_read_next_header(in, &entry);
    if (r == ARCHIVE_EOF) break;
    if (r != ARCHIVE_OK) return done(err(std::string("the update package is damaged: ") + archive_error_string(in)));
    const char* name = archive_entry_pathname(entry);
    if (!name || !relative_inside(name))
      return done(err(std::string("the update package holds a path outside its directory: ") + (name ? name : "")));
    const std::string path = dest + "/" + name;
    archive_entry_set_pathname(entry, path.c_str());
    if (const char* hl = archive_entry_hardlink(entry)) {
      if (!relative_inside(hl))
        return done(err(std::string("the update package holds a link outside its directory: ") + hl));
      const std::string target = dest + "/" + hl;
      archive_entry_set_hardlink(entry, target.c_str());
    }
    if (archive_write_header(out, entry) != ARCHIVE_OK)
      return done(err(std::string("could not unpack the update: ") + archive_error_string(out)));
    const void* buf;
    size_t size;
    la_int64_t offset;
    while ((r = archive_read_data_block(in, &buf, &size, &offset)) == ARCHIVE_OK) {
      if (archive_write_data_block(out, buf, size, offset) != ARCHIVE_OK)
        return done(err(std::string("could not unpack the update: ") + archive_error_string(out)));
    }
    if (r != ARCHIVE_EOF) return done(err(std::string("the update package is damaged: ") + archive_error_string(in)));
    if (archive_write_finish_entry(out) != ARCHIVE_OK)
      return done(err(std::string("could not unpack the update: ") + archive_error_string(out)));
    if (!paused && archive_entry_filetype(entry) == AE_IFREG) {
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
    int fd = ::open(it->path().c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
      ::fsync(fd);
      ::close(fd);
    }
  }
}

}  // namespace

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
  std::lock_guard one_at_a_time(g_install_mu);
  const std::string dir = installed_dir();
  std::error_code ec;
  if (dir.empty() || !fs::exists(fs::path(dir) / kInstallMarker, ec))
    return err("the running program was not installed from a release package (no " + std::string(kInstallMarker) +
               " in " + dir + "), so it cannot be replaced");
  const fs::path target(dir);
  const fs::path parent = target.parent_path();
  const std::string stem = "." + target.filename().string() + ".update-";

  // Leftovers of an interrupted install are never in use: drop them.
  for (const auto& e : fs::directory_iterator(parent, ec))
    if (e.path().filename().string().rfind(stem, 0) == 0) remove_tree(e.path().string());

  std::string staging = (parent / (stem + "XXXXXX")).string();
  if (!mkdtemp(staging.data())) return err(os_error("could not prepare the update in " + parent.string(), errno));
  if (::chmod(staging.c_str(), 0755) != 0) {
    const int e = errno;
    remove_tree(staging);
    return err(os_error("could not prepare the update", e));
  }
  if (Status s = extract(tar_gz, staging); !s.ok()) {
    remove_tree(staging);
    return s;
  }
  const fs::path program = fs::path(staging) / kProgramRelPath;
  if (!fs::exists(fs::path(staging) / kInstallMarker, ec) || ::access(program.c_str(), X_OK) != 0) {
    remove_tree(staging);
    return err("the update package for " + version + " does not hold an installable program");
  }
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

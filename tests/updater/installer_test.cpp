// The installer against hostile packages (entries of every type, set-id and
// world-write bits, directories closed to their owner, sizes far beyond the
// package) and against another process installing at the same moment.
#include <gtest/gtest.h>

#include <archive.h>
#include <archive_entry.h>
#include <grp.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <thread>

#include "support/test_support.h"
#include "updater/installer.h"

using namespace nuvra;
using namespace nuvra::updater;
namespace fs = std::filesystem;

namespace {

struct Entry {
  std::string path;
  mode_t type = AE_IFREG;
  mode_t perm = 0644;
  std::string content;
  int64_t declared_size = -1;  // >= 0: the header's size, zeros written
  std::string link;            // symbolic or hard link target
  bool hardlink = false;
};

// A gzip tarball written by libarchive, so that any entry type can be made
// without privileges.
std::vector<uint8_t> tar_gz(const std::vector<Entry>& entries) {
  std::vector<uint8_t> out;
  archive* a = archive_write_new();
  archive_write_add_filter_gzip(a);
  archive_write_set_filter_option(a, "gzip", "compression-level", "1");
  archive_write_set_format_pax_restricted(a);
  archive_write_set_bytes_in_last_block(a, 1);
  archive_write_open(
      a, &out, nullptr,
      [](archive*, void* user, const void* buf, size_t n) -> la_ssize_t {
        auto* v = static_cast<std::vector<uint8_t>*>(user);
        v->insert(v->end(), static_cast<const uint8_t*>(buf), static_cast<const uint8_t*>(buf) + n);
        return static_cast<la_ssize_t>(n);
      },
      nullptr);
  for (const auto& e : entries) {
    archive_entry* en = archive_entry_new();
    archive_entry_set_pathname(en, e.path.c_str());
    archive_entry_set_filetype(en, e.type);
    archive_entry_set_perm(en, e.perm);
    if (e.type == AE_IFCHR || e.type == AE_IFBLK) archive_entry_set_rdev(en, makedev(1, 3));
    if (e.hardlink) archive_entry_set_hardlink(en, e.link.c_str());
    else if (!e.link.empty()) archive_entry_set_symlink(en, e.link.c_str());
    const int64_t size = e.type != AE_IFREG || e.hardlink ? 0
                         : e.declared_size >= 0       ? e.declared_size
                                                      : static_cast<int64_t>(e.content.size());
    archive_entry_set_size(en, size);
    EXPECT_EQ(archive_write_header(a, en), ARCHIVE_OK) << archive_error_string(a);
    if (e.declared_size >= 0) {
      const std::string zeros(1 << 20, '\0');
      for (int64_t left = size; left > 0; left -= static_cast<int64_t>(zeros.size()))
        archive_write_data(a, zeros.data(), std::min<int64_t>(left, zeros.size()));
    } else if (!e.content.empty()) {
      archive_write_data(a, e.content.data(), e.content.size());
    }
    archive_entry_free(en);
  }
  archive_write_close(a);
  archive_write_free(a);
  return out;
}

std::vector<Entry> release(const std::string& version) {
  return {{"bin", AE_IFDIR, 0755},
          {"bin/nuvra-pos-terminal", AE_IFREG, 0755, "#!/bin/sh\necho " + version + "\n"},
          {kInstallMarker, AE_IFREG, 0644, version + "\n"}};
}

// Every file of a tree with its contents ("/" after a directory).
std::map<std::string, std::string> snapshot(const std::string& root) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    const std::string rel = fs::relative(e.path(), root).string();
    out[e.is_directory() ? rel + "/" : rel] = e.is_regular_file() ? test::read_file(e.path().string()) : "";
  }
  return out;
}

mode_t mode_of(const std::string& path) {
  struct stat s {};
  EXPECT_EQ(::lstat(path.c_str(), &s), 0) << path;
  return s.st_mode & 07777;
}

class Installer : public ::testing::Test {
 protected:
  void SetUp() override {
    installed = dir.file("app");
    fs::create_directories(installed + "/bin");
    test::write_file(installed + "/bin/nuvra-pos-terminal", "#!/bin/sh\necho 0.3.4\n");
    ::chmod((installed + "/bin/nuvra-pos-terminal").c_str(), 0755);
    test::write_file(installed + "/" + kInstallMarker, "0.3.4\n");
    set_installed_dir(installed);
  }
  void TearDown() override { set_installed_dir(""); }
  static void set_installed_dir(const std::string& d) { updater::testing::set_installed_dir(d); }

  // Runs the install on a thread of its own: a package that hangs it fails
  // the test instead of hanging it.
  Status install(const std::vector<uint8_t>& pkg, const std::string& version = "0.4.0") {
    auto task = std::make_shared<std::packaged_task<Status()>>([pkg, version] { return install_package(version, pkg); });
    auto result = task->get_future();
    std::thread([task] { (*task)(); }).detach();
    if (result.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
      ADD_FAILURE() << "the install hangs";
      std::_Exit(1);  // the hung thread would keep the test from ending
    }
    return result.get();
  }

  std::vector<std::string> leftovers() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir.path()))
      if (e.path().filename().string().rfind(".app.update-", 0) == 0) out.push_back(e.path().string());
    return out;
  }

  // No install holds the lock beside the installed directory.
  bool lock_is_free() const {
    const int fd = ::open(dir.file(".app.update.lock").c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return false;
    const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    ::close(fd);
    return free;
  }

  test::TempDir dir;
  std::string installed;
};

}  // namespace

TEST_F(Installer, RefusesEntriesThatNoReleaseHoldsAndKeepsTheOldDirectory) {
  auto with = [](std::vector<Entry> extra, bool program = true) {
    std::vector<Entry> e = release("0.4.0");
    if (!program) e.erase(e.begin() + 1);
    e.insert(e.end(), extra.begin(), extra.end());
    return e;
  };
  struct Case {
    const char* what;
    std::vector<Entry> entries;
    std::string text_part;
  };
  const Case cases[] = {
      {"named pipe", with({{"share", AE_IFDIR, 0755}, {"share/pipe", AE_IFIFO, 0644}}), "a named pipe"},
      {"character device", with({{"null", AE_IFCHR, 0666}}), "a character device"},
      {"block device", with({{"disk", AE_IFBLK, 0660}}), "a block device"},
      {"program a symbolic link to /bin/sh",
       with({{"bin/nuvra-pos-terminal", AE_IFLNK, 0777, "", -1, "/bin/sh"}}, false), "a symbolic link"},
      {"symbolic link inside the tree", with({{"share-link", AE_IFLNK, 0777, "", -1, "bin"}}), "a symbolic link"},
      {"hard link", with({{"copy", AE_IFREG, 0755, "", -1, "bin/nuvra-pos-terminal", true}}), "a hard link"},
      {"program a directory", with({{"bin/nuvra-pos-terminal", AE_IFDIR, 0755}}, false),
       "does not hold an installable program"},
      {"program not executable", with({{"bin/nuvra-pos-terminal", AE_IFREG, 0644, "#!/bin/sh\n"}}, false),
       "does not hold an installable program"},
      {"no marker", {release("0.4.0")[0], release("0.4.0")[1]}, "does not hold an installable program"},
      {"a file of 1 GiB", with({{"big", AE_IFREG, 0644, "", int64_t{1} << 30}}), "unpacks to more than 256 MiB"},
  };
  const auto before = snapshot(installed);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto pkg = tar_gz(c.entries);
    if (std::string(c.what) == "a file of 1 GiB") {
      EXPECT_LT(pkg.size(), 8u << 20);  // a small package
    }
    const Status s = install(pkg);
    ASSERT_FALSE(s.ok());
    EXPECT_NE(s.error().find(c.text_part), std::string::npos) << s.error();
    EXPECT_EQ(snapshot(installed), before);
    EXPECT_TRUE(leftovers().empty());
    EXPECT_TRUE(lock_is_free());
    EXPECT_FALSE(fs::exists("/bin/nuvra-pos-terminal"));
  }
  // The next install goes through.
  const Status s = install(tar_gz(release("0.4.0")));
  ASSERT_TRUE(s.ok()) << s.error();
  EXPECT_EQ(test::read_file(installed + "/" + kInstallMarker), "0.4.0\n");
  EXPECT_TRUE(lock_is_free());
}

TEST_F(Installer, DropsSetIdStickyAndWorldWriteBits) {
  auto entries = release("0.4.0");
  entries[0].perm = 02777;  // bin: setgid, world-writable
  entries[1].perm = 04777;  // the program: setuid, world-writable
  entries.push_back({"share", AE_IFDIR, 01777});
  entries.push_back({"share/data", AE_IFREG, 06666, "x"});
  const Status s = install(tar_gz(entries));
  ASSERT_TRUE(s.ok()) << s.error();
  EXPECT_EQ(mode_of(installed + "/bin"), 0775u);
  EXPECT_EQ(mode_of(installed + "/bin/nuvra-pos-terminal"), 0775u);
  EXPECT_EQ(mode_of(installed + "/share"), 0775u);
  EXPECT_EQ(mode_of(installed + "/share/data"), 0664u);
}

// Two processes install the same release at overlapping moments: one waits
// for the other, both end with the whole release in place, and the installed
// directory never lacks its program.
TEST_F(Installer, TwoProcessesInstallingAtOnceEachLeaveTheWholeRelease) {
  auto entries = release("0.4.0");
  entries.push_back({"share", AE_IFDIR, 0755});
  for (int i = 0; i < 200; ++i) entries.push_back({"share/f" + std::to_string(i), AE_IFREG, 0644, std::string(3000, 'n')});
  const auto pkg = tar_gz(entries);
  // Each install pauses after its first file, so the second starts while the
  // first is unpacking.
  ::setenv("NUVRA_TEST_INSTALL_PAUSE_MS", "1500", 1);
  auto start = [&] {
    const pid_t pid = fork();
    if (pid == 0) {
      const Status s = install_package("0.4.0", pkg);
      if (!s.ok()) std::fprintf(stderr, "install failed: %s\n", s.error().c_str());
      std::fflush(nullptr);
      std::_Exit(s.ok() ? 0 : 1);
    }
    return pid;
  };
  std::atomic<bool> done{false};
  std::atomic<int> missing{0};
  std::thread watcher([&] {
    const std::string program = installed + "/bin/nuvra-pos-terminal";
    while (!done)
      if (::access(program.c_str(), X_OK) != 0) ++missing;
  });
  const pid_t first = start();
  // The second starts once the first is unpacking (its staging tree is
  // there, so it holds the lock), however long the first took to get there.
  auto running = [](pid_t pid) {
    siginfo_t info{};
    return ::waitid(P_PID, pid, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0;
  };
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (leftovers().empty() && running(first) && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const pid_t second = start();
  int status_first = -1, status_second = -1;
  ::waitpid(first, &status_first, 0);
  ::waitpid(second, &status_second, 0);
  done = true;
  watcher.join();
  ::unsetenv("NUVRA_TEST_INSTALL_PAUSE_MS");
  EXPECT_TRUE(WIFEXITED(status_first) && WEXITSTATUS(status_first) == 0);
  EXPECT_TRUE(WIFEXITED(status_second) && WEXITSTATUS(status_second) == 0);
  EXPECT_EQ(missing, 0);
  const auto tree = snapshot(installed);
  EXPECT_EQ(tree.size(), 1u + 1u + 1u + 1u + 200u);  // bin/, program, marker, share/, files
  for (int i = 0; i < 200; ++i) EXPECT_EQ(tree.at("share/f" + std::to_string(i)), std::string(3000, 'n'));
  EXPECT_EQ(tree.at("nuvra-pos-terminal.install"), "0.4.0\n");
  EXPECT_TRUE(leftovers().empty());
  EXPECT_TRUE(lock_is_free());
}

namespace {

// A program installed at DIR/app, as the fixture's, for another user.
std::string make_installed(const std::string& dir) {
  const std::string app = dir + "/app";
  fs::create_directories(app + "/bin");
  test::write_file(app + "/bin/nuvra-pos-terminal", "#!/bin/sh\necho 0.3.4\n");
  ::chmod((app + "/bin/nuvra-pos-terminal").c_str(), 0755);
  test::write_file(app + "/" + kInstallMarker, "0.3.4\n");
  return app;
}

// Runs `check` in a child process as the user nobody, with `dir` (and all
// beneath it) given to that user and its parent open to search; answers what
// `check` found wrong, or why the child could not run it.
std::string as_nobody(const std::string& dir, const std::function<std::string()>& check) {
  const passwd* pw = ::getpwnam("nobody");
  if (!pw) return "no user nobody";
  const uid_t uid = pw->pw_uid;
  const gid_t gid = pw->pw_gid;
  for (const auto& e : fs::recursive_directory_iterator(dir)) ::lchown(e.path().c_str(), uid, gid);
  ::lchown(dir.c_str(), uid, gid);
  ::chmod(fs::path(dir).parent_path().c_str(), 0711);
  int fds[2];
  if (::pipe(fds) != 0) return "pipe failed";
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    std::string problem;
    if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0 || ::geteuid() == 0) {
      problem = "could not become nobody";
    } else {
      try {
        problem = check();
      } catch (const std::exception& e) {
        problem = std::string("failed as nobody: ") + e.what();
      }
    }
    (void)!::write(fds[1], problem.data(), problem.size());
    std::_Exit(0);
  }
  ::close(fds[1]);
  std::string problem;
  char buf[4096];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) problem.append(buf, static_cast<size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status)) return "the child as nobody did not end normally";
  return problem;
}

// A release whose every directory, "./" included, is closed or half closed
// to its owner.
std::vector<Entry> closed_release(std::vector<Entry> extra = {}) {
  std::vector<Entry> e = {{"./", AE_IFDIR, 0000},
                          {"bin", AE_IFDIR, 0000},
                          {"bin/nuvra-pos-terminal", AE_IFREG, 0755, "#!/bin/sh\necho 0.4.0\n"},
                          {kInstallMarker, AE_IFREG, 0644, "0.4.0\n"},
                          {"share", AE_IFDIR, 0500},
                          {"share/doc", AE_IFDIR, 0070},
                          {"share/doc/notes", AE_IFREG, 0644, "notas"}};
  e.insert(e.end(), extra.begin(), extra.end());
  return e;
}

// Staging trees and the lock beside `app`, other than the lock.
std::vector<std::string> update_leftovers(const std::string& app) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(fs::path(app).parent_path()))
    if (e.path().filename().string().rfind(".app.update-", 0) == 0) out.push_back(e.path().string());
  return out;
}

// Installs the closed release at `app`; answers what is wrong afterwards.
std::string install_closed_release(const std::string& app) {
  updater::testing::set_installed_dir(app);
  const Status s = install_package("0.4.0", tar_gz(closed_release()));
  if (!s.ok()) return "refused: " + s.error();
  std::string problems;
  // Each directory open to its owner; the bits the package gave kept, but
  // world-write.
  const std::pair<std::string, mode_t> dirs[] = {{"", 0700}, {"/bin", 0700}, {"/share", 0700}, {"/share/doc", 0770}};
  for (const auto& [rel, mode] : dirs) {
    struct stat st {};
    if (::lstat((app + rel).c_str(), &st) != 0 || (st.st_mode & 07777) != mode)
      problems += "mode of app" + rel + " is " + std::to_string(st.st_mode & 07777) + "; ";
  }
  if (::access((app + "/" + kProgramRelPath).c_str(), X_OK) != 0) problems += "the program cannot be run; ";
  if (test::read_file(app + "/share/doc/notes") != "notas") problems += "share/doc/notes unreadable; ";
  if (test::read_file(app + "/" + kInstallMarker) != "0.4.0\n") problems += "not installed; ";
  if (!update_leftovers(app).empty()) problems += "leftovers beside the installed directory; ";
  return problems;
}

// Refused packages whose directories are closed, and an older leftover with
// closed directories: nothing remains beside the installed directory, which
// still holds the old release.
std::string refuse_closed_packages(const std::string& app) {
  updater::testing::set_installed_dir(app);
  std::string problems;
  // An earlier program that kept a package's modes left this behind.
  const std::string old = fs::path(app).parent_path().string() + "/.app.update-Ab12Cd";
  fs::create_directories(old + "/bin/deep");
  test::write_file(old + "/bin/deep/f", "x");
  ::chmod((old + "/bin/deep").c_str(), 0000);
  ::chmod((old + "/bin").c_str(), 0100);
  ::chmod(old.c_str(), 0000);
  struct Case {
    const char* what;
    std::vector<Entry> entries;
  };
  std::vector<Entry> no_marker = closed_release();
  no_marker.erase(no_marker.begin() + 3);
  const Case cases[] = {
      {"a named pipe in a closed directory", closed_release({{"bin/pipe", AE_IFIFO, 0644}})},
      {"no marker, every directory closed", no_marker},
      {"a file past the size limit in a closed directory",
       closed_release({{"share/doc/big", AE_IFREG, 0644, "", int64_t{300} << 20}})},
  };
  for (const auto& c : cases) {
    const Status s = install_package("0.4.0", tar_gz(c.entries));
    if (s.ok()) problems += std::string(c.what) + ": installed; ";
    for (const auto& left : update_leftovers(app)) problems += std::string(c.what) + ": left " + left + "; ";
    if (test::read_file(app + "/" + kInstallMarker) != "0.3.4\n") problems += std::string(c.what) + ": old release gone; ";
  }
  return problems;
}

}  // namespace

// A package whose directories are closed to their owner installs with every
// directory open to its owner, for the user who installs: root here, and
// nobody (or the user running the tests when that is not root).
TEST_F(Installer, ClosedDirectoriesInstallOpenToTheirOwner) {
  EXPECT_EQ(install_closed_release(installed), "");
  if (::geteuid() == 0) {
    const std::string own = dir.file("nobody");
    const std::string app = make_installed(own);
    EXPECT_EQ(as_nobody(own, [&] { return install_closed_release(app); }), "");
  }
}

TEST_F(Installer, ARefusedInstallLeavesNothingEvenWhenItsDirectoriesAreClosed) {
  EXPECT_EQ(refuse_closed_packages(installed), "");
  EXPECT_TRUE(lock_is_free());
  if (::geteuid() == 0) {
    const std::string own = dir.file("nobody");
    const std::string app = make_installed(own);
    EXPECT_EQ(as_nobody(own, [&] { return refuse_closed_packages(app); }), "");
  }
}

#include "printer/document/cups.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "common/unicode.h"

extern char** environ;

namespace nuvra::printer::document::cups {

namespace {

std::string os_error(int e) { return std::strerror(e); }

struct ToolRun {
  int status = 0;
  std::string err_output;
};

// Runs the tool with stdin from /dev/null, stdout dropped and stderr
// collected; the environment is ours with LC_ALL=C. Errno on failure.
Result<ToolRun> run_tool(const char* path, const std::vector<std::string>& args) {
  std::vector<std::string> env_store;
  for (char** e = environ; *e; ++e)
    if (std::strncmp(*e, "LC_ALL=", 7) != 0) env_store.emplace_back(*e);
  env_store.emplace_back("LC_ALL=C");
  std::vector<char*> envp;
  for (auto& s : env_store) envp.push_back(s.data());
  envp.push_back(nullptr);

  std::vector<std::string> argv_store{path};
  argv_store.insert(argv_store.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& s : argv_store) argv.push_back(s.data());
  argv.push_back(nullptr);

  int err_pipe[2];
  if (pipe2(err_pipe, O_CLOEXEC) != 0) return err(os_error(errno));
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, err_pipe[1], 2);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, path, &fa, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  close(err_pipe[1]);
  if (rc != 0) {
    close(err_pipe[0]);
    return err(os_error(rc));
  }
  ToolRun run;
  char buf[4096];
  for (;;) {
    const ssize_t n = read(err_pipe[0], buf, sizeof buf);
    if (n > 0) { run.err_output.append(buf, static_cast<size_t>(n)); continue; }
    if (n < 0 && errno == EINTR) continue;
    break;
  }
  close(err_pipe[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return err(os_error(errno));
  }
  run.status = status;
  return run;
}

// Creates the file exclusively and writes every byte; errno on failure.
int write_new_file(const std::filesystem::path& file, const std::vector<uint8_t>& data) {
  const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return errno;
  size_t off = 0;
  int e = 0;
  while (off < data.size()) {
    const ssize_t n = write(fd, data.data() + off, data.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      e = errno;
      break;
    }
    off += static_cast<size_t>(n);
  }
  if (close(fd) != 0 && e == 0) e = errno;
  if (e != 0) unlink(file.c_str());
  return e;
}

}  // namespace

std::filesystem::path job_file_name() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const long long nanos = std::max<long long>(0, std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count());
  return "nuvra-documento-" + std::to_string(getpid()) + "-" + std::to_string(nanos) + ".pdf";
}

Status send(const Document& doc) {
  std::error_code ec;
  const auto dir = std::filesystem::temp_directory_path(ec);
  if (ec) return err("No se pudo preparar el documento: " + ec.message());
  return send_via(doc, dir / job_file_name());
}

Status send_via(const Document& doc, const std::filesystem::path& file) {
  // A fresh file only: a name planted in the shared directory (a file or a
  // symbolic link) makes the job fail instead of being written through.
  if (const int e = write_new_file(file, doc.pdf); e != 0)
    return err("No se pudo preparar el documento: " + os_error(e));
  auto run = run_tool("/usr/bin/lp", {"-d", doc.queue, "-n", std::to_string(doc.copies), "-t", doc.title, file.string()});
  // lp has taken the content when it exits.
  unlink(file.c_str());
  if (!run) return err("No se pudo mandar el documento a " + doc.queue + ": " + run.error());
  if (run->status != 0) {
    const std::string reason{unicode::trim_white_space(unicode::lossy_utf8(run->err_output))};
    if (reason.empty()) return err("La impresora " + doc.queue + " no aceptó el documento");
    return err("La impresora " + doc.queue + " no aceptó el documento: " + reason);
  }
  return ok_status();
}

}  // namespace nuvra::printer::document::cups

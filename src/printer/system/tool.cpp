/*
 * Starts a program with posix_spawn and wires its standard streams to pipes or the null device.
 * One poll loop writes the input while reading standard output and error, and the process is then
 * waited for. Pipe owns descriptor pairs and closes them on every return. environment and pointers
 * build the envp and argv arrays. SigpipeGuard turns a broken input pipe into an EPIPE write
 * error, and reap_later collects a child that is abandoned after a failed write. ToolRun records
 * the failing stage with its errno, or the wait status and the collected bytes.
 */
#include "printer/system/tool.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <thread>

#include "common/unicode.h"

// The calling process's environment, copied into the child's environment with the spec's variables
// replacing or added to it.
extern char** environ;

namespace nuvra::printer::system {

namespace {

struct Pipe {
  int r = -1, w = -1;
  ~Pipe() { close_both(); }
  bool open() {
    int fds[2];
    // O_CLOEXEC keeps these ends out of the child except where the spawn's dup2 actions place them
    // on descriptors 0 to 2, which dup2 leaves open across exec.
    if (::pipe2(fds, O_CLOEXEC) < 0) return false;
    r = fds[0];
    w = fds[1];
    return true;
  }
  // The descriptor is reset to -1, so closing it twice does nothing and the poll loop treats that
  // stream as finished.
  static void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  void close_both() {
    close_fd(r);
    close_fd(w);
  }
};

std::vector<std::string> environment(const ToolSpec& spec) {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    bool replaced = false;
    for (const auto& [k, v] : spec.env)
      if (entry.size() > k.size() && entry.compare(0, k.size(), k) == 0 && entry[k.size()] == '=') replaced = true;
    if (!replaced) env.emplace_back(entry);
  }
  // Replacements are appended in spec order, after every inherited entry that was kept.
  for (const auto& [k, v] : spec.env) env.push_back(k + "=" + v);
  return env;
}

// The pointers point into the strings of v, so v must outlive the array and stay unchanged while
// it is used. The final null pointer ends the list, as exec requires.
std::vector<char*> pointers(std::vector<std::string>& v) {
  std::vector<char*> p;
  p.reserve(v.size() + 1);
  for (auto& s : v) p.push_back(s.data());
  p.push_back(nullptr);
  return p;
}

// A write to a pipe whose reader has gone raises SIGPIPE; keep it pending
// for this thread only and consume it, so the write just fails with EPIPE.
class SigpipeGuard {
 public:
  SigpipeGuard() {
    sigset_t pipe_set;
    sigemptyset(&pipe_set);
    sigaddset(&pipe_set, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    // Records whether a SIGPIPE was already pending before the writes, so the destructor never
    // swallows a signal that belongs to someone else.
    was_pending_ = sigismember(&pending, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_set, &old_);
  }
  ~SigpipeGuard() {
    if (!was_pending_) {
      sigset_t pipe_set;
      sigemptyset(&pipe_set);
      sigaddset(&pipe_set, SIGPIPE);
      timespec zero{0, 0};
      // A zero timeout consumes each SIGPIPE left pending by the writes without waiting. Otherwise
      // it would be delivered as soon as the old mask is restored.
      while (sigtimedwait(&pipe_set, nullptr, &zero) > 0) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }

 private:
  sigset_t old_;
  bool was_pending_ = false;
};

// Collects the exit of a child that the caller no longer waits for, so that
// it leaves no zombie behind however long it lingers.
void reap_later(pid_t pid) {
  auto reap = [pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  };
  int status = 0;
  // A nonzero result means the child was just collected, or that waitpid failed; either way
  // nothing is left to wait for.
  if (::waitpid(pid, &status, WNOHANG) != 0) return;  // gone already
  try {
    std::thread(reap).detach();
  } catch (const std::system_error&) {
    // Thread creation throws std::system_error when it fails. The wait then happens on this
    // thread, blocking it until the child exits.
    reap();  // no thread to spare: wait here rather than leave a zombie
  }
}

}  // namespace

// For example, queue "Front", job "ticket" and standard error " lp: error\n" give "La impresora
// Front no aceptó el ticket: lp: error". Empty or all-blank standard error leaves just the head.
std::string refusal(const std::string& queue, std::string_view job, const std::string& tool_stderr) {
  const std::string head = "La impresora " + queue + " no aceptó el " + std::string(job);
  const std::string text = unicode::lossy_utf8(tool_stderr);
  const std::string_view why = unicode::trim_white_space(text);
  return why.empty() ? head : head + ": " + std::string(why);
}

ToolRun run_tool(const ToolSpec& spec, std::span<const uint8_t> input) {
  ToolRun run;
  Pipe in, out, errp;
  // Standard error is always captured; the other two pipes open only when the spec asks for them.
  // errno comes from the pipe2 that failed.
  if ((spec.feed_stdin && !in.open()) || (spec.capture_stdout && !out.open()) || !errp.open()) {
    run.stage = ToolRun::Stage::kStart;
    run.error = errno;
    return run;
  }

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (spec.feed_stdin) posix_spawn_file_actions_adddup2(&fa, in.r, 0);
  else posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  if (spec.capture_stdout) posix_spawn_file_actions_adddup2(&fa, out.w, 1);
  else posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, errp.w, 2);

  std::vector<std::string> argv_s;
  argv_s.push_back(spec.path);
  argv_s.insert(argv_s.end(), spec.args.begin(), spec.args.end());
  auto env_s = environment(spec);
  auto argv = pointers(argv_s);
  auto envp = pointers(env_s);

  pid_t pid = -1;
  // posix_spawn returns its error code instead of setting errno, so rc is stored as the error. The
  // path is used as given, without any PATH search.
  const int rc = ::posix_spawn(&pid, spec.path.c_str(), &fa, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) {
    run.stage = ToolRun::Stage::kStart;
    run.error = rc;
    return run;
  }
  // The parent closes the child's ends. Otherwise it would still hold the write ends of the output
  // pipes and never see end of file on them, and a tool reading its input would never see end of
  // file either.
  Pipe::close_fd(in.r);
  Pipe::close_fd(out.w);
  Pipe::close_fd(errp.w);

  // Feed standard input while draining the output pipes, so a tool that
  // talks before it has read everything cannot block us.
  {
    SigpipeGuard guard;
    size_t off = 0;
    // A write only closes the pipe after a positive count, so empty input is closed here.
    // Otherwise the loop would keep polling a writable pipe with nothing to send.
    if (in.w >= 0 && input.empty()) Pipe::close_fd(in.w);
    // Non-blocking writes return a partial count when the pipe is full, so the loop can go on
    // draining the tool's output instead of stalling.
    if (in.w >= 0) ::fcntl(in.w, F_SETFL, ::fcntl(in.w, F_GETFL) | O_NONBLOCK);
    while (in.w >= 0 || out.r >= 0 || errp.r >= 0) {
      pollfd fds[3];
      int n = 0;
      int idx_in = -1, idx_out = -1, idx_err = -1;
      if (in.w >= 0) { idx_in = n; fds[n++] = {in.w, POLLOUT, 0}; }
      if (out.r >= 0) { idx_out = n; fds[n++] = {out.r, POLLIN, 0}; }
      if (errp.r >= 0) { idx_err = n; fds[n++] = {errp.r, POLLIN, 0}; }
      // No timeout. EINTR retries; any other poll error leaves the loop with the stage still kDone
      // and goes on to the wait.
      if (::poll(fds, n, -1) < 0) {
        if (errno == EINTR) continue;
        break;
      }
      // revents also reports POLLERR and POLLHUP. When the tool has closed its input, the write
      // then fails with EPIPE and the run stops at kWrite.
      if (idx_in >= 0 && fds[idx_in].revents) {
        const ssize_t w = ::write(in.w, input.data() + off, input.size() - off);
        if (w > 0) {
          off += static_cast<size_t>(w);
          // Closing after the last byte gives the tool end of file on its input.
          if (off == input.size()) Pipe::close_fd(in.w);
        } else if (w < 0 && errno != EAGAIN && errno != EINTR) {
          run.stage = ToolRun::Stage::kWrite;
          run.error = errno;
          break;
        }
      }
      auto drain = [](int idx, pollfd* f, int& fd, std::string& sink) {
        if (idx < 0 || !f[idx].revents) return;
        char buf[65536];
        const ssize_t r = ::read(fd, buf, sizeof buf);
        if (r > 0) sink.append(buf, static_cast<size_t>(r));
        else if (r == 0 || (errno != EAGAIN && errno != EINTR)) Pipe::close_fd(fd);
      };
      drain(idx_out, fds, out.r, run.out);
      drain(idx_err, fds, errp.r, run.err);
    }
  }

  if (run.stage == ToolRun::Stage::kWrite) {
    // The job has failed and ends now: a tool that closed its input may
    // linger, and waiting for it would hold the calling (main) thread.
    in.close_both();
    out.close_both();
    errp.close_both();
    reap_later(pid);
    return run;
  }

  int status = 0;
  pid_t w;
  // The wait is retried on EINTR. A failure is recorded only if no earlier stage failed, and
  // wait_status then stays 0, so callers must check the stage first.
  do w = ::waitpid(pid, &status, 0);
  while (w < 0 && errno == EINTR);
  if (w < 0 && run.stage == ToolRun::Stage::kDone) {
    run.stage = ToolRun::Stage::kWait;
    run.error = errno;
  }
  run.wait_status = status;
  return run;
}

}  // namespace nuvra::printer::system

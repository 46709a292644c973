#pragma once
// A private cupsd for tests: its own ServerRoot, spool and log under a fresh
// directory, listening only on a local socket. While it runs, CUPS_SERVER
// points this process (and every lp/lpstat it starts) at it.
#include <string>
#include <sys/types.h>

namespace nuvra::test {

class CupsDaemon {
 public:
  // Starts cupsd -f and waits until it answers; throws on failure.
  CupsDaemon();
  // Stops cupsd by its PID, restores CUPS_SERVER, removes the directory.
  ~CupsDaemon();
  CupsDaemon(const CupsDaemon&) = delete;
  CupsDaemon& operator=(const CupsDaemon&) = delete;

  const std::string& server() const { return socket_; }
  const std::string& dir() const { return dir_; }
  pid_t pid() const { return pid_; }

  // A raw queue (lpadmin -E -m raw) to the device URI, with an optional
  // description; throws with lpadmin's output on failure.
  void add_raw_queue(const std::string& name, const std::string& device_uri, const std::string& description = "");

  // The daemon's error log, for failure messages.
  std::string error_log() const;

 private:
  std::string dir_;
  std::string socket_;
  pid_t pid_ = -1;
  bool had_server_ = false;
  std::string old_server_;
};

}  // namespace nuvra::test

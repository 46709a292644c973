#pragma once
// Helpers for tests that need real peers: temporary directories, child
// processes, a loopback HTTPS server with a throw-away CA.
#include <sys/types.h>

#include <string>
#include <vector>

namespace nuvra::test {

// A fresh directory under $TMPDIR, removed with its contents on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Runs argv to completion; returns its exit status (-1 when it could not run).
int run(const std::vector<std::string>& argv, std::string* output = nullptr);

void write_file(const std::string& path, const std::string& content);
std::string read_file(const std::string& path);

std::string source_dir();  // the repository root

// Standard Base64 with padding.
std::string base64(const std::string& raw);

// A loopback HTTPS server whose routes are a JSON file, re-read per request.
class HttpsServer {
 public:
  HttpsServer();  // makes a CA and certificate, starts the server
  ~HttpsServer();
  int port() const { return port_; }
  std::string base() const;  // "https://localhost:PORT"
  std::string ca_file() const;
  // Replaces the routes: a JSON object as described in routes_https_server.py.
  void set_routes(const std::string& routes_json);
  std::string routes_file() const { return dir_.file("routes.json"); }
  // The requests seen so far, one JSON object per line.
  std::string request_log() const;

 private:
  TempDir dir_;
  pid_t pid_ = -1;
  int port_ = 0;
};

}  // namespace nuvra::test

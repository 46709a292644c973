#pragma once
// Helpers for tests that need real peers: temporary directories, child
// processes, a loopback HTTPS server with a throw-away CA.
#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace nuvra::test {

// A fresh directory under $TMPDIR, removed with its contents on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }
  // Writes a file under the directory, making its parent directories.
  void write(const std::string& name, const std::string& content) const;

 private:
  std::string path_;
};

void write_file(const std::string& path, const std::string& content);
std::string read_file(const std::string& path);

std::string source_dir();  // the repository root

// Standard Base64 with padding.
std::string base64(const std::string& raw);

// A loopback HTTPS server (support/https_server.py) with a throw-away CA
// (support/test_ca.sh), stopped by its process id with the object. It logs
// every request and answers from a routes file, from the /s/ scenarios the
// script lists, or from a directory of pages.
class HttpsServer {
 public:
  struct Options {
    // Names besides localhost and 127.0.0.1 that the certificate covers.
    std::vector<std::string> hosts;
    // A directory whose files are served (created if missing).
    std::string root;
    // Also run a CONNECT proxy that sends every tunnel to this server.
    bool proxy = false;
  };
  HttpsServer() : HttpsServer(Options{}) {}
  explicit HttpsServer(const Options& options);
  // Pages under `root` as https://`host`/..., reached through the proxy.
  HttpsServer(const std::string& host, const std::string& root)
      : HttpsServer(Options{{host}, root, true}) {}
  ~HttpsServer();
  HttpsServer(const HttpsServer&) = delete;
  HttpsServer& operator=(const HttpsServer&) = delete;

  int port() const { return port_; }
  std::string base() const;    // "https://localhost:PORT"
  std::string origin() const;  // "https://127.0.0.1:PORT"
  // A base URL whose requests the server answers as `scenario` (e.g. "raw/200/7b7d") says.
  std::string scenario(const std::string& scenario) const { return origin() + "/s/" + scenario; }
  std::string ca_file() const;
  std::string ca_pem() const { return read_file(ca_file()); }
  std::string other_ca_pem() const;  // an unrelated CA's certificate
  std::string cert_file() const;     // the server's own certificate

  // Replaces the routes: a JSON object as described in https_server.py.
  void set_routes(const std::string& routes_json);
  std::string routes_file() const { return dir_.file("routes.json"); }
  // The requests seen so far, one JSON object per line.
  std::string request_log() const;
  std::vector<nlohmann::json> requests() const;

  const std::string& root() const { return root_; }
  void write(const std::string& name, const std::string& content) const;  // a file under root
  // What the program needs to reach the first host through the proxy and trust it.
  std::map<std::string, std::string> env() const;

 private:
  TempDir dir_;
  std::string host_, root_;
  pid_t pid_ = -1;
  int port_ = 0;
  int proxy_port_ = 0;
};

}  // namespace nuvra::test

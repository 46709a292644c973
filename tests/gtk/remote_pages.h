#pragma once
// Pages of an https host served on loopback by https_fixture.py, which the
// program reaches through the fixture's CONNECT proxy and trusts by a
// certificate made for that host. The fixture is stopped with the object.
#include <sys/types.h>

#include <map>
#include <string>

namespace nuvra::testing {

class RemotePages {
 public:
  // Serves the files under `dir`/remote as https://`host`/...
  RemotePages(const std::string& host, const std::string& dir);
  ~RemotePages();
  RemotePages(const RemotePages&) = delete;
  RemotePages& operator=(const RemotePages&) = delete;

  const std::string& host() const { return host_; }
  const std::string& root() const { return root_; }
  void write(const std::string& name, const std::string& content) const;
  // What the program needs to reach and trust them.
  std::map<std::string, std::string> env() const;

 private:
  std::string host_, root_, cert_;
  pid_t pid_ = -1;
  int stdin_ = -1;
  int proxy_port_ = 0;
};

}  // namespace nuvra::testing

#pragma once
// Installs the test build with its install rules and packs staged
// directories into signed releases with the release scripts.
#include <string>

namespace nuvra::release_test {

// `cmake --install` of the build into `prefix` (stripped); "" on success,
// else the tool's output.
std::string install_build(const std::string& prefix);

// A minisign key pair made by the real tool, without a password:
// DIR/NAME.key and DIR/NAME.pub.
std::string make_key(const std::string& dir, const std::string& name);

struct Packaged {
  int exit_code = -1;
  std::string output;   // the script's standard output and error
  std::string tarball;  // OUT/nuvra-pos-terminal-VERSION-linux-x86_64.tar.gz
};

// scripts/package-release.sh with the build's nuvra-package-check; `pubkey`
// may be "". With `tmpdir`, the script's temporary files go there.
Packaged package_release(const std::string& stage, const std::string& key, const std::string& url_base,
                         const std::string& out, const std::string& pubkey, const std::string& tmpdir = "");

}  // namespace nuvra::release_test

/*
 * Provides helpers for release tests that run external tools and report any failure as text.
 * install_build and make_key return an empty string on success; otherwise they return the tool's
 * output, or a fixed message when the tool printed nothing. package_release runs the packaging
 * script and keeps its exit code, its output and the .tar.gz path it printed.
 */
#include "release/release_fixture.h"

#include "support/process.h"
#include "support/test_support.h"

namespace nuvra::release_test {

std::string install_build(const std::string& prefix) {
  std::string out;
  if (test::run_command({NUVRA_CMAKE, "--install", NUVRA_TEST_BINARY_DIR, "--prefix", prefix, "--strip"}, &out) == 0) return "";
  return out.empty() ? "cmake --install failed" : out;
}

std::string make_key(const std::string& dir, const std::string& name) {
  std::string out;
  // -W writes the secret key without a password, so signing later needs no prompt.
  if (test::run_command({"minisign", "-G", "-W", "-p", dir + "/" + name + ".pub", "-s", dir + "/" + name + ".key"}, &out) == 0)
    return "";
  return out.empty() ? "minisign -G failed" : out;
}

Packaged package_release(const std::string& stage, const std::string& key, const std::string& url_base,
                         const std::string& out, const std::string& pubkey, const std::string& tmpdir) {
  std::vector<std::string> argv = {"env",
                                   "TMPDIR=" + tmpdir,
                                   "bash",
                                   std::string(NUVRA_TEST_SOURCE_DIR) + "/scripts/package-release.sh",
                                   "--stage",
                                   stage,
                                   "--key",
                                   key,
                                   "--url-base",
                                   url_base,
                                   "--out",
                                   out,
                                   "--checker",
                                   NUVRA_PACKAGE_CHECK};
  // Without a tmpdir, the env and TMPDIR= entries are dropped so the script inherits the caller's
  // TMPDIR.
  if (tmpdir.empty()) argv.erase(argv.begin(), argv.begin() + 2);
  if (!pubkey.empty()) {
    argv.push_back("--pubkey");
    argv.push_back(pubkey);
  }
  Packaged p;
  p.exit_code = test::run_command(argv, &p.output);
  // The script names what it wrote, one path a line.
  for (size_t at = 0, nl; (nl = p.output.find('\n', at)) != std::string::npos; at = nl + 1) {
    const std::string line = p.output.substr(at, nl - at);
    if (line.ends_with(".tar.gz")) p.tarball = line;
  }
  return p;
}

}  // namespace nuvra::release_test

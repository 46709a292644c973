#include <gtest/gtest.h>

#include <sodium.h>

#include <functional>

#include "support/process.h"
#include "support/test_support.h"
#include "updater/minisign.h"

using namespace nuvra;
using namespace nuvra::updater;

namespace {

// Key pairs and signatures made by the real minisign tool.
class Minisign : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(sodium_init() >= 0, true);
    ASSERT_EQ(test::run_command({"minisign", "-G", "-W", "-p", dir.file("a.pub"), "-s", dir.file("a.key")}), 0);
    ASSERT_EQ(test::run_command({"minisign", "-G", "-W", "-p", dir.file("b.pub"), "-s", dir.file("b.key")}), 0);
    test::write_file(dir.file("pkg"), package);
  }

  // Signs the package; returns the Base64 of the signature file.
  std::string sign(const std::string& key, const std::string& trusted, bool legacy = false) {
    std::vector<std::string> argv{"minisign", "-S", "-s", dir.file(key), "-m", dir.file("pkg"), "-x", dir.file("pkg.sig"),
                                  "-t", trusted};
    if (legacy) argv.push_back("-l");
    EXPECT_EQ(test::run_command(argv), 0);
    return test::base64(test::read_file(dir.file("pkg.sig")));
  }
  std::string pub(const std::string& name) { return test::base64(test::read_file(dir.file(name))); }

  Verification verify(const std::string& sig, const std::string& data, const std::string& version = "1.3.0") {
    return verify_release(pub("a.pub"), sig, std::span(reinterpret_cast<const uint8_t*>(data.data()), data.size()),
                          version);
  }

  test::TempDir dir;
  std::string package = std::string(100000, 'x') + "payload";
};

std::string flip_in_file(const std::string& sig_b64, size_t line, size_t at) {
  std::string raw;
  EXPECT_TRUE(base64_decode(sig_b64, raw));
  size_t start = 0;
  for (size_t i = 0; i < line; ++i) start = raw.find('\n', start) + 1;
  raw[start + at] = raw[start + at] == 'A' ? 'B' : 'A';
  return test::base64(raw);
}

}  // namespace

TEST_F(Minisign, AcceptsPrehashedAndLegacySignatures) {
  EXPECT_TRUE(verify(sign("a.key", "timestamp:1"), package).ok());
  EXPECT_TRUE(verify(sign("a.key", "timestamp:1", true), package).ok());
  // The public key as a 152-character text of two 56-character lines.
  EXPECT_EQ(pub("a.pub").size(), 152u);
}

TEST_F(Minisign, RejectionsAndTheirClasses) {
  const std::string good = sign("a.key", "timestamp:1\tfile:pkg");
  std::string flipped_pkg = package;
  flipped_pkg[500] ^= 1;
  struct Case {
    const char* what;
    std::string sig;
    std::string data;
    std::string version;
    VerifyOutcome outcome;
    std::string text;
  };
  const std::string mismatch =
      "The update was signed for version 1.3.0 but the update endpoint announced version 1.3.1. The endpoint "
      "response may have been tampered with to force installing a different release.";
  const Case cases[] = {
      {"another key", sign("b.key", "t"), package, "1.3.0", VerifyOutcome::kVerifierFailure,
       "The signature was created with a different key than the one provided"},
      {"flipped package byte", good, flipped_pkg, "1.3.0", VerifyOutcome::kVerifierFailure,
       "The signature verification failed"},
      {"flipped signature byte", flip_in_file(good, 1, 30), package, "1.3.0", VerifyOutcome::kVerifierFailure,
       "The signature verification failed"},
      {"flipped trusted comment", flip_in_file(good, 2, 20), package, "1.3.0", VerifyOutcome::kVerifierFailure,
       "The signature verification failed"},
      {"signed 1.3.0, announced 1.3.1", sign("a.key", "timestamp:1\tversion:1.3.0"), package, "1.3.1",
       VerifyOutcome::kVersionMismatch, mismatch},
      {"not Base64", "%%%not base64%%%", package, "1.3.0", VerifyOutcome::kDecodeError, ""},
      {"bytes above 0x7F", "\xdb\x8a\x48\xe1", package, "1.3.0", VerifyOutcome::kDecodeError,
       "Invalid symbol 219, offset 0."},
      {"not minisign", test::base64("hello\nworld\n"), package, "1.3.0", VerifyOutcome::kVerifierFailure,
       "Invalid encoding in minisign data"},
  };
  for (const auto& c : cases) {
    const Verification v = verify(c.sig, c.data, c.version);
    EXPECT_EQ(v.outcome, c.outcome) << c.what << ": " << v.text;
    if (!c.text.empty()) {
      EXPECT_EQ(v.text, c.text) << c.what;
    }
  }
}

// Both Base64 texts are decoded before either is read as minisign data.
TEST_F(Minisign, DecodingComesBeforeReadingEitherText) {
  const auto data = std::span(reinterpret_cast<const uint8_t*>(package.data()), package.size());
  const std::string not_minisign = test::base64("untrusted comment: x\nshort\n");
  struct Case {
    const char* what;
    std::string key;
    std::string sig;
    VerifyOutcome outcome;
  };
  const Case cases[] = {
      {"malformed key, signature not Base64", not_minisign, "%%%", VerifyOutcome::kDecodeError},
      {"key not Base64, good signature", "%%%", sign("a.key", "t"), VerifyOutcome::kDecodeError},
      {"malformed key, good signature", not_minisign, sign("a.key", "t"), VerifyOutcome::kVerifierFailure},
      {"good key, signature not Base64", pub("a.pub"), "%%%", VerifyOutcome::kDecodeError},
  };
  for (const auto& c : cases) EXPECT_EQ(verify_release(c.key, c.sig, data, "1.3.0").outcome, c.outcome) << c.what;
}

TEST_F(Minisign, SignedVersionRule) {
  EXPECT_TRUE(verify(sign("a.key", "timestamp:1\tversion:v1.3.0"), package, "1.3.0").ok());
  EXPECT_TRUE(verify(sign("a.key", "timestamp:1\tfile:x"), package, "9.9.9").ok());
  EXPECT_TRUE(verify(sign("a.key", "version:not-semver"), package, "not-semver").ok());
  EXPECT_EQ(verify(sign("a.key", "version:1.3.0+b1"), package, "1.3.0").outcome, VerifyOutcome::kVersionMismatch);
}

TEST_F(Minisign, UnsupportedAlgorithm) {
  std::string raw;
  ASSERT_TRUE(base64_decode(sign("a.key", "t"), raw));
  // Rewrite the algorithm bytes of the signature line.
  const size_t line = raw.find('\n') + 1;
  const size_t end = raw.find('\n', line);
  std::string bin;
  ASSERT_TRUE(base64_decode(raw.substr(line, end - line), bin));
  bin[1] = 'X';
  raw.replace(line, end - line, test::base64(bin));
  EXPECT_EQ(verify(test::base64(raw), package).text, "This signature algorithm is not supported by this implementation");
}

namespace {

// The key file with the algorithm bytes of its key line replaced: minisign
// makes legacy-identifier ("Ed") keys; the format also names keys by the
// prehashed identifier ("ED").
std::string with_key_algorithm(const std::string& pub_file, const std::string& algorithm) {
  const size_t line = pub_file.find('\n') + 1;
  const size_t end = pub_file.find('\n', line);
  std::string bin;
  EXPECT_TRUE(base64_decode(pub_file.substr(line, end - line), bin));
  EXPECT_EQ(bin.substr(0, 2), "Ed");  // as minisign wrote it
  bin.replace(0, 2, algorithm);
  return pub_file.substr(0, line) + test::base64(bin) + pub_file.substr(end);
}

// The signature file with one line replaced by `make(bytes of the line)`.
std::string with_sig_line(const std::string& sig_b64, size_t line_no, const std::function<void(std::string&)>& change) {
  std::string raw;
  EXPECT_TRUE(base64_decode(sig_b64, raw));
  size_t start = 0;
  for (size_t i = 0; i < line_no; ++i) start = raw.find('\n', start) + 1;
  const size_t end = raw.find('\n', start);
  std::string bin;
  EXPECT_TRUE(base64_decode(raw.substr(start, end - start), bin));
  change(bin);
  raw.replace(start, end - start, test::base64(bin));
  return test::base64(raw);
}

}  // namespace

TEST_F(Minisign, KeyWithThePrehashedIdentifierVerifiesAndStillRejectsTampering) {
  const std::string key_ed = test::base64(with_key_algorithm(test::read_file(dir.file("a.pub")), "ED"));
  const auto data = std::span(reinterpret_cast<const uint8_t*>(package.data()), package.size());
  std::string tampered_pkg = package;
  tampered_pkg[12345] ^= 1;
  const auto tampered = std::span(reinterpret_cast<const uint8_t*>(tampered_pkg.data()), tampered_pkg.size());

  const std::string prehashed = sign("a.key", "timestamp:1\tversion:1.3.0");
  const std::string legacy = sign("a.key", "timestamp:1\tversion:1.3.0", true);
  EXPECT_TRUE(verify_release(key_ed, prehashed, data, "1.3.0").ok());
  EXPECT_TRUE(verify_release(key_ed, legacy, data, "1.3.0").ok());

  const std::string failed = "The signature verification failed";
  struct Case {
    const char* what;
    std::string key;
    std::string sig;
    std::span<const uint8_t> bytes;
    std::string version;
    VerifyOutcome outcome;
    std::string text;
  };
  const Case cases[] = {
      {"package byte", key_ed, prehashed, tampered, "1.3.0", VerifyOutcome::kVerifierFailure, failed},
      {"package byte, legacy", key_ed, legacy, tampered, "1.3.0", VerifyOutcome::kVerifierFailure, failed},
      {"signature byte", key_ed, with_sig_line(prehashed, 1, [](std::string& b) { b[20] ^= 1; }), data, "1.3.0",
       VerifyOutcome::kVerifierFailure, failed},
      {"trusted comment", key_ed, flip_in_file(prehashed, 2, 20), data, "1.3.0", VerifyOutcome::kVerifierFailure,
       failed},
      {"global signature", key_ed, with_sig_line(prehashed, 3, [](std::string& b) { b[5] ^= 1; }), data, "1.3.0",
       VerifyOutcome::kVerifierFailure, failed},
      {"key id of the signature", key_ed, with_sig_line(prehashed, 1, [](std::string& b) { b[3] ^= 1; }), data,
       "1.3.0", VerifyOutcome::kVerifierFailure, "The signature was created with a different key than the one provided"},
      {"signature algorithm neither Ed nor ED", key_ed, with_sig_line(prehashed, 1, [](std::string& b) { b[1] = 'd' + 1; }),
       data, "1.3.0", VerifyOutcome::kVerifierFailure, "This signature algorithm is not supported by this implementation"},
      {"key algorithm neither Ed nor ED", test::base64(with_key_algorithm(test::read_file(dir.file("a.pub")), "EE")),
       prehashed, data, "1.3.0", VerifyOutcome::kVerifierFailure,
       "This signature algorithm is not supported by this implementation"},
      {"another key", pub("b.pub"), prehashed, data, "1.3.0", VerifyOutcome::kVerifierFailure,
       "The signature was created with a different key than the one provided"},
      {"announced another version", key_ed, prehashed, data, "1.3.1", VerifyOutcome::kVersionMismatch,
       "The update was signed for version 1.3.0 but the update endpoint announced version 1.3.1. The endpoint "
       "response may have been tampered with to force installing a different release."},
  };
  for (const auto& c : cases) {
    const Verification v = verify_release(c.key, c.sig, c.bytes, c.version);
    EXPECT_EQ(v.outcome, c.outcome) << c.what << ": " << v.text;
    EXPECT_EQ(v.text, c.text) << c.what;
  }
}

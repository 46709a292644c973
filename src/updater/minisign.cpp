/*
 * Verifies an update package against a minisign public key and signature, each passed as Base64 of
 * the whole file text. verify_release decodes both texts and checks them for UTF-8. It then parses
 * the second line of the key, and lines two to four of the signature, into fixed-size structs. It
 * checks that the key ids match, then the Ed25519 signature over the data (or over its BLAKE2b
 * hash in the prehashed form), then the global signature over the signature bytes plus the trusted
 * comment. Only after both signatures hold is the trusted comment's version field compared with
 * the announced version.
 */
#include "updater/minisign.h"

#include <sodium.h>

#include <cstring>
#include <optional>
#include <vector>

#include "common/unicode.h"
#include "common/semver.h"

namespace nuvra::updater {

namespace {

constexpr const char* kInvalidEncoding = "Invalid encoding in minisign data";
constexpr const char* kUnsupported = "This signature algorithm is not supported by this implementation";
constexpr const char* kOtherKey = "The signature was created with a different key than the one provided";
constexpr const char* kFailed = "The signature verification failed";

Verification fail(VerifyOutcome o, std::string text) { return Verification{o, std::move(text)}; }

// Lines as minisign reads them: split at "\n", a trailing "\r" dropped.
std::vector<std::string_view> lines_of(std::string_view s) {
  std::vector<std::string_view> out;
  size_t start = 0;
  // A trailing newline ends the loop without adding an empty last line: "a\nb\n" gives {"a","b"},
  // while "a\n\nb" keeps the empty middle line. An empty text gives no lines at all.
  while (start < s.size()) {
    size_t nl = s.find('\n', start);
    std::string_view line = s.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return out;
}

// Only spaces and tabs are stripped, because base64_decode itself refuses every blank.
std::string_view trim_ascii(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Any decoding error collapses to nullopt, so the minisign parsers report it as kInvalidEncoding
// rather than with base64_decode's own text.
std::optional<std::string> b64(std::string_view line) {
  std::string out;
  if (!base64_decode(trim_ascii(line), out)) return std::nullopt;
  return out;
}

// Filled from the 42-byte key line: 2 algorithm bytes, then the 8-byte key id at offset 2, then
// the 32-byte Ed25519 public key at offset 10.
struct PublicKey {
  unsigned char key_id[8];
  unsigned char pk[32];
};

// Filled from the 74-byte signature line (2 algorithm bytes, 8-byte key id, 64-byte signature) and
// the 64-byte global signature line. global_sig signs sig followed by trusted_comment.
struct Signature {
  bool prehashed = false;
  unsigned char key_id[8];
  unsigned char sig[64];
  std::string trusted_comment;
  unsigned char global_sig[64];
};

// The two-byte algorithm identifier that opens a key or signature line.
enum class Algorithm { kLegacy, kPrehashed };
// Callers have already checked the length, so the two-byte prefix always exists here.
std::optional<Algorithm> algorithm_of(std::string_view bin) {
  if (bin.substr(0, 2) == "Ed") return Algorithm::kLegacy;
  if (bin.substr(0, 2) == "ED") return Algorithm::kPrehashed;
  return std::nullopt;
}

std::optional<std::string> decode_public_key(std::string_view text, PublicKey& key) {
  const auto lines = lines_of(text);
  // The first line, the untrusted comment, is never inspected; only lines[1] is read.
  if (lines.size() < 2) return kInvalidEncoding;
  const auto bin = b64(lines[1]);
  // The size is tested before the algorithm, so a blob of the wrong length reports invalid
  // encoding even when its prefix is unknown.
  if (!bin || bin->size() != 42) return kInvalidEncoding;
  if (!algorithm_of(*bin)) return kUnsupported;
  std::memcpy(key.key_id, bin->data() + 2, 8);
  std::memcpy(key.pk, bin->data() + 10, 32);
  return std::nullopt;
}

std::optional<std::string> decode_signature(std::string_view text, Signature& sig) {
  const auto lines = lines_of(text);
  if (lines.size() < 4) return kInvalidEncoding;
  const auto bin1 = b64(lines[1]);
  if (!bin1 || bin1->size() != 74) return kInvalidEncoding;
  constexpr std::string_view kTrusted = "trusted comment: ";
  // The prefix must match exactly, including its trailing space.
  if (lines[2].substr(0, kTrusted.size()) != kTrusted) return kInvalidEncoding;
  const auto bin2 = b64(lines[3]);
  if (!bin2 || bin2->size() != 64) return kInvalidEncoding;
  // The algorithm is tested only after every length and prefix check, so a malformed file reports
  // encoding before it reports unsupported.
  const auto algorithm = algorithm_of(*bin1);
  if (!algorithm) return kUnsupported;
  sig.prehashed = *algorithm == Algorithm::kPrehashed;
  std::memcpy(sig.key_id, bin1->data() + 2, 8);
  std::memcpy(sig.sig, bin1->data() + 10, 64);
  // The comment is kept byte for byte (only a trailing "\r" was dropped by lines_of), because the
  // global signature covers exactly these bytes.
  sig.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  std::memcpy(sig.global_sig, bin2->data(), 64);
  return std::nullopt;
}

std::optional<std::string> decode_text(std::string_view b64text, std::string& out) {
  std::string error;
  if (!base64_decode(b64text, out, &error)) return error;
  if (!unicode::is_valid_utf8(out)) return std::string("invalid utf-8 sequence in decoded text");
  return std::nullopt;
}

// The trusted comment is split into tab-separated fields. The first field starting with "version:"
// wins, and its value is taken verbatim with no trimming. For example,
// "timestamp:1\tversion:1.2.0" gives "1.2.0". No such field gives nullopt, which skips the version
// check.
std::optional<std::string> signed_version(std::string_view trusted_comment) {
  size_t start = 0;
  for (;;) {
    const size_t tab = trusted_comment.find('\t', start);
    const std::string_view field =
        trusted_comment.substr(start, tab == std::string_view::npos ? std::string_view::npos : tab - start);
    if (field.substr(0, 8) == "version:") return std::string(field.substr(8));
    if (tab == std::string_view::npos) return std::nullopt;
    start = tab + 1;
  }
}

// Every leading 'v' is removed, so "vv1.0.0" becomes "1.0.0".
std::string_view drop_v(std::string_view s) {
  while (!s.empty() && s.front() == 'v') s.remove_prefix(1);
  return s;
}

// When both texts parse, every part is compared, build metadata included, so "v1.2.0" matches
// "1.2.0". If either text fails to parse, only an exact match of the original texts counts.
bool same_version(std::string_view signed_text, std::string_view announced) {
  const auto a = parse_semver(drop_v(signed_text));
  const auto b = parse_semver(drop_v(announced));
  if (a.ok() && b.ok())
    return a->major == b->major && a->minor == b->minor && a->patch == b->patch && a->pre == b->pre &&
           a->build == b->build;
  return signed_text == announced;
}

}  // namespace

bool base64_decode(std::string_view text, std::string& out, std::string* error) {
  // libsodium 1.0.18 takes some bytes above 0x7F for Base64 symbols: check
  // the alphabet first.
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
                    c == '/' || c == '=';
    if (!ok) {
      if (error)
        *error = "Invalid symbol " + std::to_string(static_cast<unsigned char>(c)) + ", offset " + std::to_string(i) + ".";
      return false;
    }
  }
  // libsodium must be initialised before sodium_base642bin is used. Only a negative result means
  // failure; repeated calls are harmless.
  if (sodium_init() < 0) {
    if (error) *error = "libsodium unavailable";
    return false;
  }
  // This is an upper bound, since every 4 symbols yield at most 3 bytes. For example, 8 symbols
  // reserve 6 + 3 = 9 bytes, and the buffer is cut to the real length below.
  out.resize(text.size() / 4 * 3 + 3);
  size_t len = 0;
  const char* end = nullptr;
  // No ignore set is passed, so no character is skipped. Decoding must also end exactly at the
  // text end; stopping early counts as a failure.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                        &len, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    if (error) {
      // The stop position names the offending symbol. If decoding reached the end and still
      // failed, the padding is blamed.
      const size_t at = end ? static_cast<size_t>(end - text.data()) : 0;
      *error = at < text.size() ? "Invalid symbol " + std::to_string(static_cast<unsigned char>(text[at])) +
                                      ", offset " + std::to_string(at) + "."
                                : std::string("Invalid padding");
    }
    return false;
  }
  out.resize(len);
  return true;
}

Verification verify_release(std::string_view pubkey_b64, std::string_view signature_b64,
                            std::span<const uint8_t> data, std::string_view announced_version) {
  if (sodium_init() < 0) return fail(VerifyOutcome::kDecodeError, "libsodium unavailable");
  std::string key_text, sig_text;
  // Both texts are decoded before either is read as minisign data, so a
  // signature that is not Base64 is a decoding error whatever the key holds.
  if (auto e = decode_text(pubkey_b64, key_text)) return fail(VerifyOutcome::kDecodeError, *e);
  if (auto e = decode_text(signature_b64, sig_text)) return fail(VerifyOutcome::kDecodeError, *e);
  PublicKey key;
  // Content that decodes but is not a well-formed key or signature is reported as a verifier
  // failure, not as a decode error.
  if (auto e = decode_public_key(key_text, key)) return fail(VerifyOutcome::kVerifierFailure, *e);
  Signature sig;
  if (auto e = decode_signature(sig_text, sig)) return fail(VerifyOutcome::kVerifierFailure, *e);

  // A key id mismatch is reported before any cryptographic work.
  if (std::memcmp(key.key_id, sig.key_id, 8) != 0) return fail(VerifyOutcome::kVerifierFailure, kOtherKey);
  int rc;
  if (sig.prehashed) {
    // In the prehashed form, the signed message is the 64-byte BLAKE2b hash of the data rather
    // than the data itself.
    unsigned char hash[crypto_generichash_BYTES_MAX];
    crypto_generichash(hash, sizeof hash, data.data(), data.size(), nullptr, 0);
    rc = crypto_sign_verify_detached(sig.sig, hash, sizeof hash, key.pk);
  } else {
    rc = crypto_sign_verify_detached(sig.sig, data.data(), data.size(), key.pk);
  }
  if (rc != 0) return fail(VerifyOutcome::kVerifierFailure, kFailed);
  // The global signature covers the 64 signature bytes followed by the trusted comment, so the
  // comment cannot be altered without failing this check.
  std::string global(reinterpret_cast<const char*>(sig.sig), 64);
  global += sig.trusted_comment;
  if (crypto_sign_verify_detached(sig.global_sig, reinterpret_cast<const unsigned char*>(global.data()), global.size(),
                                  key.pk) != 0)
    return fail(VerifyOutcome::kVerifierFailure, kFailed);

  // The version is compared only after both signatures have held, so the version text read here is
  // covered by the global signature. A comment without a version field passes.
  if (auto v = signed_version(sig.trusted_comment); v && !same_version(*v, announced_version))
    return fail(VerifyOutcome::kVersionMismatch,
                "The update was signed for version " + *v + " but the update endpoint announced version " +
                    std::string(announced_version) +
                    ". The endpoint response may have been tampered with to force installing a different release.");
  // A default Verification means kOk with an empty text.
  return Verification{};
}

}  // namespace nuvra::updater

#pragma once
// Verification of minisign (Ed25519) signatures, legacy and prehashed.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace nuvra::updater {

enum class VerifyOutcome {
  kOk,
  kDecodeError,       // the key or signature text is not Base64 or not UTF-8
  kVerifierFailure,   // rejected by the signature verifier
  kVersionMismatch,   // signed for another version than announced
};

struct Verification {
  VerifyOutcome outcome = VerifyOutcome::kOk;
  std::string text;  // display text of the failure
  bool ok() const { return outcome == VerifyOutcome::kOk; }
};

// `pubkey_b64`: Base64 of the public key file; `signature_b64`: Base64 of the
// signature file; `announced_version`: the release's version text, checked
// against a "version:" field of the trusted comment when there is one.
Verification verify_release(std::string_view pubkey_b64, std::string_view signature_b64,
                            std::span<const uint8_t> data, std::string_view announced_version);

// Strict standard Base64 (padding required, no blanks); false when invalid,
// with a description of the first problem.
bool base64_decode(std::string_view text, std::string& out, std::string* error = nullptr);

}  // namespace nuvra::updater

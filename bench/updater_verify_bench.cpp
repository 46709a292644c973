// Verifying a 20 MB release against the raw cost of its primitives:
// one BLAKE2b-512 over the bytes plus one Ed25519 verification.
#include <benchmark/benchmark.h>
#include <sodium.h>

#include <string>
#include <vector>

#include "updater/minisign.h"

namespace {

// Standard Base64 with padding. The encoded length includes a NUL, which resize drops.
std::string b64(const unsigned char* p, size_t n) {
  std::string out(sodium_base64_encoded_len(n, sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), p, n, sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);
  return out;
}

struct Release {
  // 20 MiB, filled with random bytes in the constructor.
  std::vector<uint8_t> data = std::vector<uint8_t>(20 * 1024 * 1024);
  unsigned char pk[32], sk[64], hash[64], sig[64];
  std::string pub_b64, sig_b64;

  Release() {
    if (sodium_init() < 0) abort();
    randombytes_buf(data.data(), data.size());
    crypto_sign_keypair(pk, sk);
    // A fixed key id. It goes into both the public key and the signature, so the two match.
    const unsigned char key_id[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    crypto_generichash(hash, 64, data.data(), data.size(), nullptr, 0);
    // The signature covers the 64-byte BLAKE2b hash of the data rather than the data itself: the
    // prehashed minisign form that the "ED" tag marks.
    crypto_sign_detached(sig, nullptr, hash, 64, sk);
    std::string key_bin = "Ed" + std::string(reinterpret_cast<const char*>(key_id), 8) +
                          std::string(reinterpret_cast<const char*>(pk), 32);
    const std::string pub_file = "untrusted comment: bench\n" +
                                 b64(reinterpret_cast<const unsigned char*>(key_bin.data()), key_bin.size()) + "\n";
    std::string sig_bin = "ED" + std::string(reinterpret_cast<const char*>(key_id), 8) +
                          std::string(reinterpret_cast<const char*>(sig), 64);
    const std::string trusted = "timestamp:1\tversion:1.0.0";
    // The global signature covers the file signature followed by the trusted comment, so changing
    // the comment breaks verification.
    std::string global_msg = std::string(reinterpret_cast<const char*>(sig), 64) + trusted;
    unsigned char global[64];
    crypto_sign_detached(global, nullptr, reinterpret_cast<const unsigned char*>(global_msg.data()), global_msg.size(),
                         sk);
    const std::string sig_file = "untrusted comment: bench\n" +
                                 b64(reinterpret_cast<const unsigned char*>(sig_bin.data()), sig_bin.size()) +
                                 "\ntrusted comment: " + trusted + "\n" + b64(global, 64) + "\n";
    // Both whole files are Base64-encoded once more, the form that verify_release takes.
    pub_b64 = b64(reinterpret_cast<const unsigned char*>(pub_file.data()), pub_file.size());
    sig_b64 = b64(reinterpret_cast<const unsigned char*>(sig_file.data()), sig_file.size());
  }
};

Release& release() {
  // Built on the first call, so the keys, the 20 MiB hash and the signing stay outside both timed
  // loops.
  static Release r;
  return r;
}

void BM_VerifyRelease20MB(benchmark::State& state) {
  auto& r = release();
  for (auto _ : state) {
    // Passes 1.0.0, the same version that the trusted comment carries.
    auto v = nuvra::updater::verify_release(r.pub_b64, r.sig_b64, r.data, "1.0.0");
    if (!v.ok()) state.SkipWithError(v.text.c_str());
    benchmark::DoNotOptimize(v);
  }
}
BENCHMARK(BM_VerifyRelease20MB)->Unit(benchmark::kMillisecond);

// The floor for the cost: one hash and one verification, with no file parsing or Base64 decoding.
void BM_RawBlake2bPlusEd25519_20MB(benchmark::State& state) {
  auto& r = release();
  for (auto _ : state) {
    unsigned char h[64];
    crypto_generichash(h, 64, r.data.data(), r.data.size(), nullptr, 0);
    benchmark::DoNotOptimize(crypto_sign_verify_detached(r.sig, h, 64, r.pk));
  }
}
BENCHMARK(BM_RawBlake2bPlusEd25519_20MB)->Unit(benchmark::kMillisecond);

}  // namespace

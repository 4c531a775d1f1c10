/*
 * Wraps OpenSSL's digest, random and comparison calls in plain C++ functions. SHA-256 comes in one
 * call or streamed through an object that owns its OpenSSL context. Digests and random bytes are
 * raw until hexEncode turns them into text.
 */
#include "internal/base/crypto.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <stdexcept>

namespace brindlex {

Sha256::Sha256() : ctx_(EVP_MD_CTX_new()) {
  if (!ctx_ || EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(ctx_), EVP_sha256(), nullptr) != 1)
    throw std::runtime_error("sha256: cannot start");
}
Sha256::~Sha256() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(ctx_)); }
void Sha256::update(std::string_view d) { update(d.data(), d.size()); }
void Sha256::update(const void* p, size_t n) { EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(ctx_), p, n); }
// Finalizes the context, and nothing here starts it again, so one object yields one digest and
// takes no update afterwards.
Sha256Digest Sha256::finish() {
  Sha256Digest out{};
  unsigned int n = 0;
  EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(ctx_), out.data(), &n);
  return out;
}

Sha256Digest sha256(std::string_view data) {
  Sha256Digest out{};
  unsigned int n = 0;
  EVP_Digest(data.data(), data.size(), out.data(), &n, EVP_sha256(), nullptr);
  return out;
}

std::string hexEncode(const uint8_t* p, size_t n) {
  static const char hex[] = "0123456789abcdef";
  std::string out(n * 2, '0');
  for (size_t i = 0; i < n; i++) {
    out[2 * i] = hex[p[i] >> 4];
    out[2 * i + 1] = hex[p[i] & 15];
  }
  return out;
}
std::string hexEncode(std::string_view b) { return hexEncode(reinterpret_cast<const uint8_t*>(b.data()), b.size()); }

std::string randomBytes(size_t n) {
  std::string out(n, '\0');
  if (n && RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), int(n)) != 1)
    throw std::runtime_error("no secure random source");
  return out;
}

uint64_t randomBetween(uint64_t lo, uint64_t hi) {
  uint64_t span = hi - lo + 1;
  // The full range 0 to UINT64_MAX holds 2^64 values, which wraps span to 0; the modulo below
  // cannot take that.
  if (span == 0) {
    uint64_t v;
    RAND_bytes(reinterpret_cast<unsigned char*>(&v), sizeof v);
    return v;
  }
  // Rejection sampling keeps the draw uniform.
  uint64_t limit = UINT64_MAX - UINT64_MAX % span;
  // For lo 1 and hi 6 span is 6 and limit a multiple of 6; the four values from limit up are drawn
  // again, and v = 20 gives 1 + 20 % 6 = 3.
  for (;;) {
    uint64_t v;
    if (RAND_bytes(reinterpret_cast<unsigned char*>(&v), sizeof v) != 1) throw std::runtime_error("no secure random source");
    if (v < limit) return lo + v % span;
  }
}

bool constantTimeEqual(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  if (a.empty()) return true;
  // Looks at every byte, where memcmp may stop at the first difference.
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace brindlex

// Hashes, secure random and constant-time comparison.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace brindlex {

using Sha256Digest = std::array<uint8_t, 32>;

Sha256Digest sha256(std::string_view data);
std::string hexEncode(std::string_view bytes);
std::string hexEncode(const uint8_t* p, size_t n);
// Bytes from the operating system's secure source.
std::string randomBytes(size_t n);
// A uniformly drawn integer in [lo, hi].
uint64_t randomBetween(uint64_t lo, uint64_t hi);
// Whether a equals b, in time that depends only on their lengths.
bool constantTimeEqual(std::string_view a, std::string_view b);

// Streaming SHA-256.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  void update(std::string_view data);
  void update(const void* p, size_t n);
  Sha256Digest finish();

 private:
  void* ctx_;
};

}  // namespace brindlex

// SHA-256 and secure random bytes (OpenSSL's libcrypto) for the ChatGPT-plan
// sign-in. They live in a library of their own, libvelmo_crypto.so beside the
// core library, opened with the first sign-in: libcrypto is a large library
// that no start uses. The library exports one factory function,
// velmo_crypto, with C linkage.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace velmo {

class Crypto {
 public:
  virtual ~Crypto() = default;

  // Fills `bytes` from the system's secure random source; false when it has
  // none to give.
  virtual bool randomBytes(unsigned char* bytes, std::size_t count) = 0;

  // The SHA-256 digest of `data` into `digest`; false when it failed.
  virtual bool sha256(std::string_view data, std::array<unsigned char, 32>& digest) = 0;
};

// The functions, their library opened by the first call (thread-safe); null
// when the library is missing or unusable (logged).
Crypto* crypto();

}  // namespace velmo

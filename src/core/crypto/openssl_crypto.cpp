// libvelmo_crypto.so: SHA-256 and secure random bytes on libcrypto
// (core/crypto.h).
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <climits>

#include "core/crypto.h"

namespace velmo {
namespace {

class OpenSSLCrypto final : public Crypto {
 public:
  bool randomBytes(unsigned char* bytes, std::size_t count) override {
    return count <= static_cast<std::size_t>(INT_MAX) && RAND_bytes(bytes, static_cast<int>(count)) == 1;
  }

  bool sha256(std::string_view data, std::array<unsigned char, 32>& digest) override {
    unsigned int length = 0;
    return EVP_Digest(data.data(), data.size(), digest.data(), &length, EVP_sha256(), nullptr) == 1 &&
           length == digest.size();
  }
};

}  // namespace
}  // namespace velmo

extern "C" __attribute__((visibility("default"))) void* velmo_crypto() {
  static velmo::OpenSSLCrypto crypto;
  return static_cast<velmo::Crypto*>(&crypto);
}

/*
 * Computes an MD5 digest of a byte span with OpenSSL's one-shot EVP_Digest and returns it by
 * value.
 */
#include "vexo_sdk/core/md5.h"

#include <openssl/evp.h>

namespace vexo {

Md5 Md5Digest(std::span<const uint8_t> bytes) {
  Md5 digest{};
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_md5(), nullptr);
  return digest;
}

}  // namespace vexo

#include <windows.h>

#include <bcrypt.h>

#include "vexo_sdk/core/md5.h"

namespace vexo {

// The provider is opened per digest: a digest is made once per login or protected change.
Md5 Md5Digest(std::span<const uint8_t> bytes) {
  Md5 digest{};
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_MD5_ALGORITHM, nullptr, 0)))
    return digest;
  BCRYPT_HASH_HANDLE hash = nullptr;
  if (BCRYPT_SUCCESS(BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0))) {
    // The API takes a non-const pointer but only reads the input.
    auto* input = const_cast<PUCHAR>(bytes.data());
    if (!BCRYPT_SUCCESS(BCryptHashData(hash, input, static_cast<ULONG>(bytes.size()), 0)) ||
        !BCRYPT_SUCCESS(
            BCryptFinishHash(hash, digest.data(), static_cast<ULONG>(digest.size()), 0)))
      digest = {};
    BCryptDestroyHash(hash);
  }
  BCryptCloseAlgorithmProvider(algorithm, 0);
  return digest;
}

}  // namespace vexo

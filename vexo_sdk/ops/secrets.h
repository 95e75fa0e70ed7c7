#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "vexo_sdk/core/md5.h"

namespace vexo {

// Secrets never cross the wire in clear: each is XORed with a mask derived from the password
// of the login and a millisecond tick that travels with it. Applying a mask twice restores the
// field, so hiding and unhiding are the same operation.

// MD5 of the login password's characters followed by the tick's 4 bytes, low byte first.
Md5 SecretMask(std::string_view loginPassword, uint32_t tick);

// XORs the field with the mask, starting over at the mask's first byte after 16 bytes.
void ApplyMask(std::span<uint8_t> field, const Md5& mask);

// The characters up to the first NUL (or the whole field), NUL-padded into a field of its size.
void PutPaddedText(std::span<uint8_t> field, std::string_view text);

constexpr size_t kSecretPayloadSize = 40;

// A new device password or private key: the tick low byte first, the secret padded to 16 bytes
// and masked, the tick high byte first, then MD5 of the secret and that big-endian tick, by
// which the device checks what it unmasked.
std::array<uint8_t, kSecretPayloadSize> BuildSecretPayload(std::string_view secret,
                                                           std::string_view loginPassword,
                                                           uint32_t tick);

}  // namespace vexo

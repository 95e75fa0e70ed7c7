/*
 * Builds the 40-byte payload that carries a new secret, and the mask and padding helpers it uses.
 * The mask is the MD5 of the login password followed by the little-endian tick. BuildSecretPayload
 * pads the secret to 16 bytes, masks it, and frames it with both byte orders of the tick and a
 * check digest.
 */
#include "vexo_sdk/ops/secrets.h"

#include <algorithm>
#include <vector>

namespace vexo {

namespace {

constexpr size_t kSecretFieldSize = 16;

std::array<uint8_t, 4> LittleEndian(uint32_t value) {
  return {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
          static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
}

std::array<uint8_t, 4> BigEndian(uint32_t value) {
  return {static_cast<uint8_t>(value >> 24), static_cast<uint8_t>(value >> 16),
          static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
}

Md5 DigestOf(std::string_view text, const std::array<uint8_t, 4>& tick) {
  std::vector<uint8_t> bytes(text.begin(), text.end());
  bytes.insert(bytes.end(), tick.begin(), tick.end());
  return Md5Digest(bytes);
}

}  // namespace

Md5 SecretMask(std::string_view loginPassword, uint32_t tick) {
  return DigestOf(loginPassword, LittleEndian(tick));
}

void ApplyMask(std::span<uint8_t> field, const Md5& mask) {
  // The index wraps at the mask's size, so field byte 16 is XORed with mask byte 0 again.
  for (size_t i = 0; i < field.size(); ++i) field[i] ^= mask[i % mask.size()];
}

void PutPaddedText(std::span<uint8_t> field, std::string_view text) {
  // find returns npos when there is no NUL, so min then picks the field size. A longer text is cut
  // to the field, and a shorter one is padded with zeros by the fill.
  text = text.substr(0, std::min(text.find('\0'), field.size()));
  std::fill(std::copy(text.begin(), text.end(), field.begin()), field.end(), uint8_t{0});
}

std::array<uint8_t, kSecretPayloadSize> BuildSecretPayload(std::string_view secret,
                                                           std::string_view loginPassword,
                                                           uint32_t tick) {
  std::array<uint8_t, kSecretPayloadSize> payload{};
  const auto little = LittleEndian(tick);
  const auto big = BigEndian(tick);
  std::copy(little.begin(), little.end(), payload.begin());
  // Bytes 4 to 19 hold the masked secret, bytes 0 to 3 the little-endian tick, and bytes 20 to 23
  // the big-endian tick.
  const std::span<uint8_t> hidden(payload.data() + 4, kSecretFieldSize);
  PutPaddedText(hidden, secret);
  ApplyMask(hidden, SecretMask(loginPassword, tick));
  std::copy(big.begin(), big.end(), payload.begin() + 20);
  // The check digest covers the secret as passed, not the padded field, and it fills bytes 24 to
  // 39.
  const Md5 check = DigestOf(secret, big);
  std::copy(check.begin(), check.end(), payload.begin() + 24);
  return payload;
}

}  // namespace vexo

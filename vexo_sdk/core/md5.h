/*
 * Declares a one-shot MD5 digest of a byte span into 16 bytes.
 */
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace vexo {

using Md5 = std::array<uint8_t, 16>;

Md5 Md5Digest(std::span<const uint8_t> bytes);

}  // namespace vexo

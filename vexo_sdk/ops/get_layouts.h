#pragma once

// Pure helpers that lay the data of a read's reply (from reply offset 20) into a caller's
// outputs.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace vexo {

enum class Put : uint8_t {
  Raw,    // the bytes as they are
  Text,   // up to the first NUL, at most width bytes, NUL-padded to width
  Widen,  // an unsigned little-endian value, widened to toWidth bytes
  Flag,   // 1 when any byte is non-zero, else 0, in toWidth bytes
};

// One value of a reply and the place it takes in one of the caller's outputs.
struct Field {
  uint16_t from;  // in the reply data, or in one entry of a list
  uint16_t width;
  uint16_t to;
  uint8_t toWidth;
  uint8_t output;  // which of the caller's outputs
  Put put;
};

constexpr Field Raw(uint16_t from, uint16_t width, uint16_t to, uint8_t output = 0) {
  return {from, width, to, static_cast<uint8_t>(width), output, Put::Raw};
}
constexpr Field Text(uint16_t from, uint16_t width, uint16_t to) {
  return {from, width, to, static_cast<uint8_t>(width), 0, Put::Text};
}
constexpr Field Widen(uint16_t from, uint16_t width, uint8_t toWidth, uint8_t output = 0) {
  return {from, width, 0, toWidth, output, Put::Widen};
}
constexpr Field Flag(uint16_t from, uint16_t width, uint8_t toWidth) {
  return {from, width, 0, toWidth, 0, Put::Flag};
}

// The number of data bytes the fields read.
size_t FieldsEnd(std::span<const Field> fields);

// Writes each field of data into outputs[field.output]; data holds at least FieldsEnd bytes.
void PutFields(std::span<const Field> fields, std::span<const uint8_t> data,
               std::span<uint8_t* const> outputs);

// Lists of entries (ports, routes, connections, filter entries) start at data offset 4.
constexpr size_t kListOffset = 4;

// The first count entries of a list, or nothing when the data end before them.
std::optional<std::span<const uint8_t>> ListedEntries(std::span<const uint8_t> data, size_t count,
                                                      size_t entrySize);

uint16_t GetLittleEndian16(const uint8_t* at);

// One value per channel first to first + count - 1: that channel's bit of bits, in place.
void UnpackChannelBits(uint8_t bits, int first, int count, int32_t* values);

// The device counts years from 1900 and months from 0; callers count from 0 and 1.
void ToCalendarTime(uint16_t* time);

}  // namespace vexo

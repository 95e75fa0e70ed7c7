/*
 * Helpers behind the read rows: PutFields copies reply bytes to caller outputs by field
 * description, and FieldsEnd and ListedEntries give the bounds CopyOut checks first. The remaining
 * helpers decode small values.
 */
#include "vexo_sdk/ops/get_layouts.h"

#include <algorithm>
#include <cstring>

namespace vexo {

size_t FieldsEnd(std::span<const Field> fields) {
  size_t end = 0;
  // The end is the largest from plus width, not a sum of widths.
  for (const Field& field : fields) end = std::max<size_t>(end, field.from + field.width);
  return end;
}

void PutFields(std::span<const Field> fields, std::span<const uint8_t> data,
               std::span<uint8_t* const> outputs) {
  for (const Field& field : fields) {
    const uint8_t* from = data.data() + field.from;
    uint8_t* to = outputs[field.output] + field.to;
    switch (field.put) {
      case Put::Raw:
        std::memcpy(to, from, field.width);
        break;
      case Put::Text: {
        const size_t length = strnlen(reinterpret_cast<const char*>(from), field.width);
        std::memcpy(to, from, length);
        // Zero-filled to exactly width bytes, whatever the text length.
        std::memset(to + length, 0, field.width - length);
        break;
      }
      case Put::Widen:
        // Cleared first so a narrower value keeps the upper bytes zero; the copied bytes keep the
        // device's order.
        std::memset(to, 0, field.toWidth);
        std::memcpy(to, from, std::min<size_t>(field.width, field.toWidth));
        break;
      case Put::Flag: {
        const bool set = std::any_of(from, from + field.width, [](uint8_t b) { return b != 0; });
        std::memset(to, 0, field.toWidth);
        to[0] = set ? 1 : 0;
        break;
      }
    }
  }
}

std::optional<std::span<const uint8_t>> ListedEntries(std::span<const uint8_t> data, size_t count,
                                                      size_t entrySize) {
  if (data.size() < kListOffset + count * entrySize) return std::nullopt;
  return data.subspan(kListOffset, count * entrySize);
}

uint16_t GetLittleEndian16(const uint8_t* at) {
  return static_cast<uint16_t>(at[0] | at[1] << 8);
}

void UnpackChannelBits(uint8_t bits, int first, int count, int32_t* values) {
  // Each value is the bit itself, not 1: with first 1 and that channel's bit set, values[0] is 2.
  for (int k = 0; k < count; ++k) values[k] = bits & (1 << (first + k));
}

void ToCalendarTime(uint16_t* time) {
  time[0] = static_cast<uint16_t>(time[0] + 1900);
  time[1] = static_cast<uint16_t>(time[1] + 1);
}

}  // namespace vexo

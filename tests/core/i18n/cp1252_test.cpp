#include "core/i18n/cp1252.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <optional>
#include <string>

namespace qm {
namespace {

// glibc's own table as an independent reference; it knows no character for the five unassigned
// bytes.
std::optional<std::string> IconvDecode(char byte) {
  iconv_t cd = iconv_open("UTF-8", "CP1252");
  EXPECT_NE(cd, reinterpret_cast<iconv_t>(-1));
  char in[1] = {byte};
  char out[8] = {};
  char* inPtr = in;
  char* outPtr = out;
  size_t inLeft = 1;
  size_t outLeft = sizeof out;
  const size_t result = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
  iconv_close(cd);
  if (result == static_cast<size_t>(-1)) return std::nullopt;
  return std::string(out, sizeof out - outLeft);
}

TEST(Cp1252, EveryByteDecodesAsGlibcDoesAndUnassignedOnesAsC1Controls) {
  for (int value = 0; value < 256; ++value) {
    const char byte = static_cast<char>(value);
    const std::string decoded = Cp1252ToUtf8(std::string(1, byte));
    if (const auto expected = IconvDecode(byte)) {
      EXPECT_EQ(decoded, *expected) << "byte " << value;
    } else {
      EXPECT_TRUE(value == 0x81 || value == 0x8D || value == 0x8F || value == 0x90 || value == 0x9D)
          << "byte " << value;
      const std::string c1Control = {static_cast<char>(0xC2), byte};
      EXPECT_EQ(decoded, c1Control) << "byte " << value;
    }
  }
}

TEST(Cp1252, EveryByteSurvivesTheWayThroughUtf8) {
  std::string all;
  for (int value = 0; value < 256; ++value) all += static_cast<char>(value);
  EXPECT_EQ(Utf8ToCp1252(Cp1252ToUtf8(all)), all);
}

TEST(Cp1252, EncodesWhatTheCodePageHolds) {
  const struct {
    const char* utf8;
    std::string cp1252;
  } cases[] = {
      {"", ""},
      {"MÜLLER", "M\xDCLLER"},
      {"Straße 5",
       "Stra\xDF"
       "e 5"},
      {"€ ŒŸ…", "\x80 \x8C\x9F\x85"},
      {"Défilement",
       "D\xE9"
       "filement"},
      {"ÿ", "\xFF"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Utf8ToCp1252(c.utf8), c.cp1252) << c.utf8;
    EXPECT_TRUE(FitsCp1252(c.utf8)) << c.utf8;
  }
}

TEST(Cp1252, RefusesCharactersOutsideTheCodePageAndBrokenUtf8) {
  const char* cases[] = {
      "Ω",                 // Greek
      "AB日本",            // CJK after encodable text
      "\xF0\x9F\x98\x80",  // outside the Basic Multilingual Plane
      "\xC2\x80",          // U+0080: a C1 control the code page does not use
      "\x80",              // lone continuation byte
      "A\xC3",             // truncated sequence
      "\xE2\x82",          // truncated sequence
      "\xC0\xAF",          // overlong '/'
      "\xED\xA0\x80",      // surrogate
      "\xF4\x90\x80\x80",  // above U+10FFFF
      "\xFF",              // never valid in UTF-8
  };
  for (const char* text : cases) {
    EXPECT_EQ(Utf8ToCp1252(text), std::nullopt) << text;
    EXPECT_FALSE(FitsCp1252(text)) << text;
  }
}

TEST(UpperAsciiLetters, ConvertsOnlyAtoZ) {
  EXPECT_EQ(UpperAsciiLetters("müller straße 12, äöü éÿ abz @[`{"),
            "MüLLER STRAßE 12, äöü éÿ ABZ @[`{");
}

}  // namespace
}  // namespace qm

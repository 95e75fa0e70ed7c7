/*
 * Tests the phonebook rules on their own: which numbers and names are valid, how typed name input
 * is upper-cased and cut, and the 200-entry limit on insertion.
 */
#include "core/phonebook_rules.h"

#include <gtest/gtest.h>

#include <string>

namespace qm {
namespace {

TEST(PhonebookRules, NumberValidation) {
  // From these cases, digits, * and # are allowed, and trailing blanks pass but leading or inner
  // ones fail. The empty number passes, '**' and '*1*2' pass, while a lone '*', '***' and '12*'
  // fail.
  for (const char* accepted : {"0123", "*#", "**", "*1*2", "12  ", "", "***#", "0*9"})
    EXPECT_TRUE(IsValidNumber(accepted)) << '"' << accepted << '"';
  for (const char* rejected :
       {" 12", "1 2", "*", "12*", "#1", "+49", "12a", "1-2", "*a", "12 3 ", " ", "***"})
    EXPECT_FALSE(IsValidNumber(rejected)) << '"' << rejected << '"';
}

TEST(PhonebookRules, NameValidation) {
  for (const char* accepted : {" A ", "MEIER", "\xC3\x84"}) EXPECT_TRUE(IsValidName(accepted));
  for (const char* rejected : {"", "   "}) EXPECT_FALSE(IsValidName(rejected));
}

// Twenty ä are 40 UTF-8 bytes. The cut counts characters and keeps 18 of them (36 bytes), and ä
// stays lowercase, as only a to z are upper-cased.
TEST(PhonebookRules, NameInputUpperCasesAsciiLettersAndCutsTo18Characters) {
  std::string umlauts20;
  std::string umlauts18;
  for (int i = 0; i < 20; ++i) umlauts20 += "\xC3\xA4";  // ä stays as it is
  for (int i = 0; i < 18; ++i) umlauts18 += "\xC3\xA4";
  const struct {
    std::string typed, name;
  } cases[] = {
      {"meier-m\xC3\xBCller 2", "MEIER-M\xC3\xBCLLER 2"},
      {"abcdefghijklmnopqrstuvwxyz", "ABCDEFGHIJKLMNOPQR"},
      {umlauts20, umlauts18},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(NameInput(c.typed), c.name) << c.typed;
}

TEST(PhonebookRules, AtMost200Entries) {
  // The argument is the count already stored: 199 still admits the 200th entry, 200 refuses the
  // 201st.
  EXPECT_TRUE(MayInsertEntry(0));
  EXPECT_TRUE(MayInsertEntry(199));
  EXPECT_FALSE(MayInsertEntry(200));
  EXPECT_FALSE(MayInsertEntry(201));
}

}  // namespace
}  // namespace qm

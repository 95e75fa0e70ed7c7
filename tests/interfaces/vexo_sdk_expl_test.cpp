/*
 * Checks VexoSdkExpl's fixed table of entry names and how loading binds it. A full library binds
 * every entry, and later loads keep that binding. A library lacking the last name throws
 * SdkAssertionFailure yet stays Loaded with the rest bound. A name that cannot be loaded leaves
 * the object NotLoaded, with a failure text and nothing bound.
 */
#include "interfaces/vexo_sdk_expl.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace qm {
namespace {

// Copies every entry pointer by index, so the same object can be compared with itself at two
// moments as plain arrays.
std::array<void*, kSdkEntryCount> Table(const VexoSdkExpl& sdk) {
  std::array<void*, kSdkEntryCount> table{};
  for (std::size_t i = 0; i < kSdkEntryCount; ++i) table[i] = sdk.Entry(i);
  return table;
}

TEST(VexoSdkExplTest, NamesAreTheSeventySevenOfTheListInOrderEachOnce) {
  // The set has kSdkEntryCount members only if no name repeats.
  const std::set<std::string> distinct(kSdkEntryNames.begin(), kSdkEntryNames.end());
  EXPECT_EQ(distinct.size(), kSdkEntryCount);
  EXPECT_STREQ(kSdkEntryNames.front(), "dsc_EnumSearch");
  EXPECT_STREQ(kSdkEntryNames[1], "dsc_Attach");
  EXPECT_STREQ(kSdkEntryNames[7], "dsc_GetName");
  EXPECT_STREQ(kSdkEntryNames.back(), "dsc_SetSearchOpt");
}

TEST(VexoSdkExplTest, BindsEveryNameOfTheLibraryAndASecondLoadChangesNothing) {
  VexoSdkExpl sdk;
  EXPECT_EQ(sdk.State(), SdkState::NotLoaded);
  sdk.SetLibraryName(VEXO_SDK_PATH);
  sdk.LoadSdkLibrary();
  ASSERT_EQ(sdk.State(), SdkState::Loaded);
  EXPECT_TRUE(sdk.Complete());
  EXPECT_TRUE(sdk.LoadFailure().empty());
  EXPECT_NE(sdk.EnumSearch(), nullptr);
  EXPECT_NE(sdk.Attach(), nullptr);
  EXPECT_NE(sdk.GetName(), nullptr);
  EXPECT_NE(sdk.SetSearchOpt(), nullptr);

  // Taken before the second load; equality after it shows that no entry was bound again from the
  // other library.
  const auto first = Table(sdk);
  // Even another name is not loaded once a library is.
  sdk.SetLibraryName(VEXO_SDK_WITHOUT_LAST_PATH);
  sdk.LoadSdkLibrary();
  EXPECT_EQ(sdk.State(), SdkState::Loaded);
  EXPECT_EQ(Table(sdk), first);

  sdk.FreeSdkLibrary();
  EXPECT_EQ(sdk.State(), SdkState::Freed);
  EXPECT_EQ(sdk.BoundCount(), 0u);
}

TEST(VexoSdkExplTest, LibraryWithoutTheLastNameBindsSeventySixAndNamesPositionSeventySeven) {
  VexoSdkExpl sdk;
  sdk.SetLibraryName(VEXO_SDK_WITHOUT_LAST_PATH);
  try {
    sdk.LoadSdkLibrary();
    FAIL() << "no assertion failure";
  } catch (const SdkAssertionFailure& failure) {
    // The missing last name is reported as position 77, while the 76 names before it stay bound,
    // as checked below.
    EXPECT_EQ(failure.Position(), 77u);
    const std::string text = failure.what();
    EXPECT_NE(text.find("VEXO_SDK_Expl"), std::string::npos) << text;
    EXPECT_NE(text.find("77"), std::string::npos) << text;
  }
  // The throw leaves the partial table in place: the state is Loaded, 76 entries are bound, and
  // the absent entry reads as null.
  EXPECT_EQ(sdk.State(), SdkState::Loaded);
  EXPECT_EQ(sdk.BoundCount(), 76u);
  EXPECT_FALSE(sdk.Complete());
  EXPECT_EQ(sdk.SetSearchOpt(), nullptr);
  // Loaded stays set: the binding is not tried again.
  EXPECT_NO_THROW(sdk.LoadSdkLibrary());
  EXPECT_EQ(sdk.BoundCount(), 76u);
}

TEST(VexoSdkExplTest, MissingOrEmptyLibraryNameIsAFailedLoadWithAnEmptyTable) {
  // An absolute path that does not exist, a bare file name that is not found, and the empty name
  // all end the same way.
  for (const std::string name : {"/nonexistent/libVEXO_SDK.so", "libVEXO_SDK_absent.so", ""}) {
    SCOPED_TRACE(name);
    VexoSdkExpl sdk;
    sdk.SetLibraryName(name);
    sdk.LoadSdkLibrary();
    EXPECT_EQ(sdk.State(), SdkState::NotLoaded);
    EXPECT_FALSE(sdk.LoadFailure().empty());
    EXPECT_EQ(sdk.BoundCount(), 0u);
    EXPECT_EQ(sdk.EnumSearch(), nullptr);
    // Nothing was loaded, so there is nothing to free.
    sdk.FreeSdkLibrary();
    EXPECT_EQ(sdk.State(), SdkState::NotLoaded);
  }
}

}  // namespace
}  // namespace qm

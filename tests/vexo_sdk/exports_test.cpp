// The shared library as a program binds it at run time: the 128 dsc_ functions by plain name,
// each with 32-bit arguments and a 32-bit result, and nothing else.

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <set>
#include <string>
#include <type_traits>

#include "vexo_sdk.h"

namespace {

// Argument bytes of a declared export, at four per argument; 0 when an argument or the result
// is not 32 bits wide.
template <typename Function>
struct ArgumentBytes;
// Only function pointers with the DSC_API convention match this specialization. The primary
// template has no definition, so a declaration of any other shape stops EXPORT from compiling.
template <typename Result, typename... Arguments>
struct ArgumentBytes<Result(DSC_API*)(Arguments...)> {
  // kAll32 requires an int32_t result and each argument to be either a 4-byte integral type or a
  // pointer of any kind. The fold over && is true when there are no arguments. Pointers count as
  // four bytes whatever their real width, so the byte count follows the 32-bit layout even on a
  // 64-bit build.
  static constexpr bool kAll32 = std::is_same_v<Result, int32_t> &&
                                 (((std::is_integral_v<Arguments> && sizeof(Arguments) == 4) ||
                                   std::is_pointer_v<Arguments>)&&...);
  // Example: int32_t(int32_t, int32_t, int32_t) gives 4 * 3 = 12. A single 16-bit argument makes
  // kAll32 false and the value 0, which no hand-written count in the table equals.
  static constexpr int kValue = kAll32 ? static_cast<int>(4 * sizeof...(Arguments)) : 0;
};

// One row per export: the name that dlsym and nm see, the byte count written by hand, and the
// count derived from the header declaration.
struct Export {
  const char* name;
  int argumentBytes;  // the "@N" of the name under stdcall decoration
  // Filled by ArgumentBytes from the declared type. It is 0 when the declaration is not all
  // 32-bit.
  int declaredBytes;
};

// Stringizes the identifier and takes the address of the function of that name. Each row therefore
// needs a matching declaration in vexo_sdk.h, or the table does not compile.
#define EXPORT(name, bytes)                                 \
  Export {                                                  \
#name, bytes, ArgumentBytes < decltype(&name)> ::kValue \
  }

// The 77 a program binds, in the order it binds them, then the 51 it leaves alone.
const Export kExports[] = {
    EXPORT(dsc_EnumSearch, 8),
    EXPORT(dsc_Attach, 8),
    EXPORT(dsc_Detach, 4),
    EXPORT(dsc_Login, 8),
    EXPORT(dsc_Logout, 4),
    EXPORT(dsc_GetKernelInfo, 8),
    EXPORT(dsc_SetPassword, 8),
    EXPORT(dsc_GetName, 8),
    EXPORT(dsc_SetName, 8),
    EXPORT(dsc_Locate, 8),
    EXPORT(dsc_SaveAndRestart, 4),
    EXPORT(dsc_Restart, 4),
    EXPORT(dsc_SetToFactoryDefault, 4),
    EXPORT(dsc_ClearUserAP, 4),
    EXPORT(dsc_GetAPInfo, 8),
    EXPORT(dsc_SetSDKDevFlag, 8),
    EXPORT(dsc_GetEnvironmentMode, 8),
    EXPORT(dsc_GetAPStatus, 8),
    EXPORT(dsc_RunOrStopUserAp, 8),
    EXPORT(dsc_SetPrivateKey, 8),
    EXPORT(dsc_RecvAPConfig, 12),
    EXPORT(dsc_UpgradeAPConfig, 12),
    EXPORT(dsc_RecvAPConfig_Bank, 20),
    EXPORT(dsc_UpgradeAPConfig_Bank, 16),
    EXPORT(dsc_RecvAPConfigBank, 20),
    EXPORT(dsc_UpgradeAPConfigBank, 16),
    EXPORT(dsc_UpgradeAPConfig_NoErase, 12),
    EXPORT(dsc_Erase_APConfig_Bank, 8),
    EXPORT(dsc_GetDSINFO, 8),
    EXPORT(dsc_GetFsInfo, 8),
    EXPORT(dsc_UpdateDSINFO, 8),
    EXPORT(dsc_GetTime, 8),
    EXPORT(dsc_GetWinTime, 8),
    EXPORT(dsc_SetTime, 8),
    EXPORT(dsc_SetWinTime, 8),
    EXPORT(dsc_GetTimeServer, 8),
    EXPORT(dsc_SetTimeServer, 8),
    EXPORT(dsc_Get_TimeZone_Index, 8),
    EXPORT(dsc_Set_TimeZone_Index, 8),
    EXPORT(dsc_GetIP, 12),
    EXPORT(dsc_SetIP, 12),
    EXPORT(dsc_GetNetmask, 12),
    EXPORT(dsc_SetNetmask, 12),
    EXPORT(dsc_GetGateway, 12),
    EXPORT(dsc_SetGateway, 12),
    EXPORT(dsc_GetIPConfig, 12),
    EXPORT(dsc_SetIPConfig, 12),
    EXPORT(dsc_GetNetstat, 16),
    EXPORT(dsc_GetNetstat_ex, 16),
    EXPORT(dsc_GetIfConfig, 16),
    EXPORT(dsc_GetRouting, 12),
    EXPORT(dsc_SetSerialPortName, 12),
    EXPORT(dsc_GetSerialIOCtl, 16),
    EXPORT(dsc_SetSerialIOCtl, 20),
    EXPORT(dsc_GetSerialFIFO, 16),
    EXPORT(dsc_SetSerialFIFO, 12),
    EXPORT(dsc_GetSerialInterface, 16),
    EXPORT(dsc_SetSerialInterface, 12),
    EXPORT(dsc_GetSerialLineStatus, 12),
    EXPORT(dsc_GetSerialDataCount, 12),
    EXPORT(dsc_GetMaxDIO, 8),
    EXPORT(dsc_GetDIOMode, 16),
    EXPORT(dsc_GetDIOState, 16),
    EXPORT(dsc_SetDIOMode, 16),
    EXPORT(dsc_SetDIOState, 16),
    EXPORT(dsc_GetIPLocation, 12),
    EXPORT(dsc_SetIPLocation, 12),
    EXPORT(dsc_IPLocationStart, 12),
    EXPORT(dsc_IPLocationPoll, 8),
    EXPORT(dsc_IPLocationEnd, 4),
    EXPORT(dsc_UpgradeAP, 8),
    EXPORT(dsc_UpgradeKernel, 8),
    EXPORT(dsc_UpgradeAPKernel, 8),
    EXPORT(dsc_LibSetProc, 12),
    EXPORT(dsc_LibSetTimeout, 12),
    EXPORT(dsc_LibSetUpgTimeout, 8),
    EXPORT(dsc_SetSearchOpt, 8),
    EXPORT(dsc_ClearLog, 4),
    EXPORT(dsc_GetAlert, 8),
    EXPORT(dsc_GetConsole, 8),
    EXPORT(dsc_GetDNS, 16),
    EXPORT(dsc_GetDataPacking, 12),
    EXPORT(dsc_GetDebug, 8),
    EXPORT(dsc_GetDriverMode, 12),
    EXPORT(dsc_GetIPFilter, 16),
    EXPORT(dsc_GetInactivityTime, 12),
    EXPORT(dsc_GetMailAlert, 8),
    EXPORT(dsc_GetOpMode, 12),
    EXPORT(dsc_GetPPPAuthTable, 12),
    EXPORT(dsc_GetPPPConfig, 12),
    EXPORT(dsc_GetPPPStatistic, 12),
    EXPORT(dsc_GetPPPStatus, 12),
    EXPORT(dsc_GetPortAlert, 12),
    EXPORT(dsc_GetSNMP, 8),
    EXPORT(dsc_GetSerialPortName, 12),
    EXPORT(dsc_GetTCPAliveTime, 12),
    EXPORT(dsc_GetTCPClientMode, 12),
    EXPORT(dsc_GetTCPServerMode, 12),
    EXPORT(dsc_GetTimeZone, 12),
    EXPORT(dsc_GetUDPMode, 12),
    EXPORT(dsc_GetWatchdog, 8),
    EXPORT(dsc_RecvLog, 16),
    EXPORT(dsc_RetriveMailAcount, 12),
    EXPORT(dsc_SetAlert, 8),
    EXPORT(dsc_SetChangeFirmware, 24),
    EXPORT(dsc_SetConsole, 8),
    EXPORT(dsc_SetDNS, 16),
    EXPORT(dsc_SetDataPacking, 12),
    EXPORT(dsc_SetDebug, 8),
    EXPORT(dsc_SetDriverMode, 12),
    EXPORT(dsc_SetIPFilter, 12),
    EXPORT(dsc_SetInactivityTime, 12),
    EXPORT(dsc_SetMailAcount, 12),
    EXPORT(dsc_SetMailAlert, 8),
    EXPORT(dsc_SetOPMode, 12),
    EXPORT(dsc_SetPPPAuthTable, 12),
    EXPORT(dsc_SetPPPConfig, 12),
    EXPORT(dsc_SetPortAlert, 12),
    EXPORT(dsc_SetSNMP, 8),
    EXPORT(dsc_SetTCPAlive, 12),
    EXPORT(dsc_SetTCPCliMode, 12),
    EXPORT(dsc_SetTCPSvrMode, 12),
    EXPORT(dsc_SetTimeZone, 12),
    EXPORT(dsc_SetUDPMode, 12),
    EXPORT(dsc_SetWatchdog, 8),
    EXPORT(dsc_Upgrade, 8),
    EXPORT(dsc_UpgradeFile, 8),
    EXPORT(dsc_Upgrade_WebKernel, 12),
};

#undef EXPORT

// Compared with the table size, so adding or removing a row without changing this number fails the
// first test.
constexpr size_t kExportCount = 128;

// A set drops repeats, so a name listed twice makes its size smaller than the row count.
std::set<std::string> ExportNames() {
  std::set<std::string> names;
  for (const Export& entry : kExports) names.insert(entry.name);
  return names;
}

TEST(SharedLibrary, DeclaresEveryExportWithItsThirtyTwoBitArguments) {
  // ASSERT stops here, because the checks after it assume the table is complete.
  ASSERT_EQ(std::size(kExports), kExportCount);
  EXPECT_EQ(ExportNames().size(), kExportCount) << "no name twice";
  // A mismatch means the hand-written size and the header declaration disagree. This includes
  // declaredBytes 0, which stands for a non-32-bit argument or result.
  for (const Export& entry : kExports)
    EXPECT_EQ(entry.declaredBytes, entry.argumentBytes) << entry.name;
}

TEST(SharedLibrary, ExportsTheDscFunctionsByPlainName) {
  // RTLD_NOW resolves all of the library's undefined symbols while loading, so a broken dependency
  // fails here rather than at the first call. RTLD_LOCAL keeps the library's symbols out of the
  // global scope of the test process.
  void* library = dlopen(VEXO_SDK_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  // EXPECT reports every missing name instead of stopping at the first one.
  for (const Export& entry : kExports) EXPECT_NE(dlsym(library, entry.name), nullptr) << entry.name;
  using SetTimeout = int32_t (*)(int32_t, int32_t, int32_t);
  // Binds the function by name and casts the pointer, the same way a program that loads the
  // library at run time would.
  auto setTimeout = reinterpret_cast<SetTimeout>(dlsym(library, "dsc_LibSetTimeout"));
  ASSERT_NE(setTimeout, nullptr);
  // The arguments after the handle are irrelevant here, because the unattached handle 0 alone is
  // enough for the refusal.
  EXPECT_EQ(setTimeout(0, -1, -1), DSC_ERR_BAD_ARGUMENT) << "no handle is attached after loading";
  // Closes the library only after the last call through setTimeout, since the pointer is invalid
  // once the library may be unloaded.
  dlclose(library);
}

TEST(SharedLibrary, ExportsNothingButTheDscFunctions) {
  // nm -D reads the dynamic symbol table, and --defined-only drops the symbols the library
  // imports, so only what it defines is listed.
  const std::string command = "nm -D --defined-only " + std::string(VEXO_SDK_PATH);
  // With pclose as the deleter, the pipe is closed and nm is waited for on every way out of the
  // test, including a failed ASSERT. A null result from popen is never passed to pclose.
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  ASSERT_TRUE(pipe);
  // Each name nm lists is removed from missing. Whatever is left at the end was never exported.
  std::set<std::string> missing = ExportNames();
  std::set<std::string> extra;
  char line[512];
  while (fgets(line, sizeof line, pipe.get())) {
    std::string text(line);
    // Only symbols of type T, defined in the text section, are looked at. Lines of any other
    // symbol type are skipped.
    const size_t type = text.find(" T ");
    if (type == std::string::npos) continue;
    // The name starts right after the three characters of " T ".
    std::string name = text.substr(type + 3);
    // Strips the newline, and any carriage return, that fgets keeps at the end of the line.
    name.erase(name.find_last_not_of("\r\n") + 1);
    // erase returns the number of elements removed. A result of 0 means the name is not in the
    // table, or was already seen, so it counts as extra.
    if (missing.erase(name) == 0) extra.insert(name);
  }
  // ADD_FAILURE records each name and lets the loop go on, so all missing and all extra names are
  // listed in one run.
  for (const std::string& name : missing) ADD_FAILURE() << "not exported: " << name;
  for (const std::string& name : extra) ADD_FAILURE() << "exported beyond the 128: " << name;
}

}  // namespace

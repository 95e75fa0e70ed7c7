/*
 * Loads the device-server library at run time with dlopen and resolves every name of
 * kSdkEntryNames with dlsym into the table, slot for slot in list order. LoadPath picks the file:
 * a copy beside the executable, then the install the executable belongs to, then the loader's own
 * search. LoadSdkLibrary must have run before the typed accessors give anything but null, since
 * they only cast fixed slots of that table. ProgramSdk keeps one binding whose destructor closes
 * the library when the program ends.
 */
#include "interfaces/vexo_sdk_expl.h"

#include <dlfcn.h>

#include <filesystem>
#include <system_error>

namespace qm {

namespace {

// Positions in kSdkEntryNames: dsc_EnumSearch is at 0, dsc_Attach at 1, dsc_GetName at 7 and
// dsc_SetSearchOpt at 76, the last of the 77.
constexpr std::size_t kEnumSearch = 0;
constexpr std::size_t kAttach = 1;
constexpr std::size_t kGetName = 7;
constexpr std::size_t kSetSearchOpt = 76;

// Empty when /proc/self/exe cannot be read; LoadPath then skips both folder lookups.
std::filesystem::path ExecutableFolder() {
  std::error_code error;
  const auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::filesystem::path() : executable.parent_path();
}

// Where the library is opened from: a copy beside the executable takes precedence, as the
// program folder does for a Windows program; then the library of the install the executable
// belongs to; otherwise the loader's own search. The link name libVEXO_SDK.so belongs to the
// development files, which a system running the program need not have: the installed library is
// asked for by its soname.
std::string LoadPath(const std::string& name) {
  // A path with a '/' bypasses every lookup and the soname swap.
  if (name.find('/') != std::string::npos) return name;
  const std::filesystem::path folder = ExecutableFolder();
  // The soname replaces only the exact link name; any other plain name is looked for as given.
  const std::string installed = name == kSdkLibraryFile ? kSdkLibrarySoname : name;
  std::error_code error;
  if (!folder.empty()) {
    // With an error_code, a lookup that fails counts as absent and the next choice is tried.
    if (std::filesystem::exists(folder / name, error)) return folder / name;
    // Named in full: a loader search from inside an interposed dlopen (a sanitizer's) would not
    // see the executable's run path.
    const std::filesystem::path own = folder / QM_BIN_TO_LIB / installed;
    // lexically_normal removes the '.' and '..' segments the join may leave, so dlopen gets a
    // plain full path.
    if (std::filesystem::exists(own, error)) return own.lexically_normal();
  }
  // A plain name, so dlopen runs the loader's search with the executable's run path.
  return installed;
}

// Turns a table slot into the typed function pointer; a null slot gives a null pointer.
template <typename Proc>
Proc As(void* entry) {
  return reinterpret_cast<Proc>(entry);
}

}  // namespace

const std::array<const char*, kSdkEntryCount> kSdkEntryNames = {
    "dsc_EnumSearch",
    "dsc_Attach",
    "dsc_Detach",
    "dsc_Login",
    "dsc_Logout",
    "dsc_GetKernelInfo",
    "dsc_SetPassword",
    "dsc_GetName",
    "dsc_SetName",
    "dsc_Locate",
    "dsc_SaveAndRestart",
    "dsc_Restart",
    "dsc_SetToFactoryDefault",
    "dsc_ClearUserAP",
    "dsc_GetAPInfo",
    "dsc_SetSDKDevFlag",
    "dsc_GetEnvironmentMode",
    "dsc_GetAPStatus",
    "dsc_RunOrStopUserAp",
    "dsc_SetPrivateKey",
    "dsc_RecvAPConfig",
    "dsc_UpgradeAPConfig",
    "dsc_RecvAPConfig_Bank",
    "dsc_UpgradeAPConfig_Bank",
    "dsc_RecvAPConfigBank",
    "dsc_UpgradeAPConfigBank",
    "dsc_UpgradeAPConfig_NoErase",
    "dsc_Erase_APConfig_Bank",
    "dsc_GetDSINFO",
    "dsc_GetFsInfo",
    "dsc_UpdateDSINFO",
    "dsc_GetTime",
    "dsc_GetWinTime",
    "dsc_SetTime",
    "dsc_SetWinTime",
    "dsc_GetTimeServer",
    "dsc_SetTimeServer",
    "dsc_Get_TimeZone_Index",
    "dsc_Set_TimeZone_Index",
    "dsc_GetIP",
    "dsc_SetIP",
    "dsc_GetNetmask",
    "dsc_SetNetmask",
    "dsc_GetGateway",
    "dsc_SetGateway",
    "dsc_GetIPConfig",
    "dsc_SetIPConfig",
    "dsc_GetNetstat",
    "dsc_GetNetstat_ex",
    "dsc_GetIfConfig",
    "dsc_GetRouting",
    "dsc_SetSerialPortName",
    "dsc_GetSerialIOCtl",
    "dsc_SetSerialIOCtl",
    "dsc_GetSerialFIFO",
    "dsc_SetSerialFIFO",
    "dsc_GetSerialInterface",
    "dsc_SetSerialInterface",
    "dsc_GetSerialLineStatus",
    "dsc_GetSerialDataCount",
    "dsc_GetMaxDIO",
    "dsc_GetDIOMode",
    "dsc_GetDIOState",
    "dsc_SetDIOMode",
    "dsc_SetDIOState",
    "dsc_GetIPLocation",
    "dsc_SetIPLocation",
    "dsc_IPLocationStart",
    "dsc_IPLocationPoll",
    "dsc_IPLocationEnd",
    "dsc_UpgradeAP",
    "dsc_UpgradeKernel",
    "dsc_UpgradeAPKernel",
    "dsc_LibSetProc",
    "dsc_LibSetTimeout",
    "dsc_LibSetUpgTimeout",
    "dsc_SetSearchOpt",
};

// position is 1-based, hence position - 1: position 2 reads "entry 2 of 77: dsc_Attach is missing
// from" the path.
SdkAssertionFailure::SdkAssertionFailure(std::size_t position, const std::string& library)
    : std::runtime_error("Assertion failed (VEXO_SDK_Expl, entry " + std::to_string(position) +
                         " of " + std::to_string(kSdkEntryCount) + ": " +
                         kSdkEntryNames[position - 1] + " is missing from " + library + ")"),
      m_position(position) {}

VexoSdkExpl::~VexoSdkExpl() {
  FreeSdkLibrary();
}

void VexoSdkExpl::LoadSdkLibrary() {
  if (m_state == SdkState::Loaded) return;
  // dlopen takes an empty name for the program itself.
  if (m_libraryName.empty()) {
    m_loadFailure = "no library name";
    return;
  }
  const std::string path = LoadPath(m_libraryName);
  // RTLD_NOW resolves the library's own references at load, so a broken dependency fails here and
  // not at a later call; RTLD_LOCAL keeps its symbols from resolving other libraries' lookups.
  m_handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!m_handle) {
    const char* reason = ::dlerror();
    // dlerror can return null, so a message naming the path stands in.
    m_loadFailure = reason ? reason : path + ": cannot be loaded";
    return;
  }
  m_loadFailure.clear();
  // Set before binding, so that after a throw FreeSdkLibrary still closes the handle.
  m_state = SdkState::Loaded;
  for (std::size_t i = 0; i < kSdkEntryCount; ++i) {
    void* entry = ::dlsym(m_handle, kSdkEntryNames[i]);
    // The throw leaves slots i onward null, which BoundCount reports as i.
    if (!entry) throw SdkAssertionFailure(i + 1, path);
    m_table[i] = entry;
  }
}

void VexoSdkExpl::FreeSdkLibrary() {
  // From Freed, LoadSdkLibrary opens the library again, since it returns early only in Loaded.
  if (m_state != SdkState::Loaded) return;
  m_table.fill(nullptr);
  ::dlclose(m_handle);
  m_handle = nullptr;
  m_state = SdkState::Freed;
}

std::size_t VexoSdkExpl::BoundCount() const {
  std::size_t count = 0;
  while (count < kSdkEntryCount && m_table[count]) ++count;
  return count;
}

VexoSdkExpl::EnumSearchProc VexoSdkExpl::EnumSearch() const {
  return As<EnumSearchProc>(m_table[kEnumSearch]);
}

VexoSdkExpl::AttachProc VexoSdkExpl::Attach() const {
  return As<AttachProc>(m_table[kAttach]);
}

VexoSdkExpl::GetNameProc VexoSdkExpl::GetName() const {
  return As<GetNameProc>(m_table[kGetName]);
}

VexoSdkExpl::SetSearchOptProc VexoSdkExpl::SetSearchOpt() const {
  return As<SetSearchOptProc>(m_table[kSetSearchOpt]);
}

VexoSdkExpl& ProgramSdk() {
  // Constructed on first call; its destructor runs at program exit and frees a loaded library.
  static VexoSdkExpl sdk;
  return sdk;
}

}  // namespace qm

#pragma once

// VEXO_SDK_Expl: the device-server library, bound at run time. The program is not linked against
// libVEXO_SDK.so: it loads it by file name, resolves a fixed list of 77 entry points into a
// table and keeps it loaded until it ends. Only the search, attach and name read are called; the
// rest of the table mirrors the library's interface.

#include <array>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "vexo_sdk/include/vexo_sdk.h"

namespace qm {

// Looked for in the executable's folder first (a build or portable copy); otherwise the
// installed library is opened by its soname through the loader's search, which an installed
// program's run path points at its own install's library folder.
inline constexpr char kSdkLibraryFile[] = "libVEXO_SDK.so";
inline constexpr char kSdkLibrarySoname[] = "libVEXO_SDK.so.2";
inline constexpr std::size_t kSdkEntryCount = 77;

// The names in binding order; the table keeps this order.
extern const std::array<const char*, kSdkEntryCount> kSdkEntryNames;

enum class SdkState : std::uint8_t { NotLoaded, Loaded, Freed };

// The library was loaded but lacks a name of the list. Names the unit and the 1-based position
// of the first missing name.
class SdkAssertionFailure : public std::runtime_error {
 public:
  SdkAssertionFailure(std::size_t position, const std::string& library);
  std::size_t Position() const { return m_position; }

 private:
  std::size_t m_position;
};

class VexoSdkExpl {
 public:
  using EnumSearchProc = decltype(&dsc_EnumSearch);
  using AttachProc = decltype(&dsc_Attach);
  using GetNameProc = decltype(&dsc_GetName);
  using SetSearchOptProc = decltype(&dsc_SetSearchOpt);

  VexoSdkExpl() = default;
  // FreeSdkLibrary, when the library was loaded.
  ~VexoSdkExpl();
  VexoSdkExpl(const VexoSdkExpl&) = delete;
  VexoSdkExpl& operator=(const VexoSdkExpl&) = delete;

  // SdkLibraryName: a plain file name is looked for in the executable's folder, then through the
  // system's search path (kSdkLibraryFile by its soname); a name with a '/' is loaded as it is.
  void SetLibraryName(std::string name) { m_libraryName = std::move(name); }
  const std::string& LibraryName() const { return m_libraryName; }

  // Does nothing once loaded. A failed load (an empty name among the causes) leaves the binding
  // not loaded and the table empty. Throws SdkAssertionFailure at the first missing name: the
  // library stays loaded and the entries from that name on stay empty.
  void LoadSdkLibrary();
  // Frees a loaded library; the table is emptied.
  void FreeSdkLibrary();

  SdkState State() const { return m_state; }
  // Why the last load failed, empty when it did not.
  const std::string& LoadFailure() const { return m_loadFailure; }
  // The entries bound, counted from the first; kSdkEntryCount when the table is complete.
  std::size_t BoundCount() const;
  bool Complete() const { return BoundCount() == kSdkEntryCount; }
  void* Entry(std::size_t index) const { return m_table[index]; }

  // The entry points the program calls, and the one tests shorten the search with; null while
  // unbound.
  EnumSearchProc EnumSearch() const;
  AttachProc Attach() const;
  GetNameProc GetName() const;
  SetSearchOptProc SetSearchOpt() const;

 private:
  std::string m_libraryName;
  void* m_handle = nullptr;
  SdkState m_state = SdkState::NotLoaded;
  std::string m_loadFailure;
  std::array<void*, kSdkEntryCount> m_table{};
};

// The program's binding; freed when the program ends.
VexoSdkExpl& ProgramSdk();

}  // namespace qm

/*
 * VEXO_SDK.dll in a Windows loader, bound as a program binds it: by LoadLibraryA and the exact
 * decorated names. Checks the export table, the runtime the DLL imports, its version, the stdcall
 * convention of every export, the argument checks, and a session with a device server (ds-sim)
 * on loopback.
 *
 * Usage: dll_test DLL LOG IP MAC CLASS MODEL NAME PASSWORD
 *   DLL   the library to load
 *   LOG   ds-sim's request log: it must not grow while the argument checks run
 *   IP .. PASSWORD  the device ds-sim simulates (MAC aa:bb:..., CLASS 8 and MODEL 4 hex digits)
 */
#include <windows.h>
#include <winsock2.h>

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "vexo_sdk.h"

/* Every CHECK counts here, and main's exit code and its decision to run the device checks rest on
   g_failures. */
static int g_failures;
static int g_checks;

/* The do-while(0) makes CHECK one statement, safe after an unbraced if; the condition runs once,
   and at least a format string must follow it for the message. */
#define CHECK(condition, ...)                                     \
  do {                                                            \
    ++g_checks;                                                   \
    if (!(condition)) {                                           \
      ++g_failures;                                               \
      printf("FAIL %s:%d: %s: ", __FILE__, __LINE__, #condition); \
      printf(__VA_ARGS__);                                        \
      printf("\n");                                               \
    }                                                             \
  } while (0)

/* ---- The exports ---- */

typedef struct Export {
  /* The plain name; the decorated name callers bind is derived from it by DecoratedName. */
  const char* name;
  /* The number of 32-bit arguments: it gives the stdcall suffix (4 bytes each) and the count
     CallExport checks every call against. */
  int argumentCount;
} Export;

/* The 77 a program binds, in the order it binds them, then the 51 it leaves alone. */
static const Export kExports[] = {
    {"dsc_EnumSearch", 2},
    {"dsc_Attach", 2},
    {"dsc_Detach", 1},
    {"dsc_Login", 2},
    {"dsc_Logout", 1},
    {"dsc_GetKernelInfo", 2},
    {"dsc_SetPassword", 2},
    {"dsc_GetName", 2},
    {"dsc_SetName", 2},
    {"dsc_Locate", 2},
    {"dsc_SaveAndRestart", 1},
    {"dsc_Restart", 1},
    {"dsc_SetToFactoryDefault", 1},
    {"dsc_ClearUserAP", 1},
    {"dsc_GetAPInfo", 2},
    {"dsc_SetSDKDevFlag", 2},
    {"dsc_GetEnvironmentMode", 2},
    {"dsc_GetAPStatus", 2},
    {"dsc_RunOrStopUserAp", 2},
    {"dsc_SetPrivateKey", 2},
    {"dsc_RecvAPConfig", 3},
    {"dsc_UpgradeAPConfig", 3},
    {"dsc_RecvAPConfig_Bank", 5},
    {"dsc_UpgradeAPConfig_Bank", 4},
    {"dsc_RecvAPConfigBank", 5},
    {"dsc_UpgradeAPConfigBank", 4},
    {"dsc_UpgradeAPConfig_NoErase", 3},
    {"dsc_Erase_APConfig_Bank", 2},
    {"dsc_GetDSINFO", 2},
    {"dsc_GetFsInfo", 2},
    {"dsc_UpdateDSINFO", 2},
    {"dsc_GetTime", 2},
    {"dsc_GetWinTime", 2},
    {"dsc_SetTime", 2},
    {"dsc_SetWinTime", 2},
    {"dsc_GetTimeServer", 2},
    {"dsc_SetTimeServer", 2},
    {"dsc_Get_TimeZone_Index", 2},
    {"dsc_Set_TimeZone_Index", 2},
    {"dsc_GetIP", 3},
    {"dsc_SetIP", 3},
    {"dsc_GetNetmask", 3},
    {"dsc_SetNetmask", 3},
    {"dsc_GetGateway", 3},
    {"dsc_SetGateway", 3},
    {"dsc_GetIPConfig", 3},
    {"dsc_SetIPConfig", 3},
    {"dsc_GetNetstat", 4},
    {"dsc_GetNetstat_ex", 4},
    {"dsc_GetIfConfig", 4},
    {"dsc_GetRouting", 3},
    {"dsc_SetSerialPortName", 3},
    {"dsc_GetSerialIOCtl", 4},
    {"dsc_SetSerialIOCtl", 5},
    {"dsc_GetSerialFIFO", 4},
    {"dsc_SetSerialFIFO", 3},
    {"dsc_GetSerialInterface", 4},
    {"dsc_SetSerialInterface", 3},
    {"dsc_GetSerialLineStatus", 3},
    {"dsc_GetSerialDataCount", 3},
    {"dsc_GetMaxDIO", 2},
    {"dsc_GetDIOMode", 4},
    {"dsc_GetDIOState", 4},
    {"dsc_SetDIOMode", 4},
    {"dsc_SetDIOState", 4},
    {"dsc_GetIPLocation", 3},
    {"dsc_SetIPLocation", 3},
    {"dsc_IPLocationStart", 3},
    {"dsc_IPLocationPoll", 2},
    {"dsc_IPLocationEnd", 1},
    {"dsc_UpgradeAP", 2},
    {"dsc_UpgradeKernel", 2},
    {"dsc_UpgradeAPKernel", 2},
    {"dsc_LibSetProc", 3},
    {"dsc_LibSetTimeout", 3},
    {"dsc_LibSetUpgTimeout", 2},
    {"dsc_SetSearchOpt", 2},
    {"dsc_ClearLog", 1},
    {"dsc_GetAlert", 2},
    {"dsc_GetConsole", 2},
    {"dsc_GetDNS", 4},
    {"dsc_GetDataPacking", 3},
    {"dsc_GetDebug", 2},
    {"dsc_GetDriverMode", 3},
    {"dsc_GetIPFilter", 4},
    {"dsc_GetInactivityTime", 3},
    {"dsc_GetMailAlert", 2},
    {"dsc_GetOpMode", 3},
    {"dsc_GetPPPAuthTable", 3},
    {"dsc_GetPPPConfig", 3},
    {"dsc_GetPPPStatistic", 3},
    {"dsc_GetPPPStatus", 3},
    {"dsc_GetPortAlert", 3},
    {"dsc_GetSNMP", 2},
    {"dsc_GetSerialPortName", 3},
    {"dsc_GetTCPAliveTime", 3},
    {"dsc_GetTCPClientMode", 3},
    {"dsc_GetTCPServerMode", 3},
    {"dsc_GetTimeZone", 3},
    {"dsc_GetUDPMode", 3},
    {"dsc_GetWatchdog", 2},
    {"dsc_RecvLog", 4},
    {"dsc_RetriveMailAcount", 3},
    {"dsc_SetAlert", 2},
    {"dsc_SetChangeFirmware", 6},
    {"dsc_SetConsole", 2},
    {"dsc_SetDNS", 4},
    {"dsc_SetDataPacking", 3},
    {"dsc_SetDebug", 2},
    {"dsc_SetDriverMode", 3},
    {"dsc_SetIPFilter", 3},
    {"dsc_SetInactivityTime", 3},
    {"dsc_SetMailAcount", 3},
    {"dsc_SetMailAlert", 2},
    {"dsc_SetOPMode", 3},
    {"dsc_SetPPPAuthTable", 3},
    {"dsc_SetPPPConfig", 3},
    {"dsc_SetPortAlert", 3},
    {"dsc_SetSNMP", 2},
    {"dsc_SetTCPAlive", 3},
    {"dsc_SetTCPCliMode", 3},
    {"dsc_SetTCPSvrMode", 3},
    {"dsc_SetTimeZone", 3},
    {"dsc_SetUDPMode", 3},
    {"dsc_SetWatchdog", 2},
    {"dsc_Upgrade", 2},
    {"dsc_UpgradeFile", 2},
    {"dsc_Upgrade_WebKernel", 3},
};

/* kBoundCount splits the table into the bound first part and the rest; kMaxArguments is the
   largest count in the table, dsc_SetChangeFirmware's 6, and sizes the argument array in
   CheckBadHandles. */
enum { kExportCount = sizeof kExports / sizeof kExports[0], kBoundCount = 77, kMaxArguments = 6 };
/* Keeps the table at 128 entries, so that the 77 + 51 split and the export count checks agree. */
_Static_assert(kExportCount == 128, "the library exports 128 functions");

/* Parallel to kExports and filled by Bind; an entry left NULL is never called. */
static FARPROC g_entries[kExportCount];

/* The name a caller binds: the stdcall decoration, or the C++ name of the two watchdog exports. */
static void DecoratedName(const Export* entry, char* out, size_t size) {
  /* For example dsc_Attach with 2 arguments becomes "_dsc_Attach@8"; the two watchdog exports are
     bound by the fixed C++ decorated names instead. */
  if (strcmp(entry->name, "dsc_GetWatchdog") == 0)
    snprintf(out, size, "?dsc_GetWatchdog@@YGHHPAH@Z");
  else if (strcmp(entry->name, "dsc_SetWatchdog") == 0)
    snprintf(out, size, "?dsc_SetWatchdog@@YGHHH@Z");
  else
    snprintf(out, size, "_%s@%d", entry->name, 4 * entry->argumentCount);
}

static int ExportIndex(const char* name) {
  for (int i = 0; i < kExportCount; ++i)
    if (strcmp(kExports[i].name, name) == 0) return i;
  /* A name missing from the table ends the run with code 2, as a bad command line does, not as a
     failed check. */
  fprintf(stderr, "dll_test: no export %s in the table\n", name);
  exit(2);
}

/* ---- Calls that measure the stack ---- */

/*
 * Pushes count 32-bit arguments right to left, calls fn and returns its result. *stackDelta gets
 * ESP after the call minus ESP before the pushes: 0 when the callee removed exactly its
 * arguments, as stdcall requires; -4 x count when it left them (cdecl). ESP is put back either way.
 */
int32_t __cdecl CallMeasured(FARPROC fn, const int32_t* args, int32_t count, int32_t* stackDelta);
/* EBP, ESI and EDI are saved because the calling convention has the callee preserve them. EDI
   holds args, ECX the count, ESI the stack pointer before the pushes. The loop pushes
   args[count-1] first and args[0] last, so args[0] sits on top. After the call ECX = ESP - ESI,
   ESP is reset from ESI so the pops work whatever the callee did, and the difference is stored
   through the fourth argument. Nothing writes EAX after the call, so the export's result is
   returned. For a two-argument cdecl callee the delta is -8. */
__asm__(
    ".text\n"
    ".globl _CallMeasured\n"
    "_CallMeasured:\n"
    "  pushl %ebp\n"
    "  movl %esp, %ebp\n"
    "  pushl %esi\n"
    "  pushl %edi\n"
    "  movl 12(%ebp), %edi\n"
    "  movl 16(%ebp), %ecx\n"
    "  movl %esp, %esi\n"
    "1:\n"
    "  testl %ecx, %ecx\n"
    "  jz 2f\n"
    "  pushl -4(%edi,%ecx,4)\n"
    "  decl %ecx\n"
    "  jmp 1b\n"
    "2:\n"
    "  call *8(%ebp)\n"
    "  movl %esp, %ecx\n"
    "  subl %esi, %ecx\n"
    "  movl %esi, %esp\n"
    "  movl 20(%ebp), %edx\n"
    "  movl %ecx, (%edx)\n"
    "  popl %edi\n"
    "  popl %esi\n"
    "  popl %ebp\n"
    "  ret\n");

/* Calls an export by name with its arguments and checks that it kept the stack balanced. */
static int32_t CallExport(const char* name, int32_t count, const int32_t* args) {
  const int index = ExportIndex(name);
  /* The call's count must match the table, since a stdcall callee removes exactly the bytes its
     decoration states. */
  CHECK(kExports[index].argumentCount == count, "%s takes %d arguments, called with %d", name,
        kExports[index].argumentCount, count);
  /* Unbound entries return INT32_MIN without a call; Bind has already counted them as failures. */
  if (!g_entries[index]) return INT32_MIN;
  int32_t delta = -1;
  const int32_t result = CallMeasured(g_entries[index], args, count, &delta);
  CHECK(delta == 0, "%s left the stack %d bytes off", name, (int)delta);
  return result;
}

/* ARGS makes an array compound literal, COUNT divides its size by 4, and CALL stringizes the
   export name for the table lookup: CALL(dsc_Detach, h) becomes CallExport("dsc_Detach", 1, ...). */
#define ARGS(...) ((const int32_t[]){__VA_ARGS__})
#define COUNT(...) ((int32_t)(sizeof ARGS(__VA_ARGS__) / sizeof(int32_t)))
#define CALL(name, ...) CallExport(#name, COUNT(__VA_ARGS__), ARGS(__VA_ARGS__))
/* Pointers fit in int32_t only because this runs as a 32-bit process, which CallMeasured needs
   anyway. */
#define PTR(pointer) ((int32_t)(intptr_t)(pointer))

/* ---- The module as loaded ---- */

static const IMAGE_DATA_DIRECTORY* Directory(HMODULE module, int which) {
  const BYTE* base = (const BYTE*)module;
  const IMAGE_DOS_HEADER* dos = (const IMAGE_DOS_HEADER*)base;
  /* Follows e_lfanew from the DOS header to the 32-bit NT headers, without checking either
     signature. */
  const IMAGE_NT_HEADERS32* nt = (const IMAGE_NT_HEADERS32*)(base + dos->e_lfanew);
  return &nt->OptionalHeader.DataDirectory[which];
}

/* The export table holds the 128 names and nothing else: no plain names beside the decorated. */
static void CheckExportTable(HMODULE module) {
  const BYTE* base = (const BYTE*)module;
  const IMAGE_DATA_DIRECTORY* directory = Directory(module, IMAGE_DIRECTORY_ENTRY_EXPORT);
  CHECK(directory->VirtualAddress != 0, "the DLL has no export table");
  if (directory->VirtualAddress == 0) return;
  const IMAGE_EXPORT_DIRECTORY* exports =
      (const IMAGE_EXPORT_DIRECTORY*)(base + directory->VirtualAddress);
  /* The module name inside the export table is compared without regard to case. */
  CHECK(_stricmp((const char*)(base + exports->Name), "VEXO_SDK.dll") == 0, "module name %s",
        (const char*)(base + exports->Name));
  CHECK(exports->NumberOfNames == kExportCount, "%lu names exported",
        (unsigned long)exports->NumberOfNames);
  CHECK(exports->NumberOfFunctions == kExportCount, "%lu functions exported",
        (unsigned long)exports->NumberOfFunctions);
  /* How often each table entry matched an exported name; each must end at exactly 1. */
  int seen[kExportCount] = {0};
  const DWORD* names = (const DWORD*)(base + exports->AddressOfNames);
  for (DWORD i = 0; i < exports->NumberOfNames; ++i) {
    const char* exported = (const char*)(base + names[i]);
    int known = 0;
    /* Stops at the first decorated name that matches, so an exported name counts for one entry at
       most. */
    for (int k = 0; k < kExportCount && !known; ++k) {
      char decorated[64];
      DecoratedName(&kExports[k], decorated, sizeof decorated);
      if (strcmp(exported, decorated) == 0) {
        known = 1;
        ++seen[k];
      }
    }
    /* An undecorated copy of a name matches no decorated entry and fails here. */
    CHECK(known, "exported beyond the 128: %s", exported);
  }
  for (int k = 0; k < kExportCount; ++k)
    CHECK(seen[k] == 1, "%s exported %d times", kExports[k].name, seen[k]);
}

/* Every DLL the library imports is the system's: the C and C++ runtimes are linked in. */
static void CheckImports(HMODULE module) {
  const BYTE* base = (const BYTE*)module;
  const IMAGE_DATA_DIRECTORY* directory = Directory(module, IMAGE_DIRECTORY_ENTRY_IMPORT);
  char system[MAX_PATH];
  /* The length, not the return of GetSystemDirectoryA alone, is checked: 0 means failure and a
     value at least the buffer size means it did not fit. */
  const UINT systemLength = GetSystemDirectoryA(system, sizeof system);
  CHECK(systemLength > 0 && systemLength < sizeof system, "no system directory");
  int imports = 0;
  /* Descriptors run until one with a zero Name; a module without an import directory skips the
     loop and fails the count check below. */
  for (const IMAGE_IMPORT_DESCRIPTOR* entry =
           (const IMAGE_IMPORT_DESCRIPTOR*)(base + directory->VirtualAddress);
       directory->VirtualAddress != 0 && entry->Name != 0; ++entry) {
    const char* name = (const char*)(base + entry->Name);
    char path[MAX_PATH] = "";
    /* The imports are already mapped by LoadLibraryA, so only their handles are looked up; an
       import not found leaves the path empty and fails the check. */
    const HMODULE imported = GetModuleHandleA(name);
    if (imported) GetModuleFileNameA(imported, path, sizeof path);
    /* The backslash right after the prefix keeps a directory whose name merely starts with the
       system path from passing. */
    CHECK(_strnicmp(path, system, systemLength) == 0 && path[systemLength] == '\\',
          "%s is loaded from %s, not from %s", name, path, system);
    ++imports;
  }
  CHECK(imports > 0, "no imports found");
}

static void CheckVersion(const char* path) {
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeA(path, &ignored);
  CHECK(size > 0, "no version resource");
  if (size == 0) return;
  void* info = malloc(size);
  VS_FIXEDFILEINFO* fixed = NULL;
  UINT fixedSize = 0;
  if (GetFileVersionInfoA(path, 0, size, info) &&
      VerQueryValueA(info, "\\", (void**)&fixed, &fixedSize) && fixedSize >= sizeof *fixed) {
    /* The high and low words of the MS dword hold the major and minor numbers and the LS dword the
       build and revision, all checked against the text version below. */
    CHECK(fixed->dwFileVersionMS == 0x00020007 && fixed->dwFileVersionLS == 0,
          "file version %lx.%lx", (unsigned long)fixed->dwFileVersionMS,
          (unsigned long)fixed->dwFileVersionLS);
    CHECK(fixed->dwProductVersionMS == 0x00020007 && fixed->dwProductVersionLS == 0,
          "product version %lx.%lx", (unsigned long)fixed->dwProductVersionMS,
          (unsigned long)fixed->dwProductVersionLS);
  } else {
    CHECK(0, "version resource unreadable");
  }
  const char* text = NULL;
  UINT textSize = 0;
  /* text stays NULL when the query fails, so the message prints "(none)" instead. */
  CHECK(VerQueryValueA(info, "\\StringFileInfo\\040904E4\\FileVersion", (void**)&text, &textSize) &&
            strcmp(text, "2.7.0.0") == 0,
        "FileVersion text %s", text ? text : "(none)");
  free(info);
}

/* Binding: the 77 in their order, as a program's table holds them, then the other 51. */
static void Bind(HMODULE module) {
  for (int i = 0; i < kExportCount; ++i) {
    char decorated[64];
    DecoratedName(&kExports[i], decorated, sizeof decorated);
    /* All 128 are looked up in table order; the message gives the 1-based entry and whether it
       belongs to the bound 77. */
    g_entries[i] = GetProcAddress(module, decorated);
    CHECK(g_entries[i] != NULL, "%s (entry %d%s) not found", decorated, i + 1,
          i < kBoundCount ? " of the bound 77" : "");
  }
}

/* ---- Library settings and argument checks, without a device ---- */

static int32_t __stdcall StopAtOnce(uint32_t code, int32_t value1, int32_t value2,
                                    int32_t userValue) {
  (void)code, (void)value1, (void)value2, (void)userValue;
  /* Registered and cleared again with no call in between, so it is not expected to run. */
  return 0;
}

static void CheckSettingsAndHandles(void) {
  /* -7 makes it visible that the successful attach below writes 0 into the handle. */
  int32_t handle = -7;
  DSINFO record;
  memset(&record, 0, sizeof record);
  /* A zeroed record with the direct flag is enough to attach, with no device behind it. */
  record.Flags = DSINFO_FLAG_DIRECT;

  /* -1 for both values keeps the current search options. */
  CHECK(CALL(dsc_SetSearchOpt, -1, -1) == DSC_OK, "search options kept");
  CHECK(CALL(dsc_LibSetTimeout, 0, -1, -1) == DSC_ERR_BAD_ARGUMENT, "no handle before attach");
  CHECK(CALL(dsc_Attach, 0, PTR(&handle)) == DSC_ERR_BAD_ARGUMENT, "attach without a record");
  CHECK(CALL(dsc_Attach, PTR(&record), 0) == DSC_ERR_BAD_ARGUMENT, "attach without a handle");
  /* The first free handle is 0; CheckDevice relies on it being free again after the detach at the
     end. */
  CHECK(CALL(dsc_Attach, PTR(&record), PTR(&handle)) == DSC_OK && handle == 0, "attach: %d",
        (int)handle);
  CHECK(CALL(dsc_LibSetTimeout, handle, -1, -1) == DSC_OK, "timeout kept");
  CHECK(CALL(dsc_LibSetTimeout, handle, 250, 1) == DSC_OK, "timeout set");
  CHECK(CALL(dsc_LibSetProc, handle, PTR(StopAtOnce), 9) == DSC_OK, "progress procedure set");
  CHECK(CALL(dsc_LibSetProc, handle, 0, 0) == DSC_OK, "progress procedure cleared");
  CHECK(CALL(dsc_LibSetUpgTimeout, handle, 5000) == DSC_OK, "upgrade timeout set");
  /* -1 and 512 are outside the handles given out, and handle + 1 is a slot that was never
     attached. */
  const int32_t badHandles[] = {-1, 512, handle + 1};
  for (size_t i = 0; i < sizeof badHandles / sizeof badHandles[0]; ++i) {
    CHECK(CALL(dsc_LibSetTimeout, badHandles[i], 100, 1) == DSC_ERR_BAD_ARGUMENT, "handle %d",
          (int)badHandles[i]);
    CHECK(CALL(dsc_LibSetProc, badHandles[i], 0, 0) == DSC_ERR_BAD_ARGUMENT, "handle %d",
          (int)badHandles[i]);
    CHECK(CALL(dsc_LibSetUpgTimeout, badHandles[i], 1) == DSC_ERR_BAD_ARGUMENT, "handle %d",
          (int)badHandles[i]);
  }
  int32_t channels = -1;
  /* The model bytes are zero in this record, and the answer comes without any device traffic. */
  CHECK(CALL(dsc_GetMaxDIO, handle, PTR(&channels)) == DSC_OK && channels == 0,
        "no digital channels on model 0000: %d", (int)channels);
  CHECK(CALL(dsc_Logout, handle) == DSC_ERR_NOT_LOGGED_IN, "logout without login");
  CHECK(CALL(dsc_Detach, handle) == DSC_OK, "detach");
  /* After a detach the same handle is refused like any bad one. */
  CHECK(CALL(dsc_Detach, handle) == DSC_ERR_BAD_ARGUMENT, "second detach");
  CHECK(CALL(dsc_LibSetTimeout, handle, -1, -1) == DSC_ERR_BAD_ARGUMENT, "detached handle");
}

/* The exports that take no handle first check their pointers. */
static void CheckHandleFreeArguments(void) {
  int32_t socket = 0;
  DSC_IPLOCATION location;
  CHECK(CALL(dsc_EnumSearch, 0, 0) == DSC_ERR_BAD_ARGUMENT, "search without a callback");
  CHECK(CALL(dsc_IPLocationStart, 0, 0, 0) == DSC_ERR_BAD_ARGUMENT, "no socket out");
  /* 65536 is one past the largest UDP port. */
  CHECK(CALL(dsc_IPLocationStart, PTR(&socket), 0, 65536) == DSC_ERR_BAD_ARGUMENT, "port");
  CHECK(CALL(dsc_IPLocationPoll, -1, PTR(&location)) == DSC_ERR_BAD_ARGUMENT, "bad socket");
  CHECK(CALL(dsc_IPLocationPoll, 0, 0) == DSC_ERR_BAD_ARGUMENT, "no location out");
  /* Ending with an invalid socket still returns DSC_OK. */
  CHECK(CALL(dsc_IPLocationEnd, -1) == DSC_OK, "end of no socket");
}

static int TakesHandleFirst(const char* name) {
  /* The six exports whose first argument is no handle; every other export takes a handle first. */
  static const char* const kWithout[] = {"dsc_EnumSearch",     "dsc_Attach",
                                         "dsc_SetSearchOpt",   "dsc_IPLocationStart",
                                         "dsc_IPLocationPoll", "dsc_IPLocationEnd"};
  for (size_t i = 0; i < sizeof kWithout / sizeof kWithout[0]; ++i)
    if (strcmp(name, kWithout[i]) == 0) return 0;
  return 1;
}

/*
 * Every export that takes a handle refuses a bad one with -5, whatever its other arguments
 * (here each a zero-filled buffer, so that a missed check reads and writes nothing it must not).
 */
static void CheckBadHandles(int32_t freeHandle) {
  /* 16 KiB zeroed before each call and passed for every argument after the handle, so a handle
     check that fails to stop a call reads zeros and writes only here. */
  static int32_t scratch[4096];
  /* freeHandle is 1 in the one call, the slot after the logged-in device at handle 0. */
  const int32_t badHandles[] = {-1, 512, freeHandle};
  for (int i = 0; i < kExportCount; ++i) {
    if (!TakesHandleFirst(kExports[i].name)) continue;
    for (size_t h = 0; h < sizeof badHandles / sizeof badHandles[0]; ++h) {
      int32_t args[kMaxArguments];
      args[0] = badHandles[h];
      for (int a = 1; a < kExports[i].argumentCount; ++a) args[a] = PTR(scratch);
      memset(scratch, 0, sizeof scratch);
      const int32_t result = CallExport(kExports[i].name, kExports[i].argumentCount, args);
      CHECK(result == DSC_ERR_BAD_ARGUMENT, "%s with handle %d: %d", kExports[i].name,
            (int)badHandles[h], (int)result);
    }
  }
}

/* ---- A device server on loopback ---- */

typedef struct Device {
  /* In network byte order, as ParseAddress stores it. */
  uint32_t address;
  uint8_t mac[6];
  uint8_t deviceClass[4];
  uint8_t model[2];
  const char* name;
  const char* password;
} Device;

/* The last record CollectDevice received. */
static DSINFO g_found;
static int g_foundCount;
/* Counts the NULL records, one per search window that ended without an answer. */
static int g_emptyWindows;

static int32_t __stdcall CollectDevice(const DSINFO* record) {
  /* Both cases return 1 to the library. */
  if (!record) {
    ++g_emptyWindows;
    return 1;
  }
  g_found = *record;
  ++g_foundCount;
  return 1;
}

static int g_progressCalls;
static uint32_t g_progressCode;
static int32_t g_progressValue;

static int32_t __stdcall RecordProgress(uint32_t code, int32_t value1, int32_t value2,
                                        int32_t userValue) {
  (void)value1, (void)value2;
  ++g_progressCalls;
  g_progressCode = code;
  /* Only the last code and the caller's value are kept; the check compares the value with the 42
     given to dsc_LibSetProc. */
  g_progressValue = userValue;
  return 1;
}

static long FileSize(const char* path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExA(path, GetFileExInfoStandard, &data)) return -1;
  /* Only the low 32 bits, enough to see whether the log grew; -1 when the file cannot be read. */
  return (long)data.nFileSizeLow;
}

static void CheckDevice(const Device* device, const char* logPath) {
  const uint32_t silentAddress = device->address ^ 0x80000000u; /* the same /8, nobody there */

  /* Short windows keep the search quick; a directed search ends at its device. */
  CHECK(CALL(dsc_SetSearchOpt, 200, 2) == DSC_OK, "search options");
  g_emptyWindows = 0;
  CHECK(CALL(dsc_EnumSearch, (int32_t)silentAddress, PTR(CollectDevice)) == DSC_ERR_TIMEOUT,
        "directed search where nothing answers");
  /* Two empty-window callbacks are expected, matching the 2 passed to dsc_SetSearchOpt. */
  CHECK(g_emptyWindows == 2, "quiet windows: %d", g_emptyWindows);

  g_foundCount = 0;
  CHECK(CALL(dsc_EnumSearch, (int32_t)device->address, PTR(CollectDevice)) == DSC_OK,
        "directed search");
  CHECK(g_foundCount == 1, "devices found: %d", g_foundCount);
  CHECK(memcmp(g_found.DeviceClass, device->deviceClass, 4) == 0, "device class");
  CHECK(memcmp(g_found.ModelId, device->model, 2) == 0, "model");
  CHECK(memcmp(g_found.Mac, device->mac, 6) == 0, "MAC");
  /* The address the device reports and the address its reply came from must both be the simulated
     one. */
  CHECK(g_found.ReportedAddress == device->address, "reported address %08lx",
        (unsigned long)g_found.ReportedAddress);
  CHECK(g_found.ReplyAddress == device->address, "reply address %08lx",
        (unsigned long)g_found.ReplyAddress);
  CHECK(g_found.Flags == DSINFO_FLAG_DIRECT, "flags %u", g_found.Flags);

  int32_t handle = -1;
  /* Handle 0 again, freed by the detach in CheckSettingsAndHandles. */
  CHECK(CALL(dsc_Attach, PTR(&g_found), PTR(&handle)) == DSC_OK && handle == 0, "attach %d",
        (int)handle);
  CHECK(CALL(dsc_LibSetTimeout, handle, 500, 3) == DSC_OK, "timeout");
  CHECK(CALL(dsc_LibSetProc, handle, PTR(RecordProgress), 42) == DSC_OK, "progress procedure");

  char name[40];
  memset(name, 0, sizeof name);
  /* A sentinel at byte 39: dsc_GetName may write at most the first 39 bytes, and the zero fill
     keeps the name terminated within them. */
  name[39] = 'X';
  g_progressCalls = 0;
  CHECK(CALL(dsc_GetName, handle, PTR(name)) == DSC_OK, "get name");
  CHECK(strcmp(name, device->name) == 0, "name %.39s", name);
  CHECK(name[39] == 'X', "byte 39 of the name written");
  CHECK(g_progressCalls > 0 && g_progressCode == 16 && g_progressValue == 42,
        "progress: %d calls, code %lu, value %ld", g_progressCalls, (unsigned long)g_progressCode,
        (long)g_progressValue);
  int32_t channels = -1;
  /* The expected count depends only on the second model byte: 0x41 means 4 channels, any other
     value 0. */
  const int32_t expectedChannels = device->model[1] == 0x41 ? 4 : 0;
  CHECK(CALL(dsc_GetMaxDIO, handle, PTR(&channels)) == DSC_OK && channels == expectedChannels,
        "digital channels %d", (int)channels);

  /* The wrong password must be refused before the right one logs in. */
  CHECK(CALL(dsc_Login, handle, PTR("wrong password")) == DSC_ERR_DEVICE_REJECTED,
        "login with a wrong password");
  CHECK(CALL(dsc_Login, handle, PTR(device->password)) == DSC_OK, "login");
  static const char kNewName[] = "Renamed under Windows";
  CHECK(CALL(dsc_SetName, handle, PTR(kNewName)) == DSC_OK, "set name");
  /* Clearing the buffer keeps the old name from passing the check below. */
  memset(name, 0, sizeof name);
  CHECK(CALL(dsc_GetName, handle, PTR(name)) == DSC_OK && strcmp(name, kNewName) == 0,
        "name after the change: %.39s", name);

  /* With a logged-in device at handle 0, bad handles still reach nothing. */
  const long logBefore = FileSize(logPath);
  /* The log must already hold the traffic so far, so a size of 0 or -1 counts as unreadable. */
  CHECK(logBefore > 0, "ds-sim log %s not readable", logPath);
  /* With a device logged in at handle 0, a call that wrongly reached it would add to ds-sim's log. */
  CheckBadHandles(handle + 1);
  CHECK(FileSize(logPath) == logBefore, "the argument checks sent requests (log %ld -> %ld)",
        logBefore, FileSize(logPath));

  CHECK(CALL(dsc_Logout, handle) == DSC_OK, "logout");
  /* After a logout the session is closed, so a second one is refused. */
  CHECK(CALL(dsc_Logout, handle) == DSC_ERR_NOT_LOGGED_IN, "second logout");
  CHECK(CALL(dsc_Detach, handle) == DSC_OK, "detach");
}

static int ParseHex(const char* text, uint8_t* out, int count, const char* separator) {
  for (int i = 0; i < count; ++i) {
    unsigned value;
    int used = 0;
    /* %n counts the characters read, so a single hex digit gives 1 and is refused. */
    if (sscanf(text, "%2x%n", &value, &used) != 1 || used != 2) return 0;
    out[i] = (uint8_t)value;
    text += used;
    /* The separator is required between bytes only, never after the last, and an empty separator
       means the digits run on. */
    if (i + 1 < count && *separator) {
      if (*text != *separator) return 0;
      ++text;
    }
  }
  /* Trailing text after the last byte fails the parse. */
  return *text == '\0';
}

/* An IPv4 address in dotted form into network byte order, without Winsock. */
static int ParseAddress(const char* text, uint32_t* address) {
  unsigned octets[4];
  int used = 0;
  /* %n records where the four numbers end, so that trailing text after the fourth is refused. */
  if (sscanf(text, "%3u.%3u.%3u.%3u%n", &octets[0], &octets[1], &octets[2], &octets[3], &used) !=
          4 ||
      text[used] != '\0')
    return 0;
  uint8_t bytes[4];
  for (int i = 0; i < 4; ++i) {
    /* %3u admits up to 999, so each octet is checked for the byte range here. */
    if (octets[i] > 255) return 0;
    bytes[i] = (uint8_t)octets[i];
  }
  memcpy(address, bytes, sizeof bytes);
  return 1;
}

/* Whether the process has Winsock started: the library starts it at load and ends it at unload. */
static int WinsockStarted(void) {
  const SOCKET probe = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  /* Only WSANOTINITIALISED means not started; any other failure to create the socket still counts
     as started. */
  if (probe == INVALID_SOCKET) return WSAGetLastError() != WSANOTINITIALISED;
  closesocket(probe);
  return 1;
}

int main(int argc, char** argv) {
  if (argc != 9) {
    fprintf(stderr, "usage: dll_test DLL LOG IP MAC CLASS MODEL NAME PASSWORD\n");
    return 2;
  }
  Device device;
  device.name = argv[7];
  device.password = argv[8];
  /* MAC takes colon-separated bytes, CLASS and MODEL plain hex digits: 8 and 4 of them. */
  if (!ParseAddress(argv[3], &device.address) || !ParseHex(argv[4], device.mac, 6, ":") ||
      !ParseHex(argv[5], device.deviceClass, 4, "") || !ParseHex(argv[6], device.model, 2, "")) {
    fprintf(stderr, "dll_test: bad device description\n");
    return 2;
  }

  /* The test never starts Winsock itself, so the probe reflects only the library. */
  CHECK(!WinsockStarted(), "Winsock started before the library was loaded");
  const HMODULE module = LoadLibraryA(argv[1]);
  if (!module) {
    printf("FAIL: LoadLibraryA(%s): error %lu\n", argv[1], (unsigned long)GetLastError());
    return 1;
  }
  CHECK(WinsockStarted(), "loading the library did not start Winsock");
  CheckExportTable(module);
  CheckImports(module);
  CheckVersion(argv[1]);
  Bind(module);
  /* The calls run only when the table, imports, version and binding all passed, since they go
     through the bound entries. */
  if (g_failures == 0) {
    CheckSettingsAndHandles();
    CheckHandleFreeArguments();
    CheckDevice(&device, argv[2]);
  }
  CHECK(FreeLibrary(module), "FreeLibrary");
  /* After FreeLibrary the probe must again find Winsock not started. */
  CHECK(!WinsockStarted(), "unloading the library did not release Winsock");

  printf("dll_test: %d checks, %d failed\n", g_checks, g_failures);
  /* 0 when every check passed, 1 otherwise; 2 is kept for usage errors. */
  return g_failures == 0 ? 0 : 1;
}

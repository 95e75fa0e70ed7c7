#include <winsock2.h>

// The library's load and unload in a process. The locks and the handle table are static
// objects, made before DllMain runs and destroyed after it, so Winsock is released first.
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  switch (reason) {
    case DLL_PROCESS_ATTACH: {
      WSADATA data;
      return ::WSAStartup(MAKEWORD(1, 1), &data) == 0;
    }
    case DLL_PROCESS_DETACH:
      ::WSACleanup();
      return TRUE;
    default:
      return TRUE;
  }
}

// libVEXO_SDK for searches on loopback addresses, where a broadcast reaches at most one
// simulated device server: dsc_EnumSearch asks each address of QM_TEST_DEVICE_SERVERS (blank
// separated) with a directed search of the real library, hands every device found to the
// caller's callback as a broadcast would, and ends its listening window. Every other name is
// the real library's, which this one depends on.
#include <arpa/inet.h>
#include <dlfcn.h>

#include <cstdlib>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "vexo_sdk/include/vexo_sdk.h"

namespace {

// One search at a time; not thread-local, so that unloading this library leaves no thread-local
// storage behind (LeakSanitizer stumbles over that at exit).
std::mutex g_searching;
std::vector<DSINFO>* g_found = nullptr;

int32_t DSC_API Keep(const DSINFO* record) {
  if (record) g_found->push_back(*record);
  return 1;
}

}  // namespace

extern "C" DSC_EXPORT int32_t DSC_API dsc_EnumSearch(uint32_t scope, DSC_SEARCH_PROC callback) {
  const auto real = reinterpret_cast<decltype(&dsc_EnumSearch)>(::dlsym(RTLD_NEXT, __func__));
  if (!real || !callback) return DSC_ERR_BAD_ARGUMENT;
  if (scope != 0 && scope != 0xFFFFFFFFu) return real(scope, callback);
  const char* list = std::getenv("QM_TEST_DEVICE_SERVERS");
  std::istringstream addresses(list ? list : "");
  std::vector<DSINFO> found;
  {
    const std::lock_guard searching(g_searching);
    g_found = &found;
    for (std::string address; addresses >> address;) {
      in_addr parsed{};
      if (::inet_pton(AF_INET, address.c_str(), &parsed) == 1) real(parsed.s_addr, Keep);
    }
    g_found = nullptr;
  }
  for (DSINFO& record : found) {
    record.Flags = 0;
    if (callback(&record) == 0) return DSC_OK;
  }
  callback(nullptr);
  return DSC_OK;
}

// The shared library as a program binds it at run time: plain names, nothing else exported.

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "vexo_sdk.h"

namespace {

TEST(SharedLibrary, ExportsTheDscFunctionsByPlainName) {
  void* library = dlopen(VEXO_SDK_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  for (const char* name :
       {"dsc_SetSearchOpt", "dsc_LibSetTimeout", "dsc_LibSetProc", "dsc_LibSetUpgTimeout",
        "dsc_EnumSearch", "dsc_Attach", "dsc_Detach", "dsc_GetDSINFO", "dsc_UpdateDSINFO",
        "dsc_Locate", "dsc_Login", "dsc_Logout", "dsc_SaveAndRestart", "dsc_Restart"})
    EXPECT_NE(dlsym(library, name), nullptr) << name;
  using SetTimeout = int32_t (*)(int32_t, int32_t, int32_t);
  auto setTimeout = reinterpret_cast<SetTimeout>(dlsym(library, "dsc_LibSetTimeout"));
  ASSERT_NE(setTimeout, nullptr);
  EXPECT_EQ(setTimeout(0, -1, -1), DSC_ERR_BAD_ARGUMENT) << "no handle is attached after loading";
  dlclose(library);
}

TEST(SharedLibrary, ExportsNothingButTheDscFunctions) {
  const std::string command = "nm -D --defined-only " + std::string(VEXO_SDK_PATH);
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  ASSERT_TRUE(pipe);
  char line[512];
  int functions = 0;
  while (fgets(line, sizeof line, pipe.get())) {
    std::string text(line);
    if (text.find(" T ") == std::string::npos) continue;
    ++functions;
    EXPECT_NE(text.find(" T dsc_"), std::string::npos) << text;
  }
  EXPECT_EQ(functions, 14);
}

}  // namespace

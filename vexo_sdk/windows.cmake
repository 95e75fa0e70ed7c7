# VEXO_SDK.dll: 32-bit, stdcall exports named by VEXO_SDK.def alone, version resource 2.7.0.0, and
# the C and C++ runtimes linked in, so that the DLL needs only the system's own libraries.
get_filename_component(vexo_sdk_root ${CMAKE_CURRENT_SOURCE_DIR}/.. ABSOLUTE)

set(CMAKE_CXX_STANDARD 20)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)
set(CMAKE_C_STANDARD 11)
if(NOT CMAKE_BUILD_TYPE)
  set(CMAKE_BUILD_TYPE RelWithDebInfo)
endif()
add_compile_options(-Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wno-sign-conversion)
add_link_options(-static)

add_library(VEXO_SDK SHARED
  ${vexo_sdk_protocol_sources}
  core/clock_win.cpp
  core/host_tables_win.cpp
  core/library_win.cpp
  core/md5_bcrypt.cpp
  core/socket_layer_win.cpp
  VEXO_SDK.def
  VEXO_SDK.rc
)
target_include_directories(VEXO_SDK PRIVATE ${vexo_sdk_root} ${CMAKE_CURRENT_SOURCE_DIR}/include)
# Windows Vista is the oldest system with the BCrypt interface.
target_compile_definitions(VEXO_SDK PRIVATE WIN32_LEAN_AND_MEAN _WIN32_WINNT=0x0600)
target_link_libraries(VEXO_SDK PRIVATE ws2_32 iphlpapi bcrypt)
# Programs load it by the name "VEXO_SDK.dll".
set_target_properties(VEXO_SDK PROPERTIES PREFIX "")
target_link_options(VEXO_SDK PRIVATE -static-libgcc -static-libstdc++ -Wl,--no-undefined)

include(CTest)
if(BUILD_TESTING)
  add_subdirectory(${vexo_sdk_root}/tests/windows ${CMAKE_BINARY_DIR}/tests/windows)
endif()

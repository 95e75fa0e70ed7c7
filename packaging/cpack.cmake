# Debian packages, one per install component (scripts/package builds them):
#   qm-ravedav             the program, qmctl, dsctool, desktop entry, icons, manual pages
#   libvexo-sdk2           the device-server library by its soname
#   libvexo-sdk-dev        its header, link name, pkg-config file and CMake package
#   qm-ravedav-simulators  the QM and device-server simulators, for trying the program without
#                          hardware; installed only on request
# Dependencies on other packages come from dpkg-shlibdeps reading the binaries. The one it
# cannot see: Qt loads its platform plugins at run time.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME qm-ravedav)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "QM-Ravedav")
set(CPACK_PACKAGE_CONTACT "QM-Ravedav maintainers <qm-ravedav@localhost>")
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_STRIP_FILES ON)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL program library development simulators)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
# dsctool links libVEXO_SDK of its sibling package; dpkg-shlibdeps finds it in the build, and the
# package dependency is the component's.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${PROJECT_BINARY_DIR}/vexo_sdk)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
set(CPACK_COMPONENT_PROGRAM_DEPENDS library)
set(CPACK_COMPONENT_DEVELOPMENT_DEPENDS library)

set(CPACK_DEBIAN_PROGRAM_PACKAGE_NAME qm-ravedav)
set(CPACK_DEBIAN_PROGRAM_PACKAGE_DEPENDS qt6-qpa-plugins)
set(CPACK_DEBIAN_PROGRAM_DESCRIPTION "Configuration program for QM telephone displays
 Keeps named configurations (a phonebook of up to 200 entries, twenty text lines and
 three display options), writes them into many QMs at once over serial ports or serial
 device servers on the LAN, and reads a QM back. Includes qmctl for the shell and
 dsctool for device servers.")
set(CPACK_DEBIAN_LIBRARY_PACKAGE_NAME libvexo-sdk2)
set(CPACK_DEBIAN_LIBRARY_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_LIBRARY_DESCRIPTION "Library to find and configure serial device servers
 Searches the LAN for serial device servers, reads and changes their settings, logs
 into them, restarts and upgrades them (the dsc_ functions).")
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libvexo-sdk-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION "VEXO_SDK device-server library - development files
 The header, the link name, a pkg-config file (VEXO_SDK) and a CMake package
 (find_package(VEXO_SDK) with the target VEXO_SDK::VEXO_SDK).")
set(CPACK_DEBIAN_SIMULATORS_PACKAGE_NAME qm-ravedav-simulators)
set(CPACK_DEBIAN_SIMULATORS_DESCRIPTION "Simulated QM displays and device servers for QM-Ravedav
 qm-sim answers as QMs on pseudo-terminals or behind a simulated device server; ds-sim
 answers as serial device servers. For trying the program without hardware.")

include(CPack)

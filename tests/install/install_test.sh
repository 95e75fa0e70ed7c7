#!/usr/bin/env bash
# Installs the build tree into a temporary folder (DESTDIR) and uses what an installed system
# would: the programs, the library by its soname, the header through pkg-config and through
# find_package(VEXO_SDK), the desktop entry, icons and manual pages.
# Arguments: the build folder, the install prefix, the library folder below it, and the flags a
# caller of a library built with sanitizers needs (none otherwise).
set -euo pipefail
build="$1" prefix="$2" libdir="$3" caller_flags="${4:-}"
here="$(cd "$(dirname "$0")" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
root="$work/root"
installed="$root$prefix"
fail() { echo "FAIL: $*" >&2; exit 1; }

# What runs the program: without the development files, so that only the soname can be found.
for component in program library; do
  DESTDIR="$root" cmake --install "$build" --component "$component" >/dev/null
done
[ ! -e "$installed/$libdir/libVEXO_SDK.so" ] || fail "the link name came with the library"
[ -f "$installed/$libdir/libVEXO_SDK.so.2.7.0" ] || fail "no libVEXO_SDK.so.2.7.0"
[ "$(readlink "$installed/$libdir/libVEXO_SDK.so.2")" = libVEXO_SDK.so.2.7.0 ] ||
  fail "libVEXO_SDK.so.2 does not name libVEXO_SDK.so.2.7.0"

# An installed copy keeps its files per user, even in a folder it could write (root can);
# QM_DISPLAY_HOME wins over that.
qmctl="$installed/bin/qmctl"
help="$(env -u QM_DISPLAY_HOME HOME="$work/user" XDG_DATA_HOME="$work/data" "$qmctl" --help)"
grep -q '^Usage: qmctl send NAME' <<<"$help" || fail "qmctl --help: $help"
grep -qx "Program folder in use: $work/data/QM_DISPLAY_128" <<<"$help" ||
  fail "not the per-user folder: $(tail -1 <<<"$help")"
[ -d "$work/data/QM_DISPLAY_128" ] || fail "the per-user folder was not made"
help="$(env -u XDG_DATA_HOME HOME="$work/user" QM_DISPLAY_HOME="$work/home" "$qmctl" --help)"
grep -qx "Program folder in use: $work/home" <<<"$help" || fail "QM_DISPLAY_HOME not used"

# A portable copy that cannot write its own folder sends its files to the per-user folder too.
# Root writes into read-only folders, so root tries it as the user nobody.
as_user=()
mkdir -p "$work/portable" "$work/user"
if [ "$(id -u)" -eq 0 ]; then
  as_user=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
  chmod 755 "$work"
  chown nobody "$work/user"
fi
cp "$qmctl" "$work/portable/qmctl"
chmod 555 "$work/portable"
help="$(env -u QM_DISPLAY_HOME -u XDG_DATA_HOME HOME="$work/user" "${as_user[@]}" \
  "$work/portable/qmctl" --help)"
chmod 755 "$work/portable"
grep -qx "Program folder in use: $work/user/.local/share/QM_DISPLAY_128" <<<"$help" ||
  fail "read-only portable copy: $(tail -1 <<<"$help")"

# The installed qmctl binds the installed library through its run path and the soname.
listing="$(QM_DISPLAY_HOME="$work/home" QMCTL_SEARCH_WINDOW_MS=50 "$qmctl" interfaces 2>&1)"
if grep -q 'device servers are not listed' <<<"$listing"; then fail "qmctl interfaces: $listing"; fi

desktop-file-validate "$installed/share/applications/QM_DISPLAY_128.desktop"
[ -f "$installed/share/icons/hicolor/scalable/apps/QM_DISPLAY_128.svg" ] || fail "no SVG icon"
for size in 16 32 48 64 128 256; do
  png="$installed/share/icons/hicolor/${size}x${size}/apps/QM_DISPLAY_128.png"
  dimensions="$(python3 -c 'import struct, sys
data = open(sys.argv[1], "rb").read(24)
print(*struct.unpack(">II", data[16:24]) if data[:8] == b"\x89PNG\r\n\x1a\n" else "none")' "$png")"
  [ "$dimensions" = "$size $size" ] || fail "icon $png: $dimensions"
done
for tool in qmctl dsctool; do
  page="$(zcat "$installed/share/man/man1/$tool.1.gz")"
  grep -q "^\.TH ${tool^^} \"1\"" <<<"$page" || fail "manual page of $tool"
done
if zgrep -q 'Program folder in use' "$installed/share/man/man1/qmctl.1.gz"; then
  fail "the manual page names the build's folder"
fi

# A developer's view: header, link name, pkg-config file and CMake package.
DESTDIR="$root" cmake --install "$build" --component development >/dev/null
export PKG_CONFIG_PATH="$installed/$libdir/pkgconfig"
[ "$(pkg-config --modversion VEXO_SDK)" = 2.7.0 ] || fail "pkg-config version"
# shellcheck disable=SC2046,SC2086 # the flags are words
cc -Wall -Werror $caller_flags -o "$work/caller_pc" "$here/caller/caller.c" \
  $(pkg-config --cflags --libs VEXO_SDK) -Wl,-rpath,"$(pkg-config --variable=libdir VEXO_SDK)"
"$work/caller_pc"
cmake -S "$here/caller" -B "$work/caller_cmake" -G Ninja -DCMAKE_PREFIX_PATH="$installed" \
  -DCMAKE_C_FLAGS="-Wall -Werror $caller_flags" >/dev/null
cmake --build "$work/caller_cmake" >/dev/null
"$work/caller_cmake/caller"
echo "install test passed"

#!/usr/bin/env bash
# scripts/package on the build tree as it stands: every component becomes a .deb whose control
# file carries the dependencies dpkg-shlibdeps computed and whose files are exactly what
# installing that component puts down.
# Arguments: the source folder, the build folder.
set -euo pipefail
source_dir="$1" build="$2"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

if ! BUILD_DIR="$build" OUT_DIR="$work/debs" "$source_dir/scripts/package" --no-build \
  >"$work/package.log" 2>&1; then
  cat "$work/package.log"
  fail "scripts/package"
fi

deb() { ls "$work/debs/$1"_*.deb; }
depends() { dpkg-deb -f "$(deb "$1")" Depends; }
expect_depends() {
  local package="$1" wanted
  shift
  for wanted in "$@"; do
    grep -qE "(^|, )$wanted( |,|$)" <<<"$(depends "$package")" ||
      fail "$package does not depend on $wanted: $(depends "$package")"
  done
}
# Found in the binaries: Qt and SQLite for the program, libcrypto and libnl for the library.
expect_depends qm-ravedav libc6 libqt6widgets6 libsqlite3-0 libvexo-sdk2 qt6-qpa-plugins
expect_depends libvexo-sdk2 libc6 libssl3 libnl-route-3-200
expect_depends libvexo-sdk-dev libvexo-sdk2

for pair in qm-ravedav:program libvexo-sdk2:library libvexo-sdk-dev:development \
  qm-ravedav-simulators:simulators; do
  package="${pair%%:*}" component="${pair#*:}"
  DESTDIR="$work/$component" cmake --install "$build" --component "$component" >/dev/null
  (cd "$work/$component" && find . ! -type d | sort) >"$work/$component.installed"
  dpkg-deb -c "$(deb "$package")" | awk '$1 !~ /^d/ { print $6 }' | sort \
    >"$work/$component.packaged"
  diff -u "$work/$component.installed" "$work/$component.packaged" ||
    fail "$package holds other files than the $component install"
done
# The simulators stay out of the program's package and of a plain install.
if dpkg-deb -c "$(deb qm-ravedav)" | grep -q 'bin/ds-sim'; then fail "ds-sim in qm-ravedav"; fi
echo "package test passed"

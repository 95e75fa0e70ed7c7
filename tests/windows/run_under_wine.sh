#!/usr/bin/env bash
# Runs the Windows test program under wine against one device that ds-sim simulates on loopback.
# Usage: run_under_wine.sh WINE DS_SIM TEST_EXE DLL WINEPREFIX IP MAC CLASS MODEL NAME PASSWORD
# Exits 77 (skipped) when wine is not installed.
set -euo pipefail
[ $# -eq 11 ] || { echo "usage: $0 WINE DS_SIM TEST_EXE DLL WINEPREFIX IP MAC CLASS MODEL NAME PASSWORD" >&2; exit 2; }
wine=$1 ds_sim=$2 test_exe=$3 dll=$4 prefix=$5
ip=$6 mac=$7 class=$8 model=$9 name=${10} password=${11}

if ! [ -x "$wine" ]; then
  echo "SKIP: wine is not installed (scripts/setup --windows installs it)"
  exit 77
fi
if ! [ -x "$ds_sim" ]; then
  echo "ds-sim not found at '$ds_sim': build the Linux tree first or set VEXO_DS_SIM" >&2
  exit 1
fi

work=$(mktemp -d)
sim=""
cleanup() {
  if [ -n "$sim" ]; then
    kill "$sim" 2>/dev/null || true
    wait "$sim" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

# Started again while the device's ports are taken: another program's simulator may hold the
# wildcard address for a moment.
start_ds_sim() {
  "$ds_sim" --device "ip=$ip,mac=$mac,class=$class,model=$model,name=$name,password=$password" \
    --log "$work/requests.log" >"$work/ds-sim.out" 2>&1 &
  sim=$!
  for _ in $(seq 100); do
    grep -q listening "$work/ds-sim.out" && return 0
    if ! kill -0 "$sim" 2>/dev/null; then
      wait "$sim" || true
      sim=""
      return 1
    fi
    sleep 0.1
  done
  return 1
}
for attempt in $(seq 20); do
  start_ds_sim && break
  if [ "$attempt" -eq 20 ] || ! grep -q 'Address already in use' "$work/ds-sim.out"; then
    echo "ds-sim did not start:" >&2
    cat "$work/ds-sim.out" >&2
    exit 1
  fi
  sleep 0.5
done

# A prefix of the test's own; no Mono or Gecko prompts, no wine debug chatter.
export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
windows_path() { printf 'Z:%s' "${1//\//\\}"; }
"$wine" "$test_exe" "$(windows_path "$dll")" "$(windows_path "$work/requests.log")" \
  "$ip" "$mac" "$class" "$model" "$name" "$password"

#!/bin/bash
# win32_bundle_test.sh ZIP WIN32_BUILD_DIR SOURCE_DIR: unpacks zishi-win32.zip
# and uses it as a host integrator would, under Wine: the guide's host.c
# built against the bundle's header and run on its models, the project's
# 32-bit host test run against the unpacked DLLs, and a C host linked through
# the bundle's import library.
set -euo pipefail
zip=$1 w32=$2 source=$3
tmp=$(mktemp -d /tmp/zishi-bundle-XXXXXX)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
export WINEDEBUG=-all

unzip -q "$zip" -d "$tmp"
b=$tmp/zishi-win32
for f in zishi.dll QZOCRAPI.DLL include/zishi/zishi.h include/zishi/qzocrapi.h lib/libzishi.dll.a \
         GUIDE.txt host.c; do
  [ -e "$b/$f" ] || fail "$f is not in the bundle"
done
for kind_files in "sc sccode.uni sctree.dat scprint.dat scserht.dat scprint2.dat" \
                  "tc tccode.uni tctree.dat tcprint.dat tcserht.dat hkprint2.dat"; do
  set -- $kind_files
  family=$1; shift
  for f in "$@"; do [ -s "$b/models/$family/$f" ] || fail "models/$family/$f is not in the bundle"; done
done

cd "$b"
# The guide's build line, as written there.
build_line=$(grep -m1 'i686-w64-mingw32-gcc host.c' GUIDE.txt | sed 's/^ *//')
[ -n "$build_line" ] || fail "GUIDE.txt has no build line for host.c"
eval "$build_line"
out=$(ZISHI_DATA_DIR="$(winepath -w "$b/models/sc")" wine host.exe 2>&1 | tr -d '\r') || fail "host.exe: $out"
grep -q '^U+[0-9A-F]\{4\} [0-9]' <<<"$out" || fail "host.exe printed no candidate: $out"

# The project's host test, against the unpacked DLLs.
cp "$w32/zishi_host.exe" .
out=$(wine zishi_host.exe zishi.dll 2>&1 | tr -d '\r') || { echo "$out"; fail "zishi_host.exe"; }

# A host linked through the import library.
i686-w64-mingw32-gcc "$source/tests/win32/linked_host.c" -Iinclude -Llib -lzishi.dll -o linked.exe
out=$(wine linked.exe 2>&1 | tr -d '\r') || fail "linked.exe: $out"
echo "win32 bundle test passed"

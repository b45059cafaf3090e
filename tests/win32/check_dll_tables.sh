#!/bin/bash
# Checks the export and import tables of zishi.dll and the stand-in
# QZOCRAPI.DLL: exactly FreeChineseLibrary @1, LoadChineseLibrary @2,
# RecogChineseChar @3 under undecorated names, and MakeSystemPathDataW
# imported by name from QZOCRAPI.DLL.
set -u
objdump=$1 dll=$2 stand_in=$3
fail=0
check() {  # check DESCRIPTION COMMAND...
  if "${@:2}"; then echo "ok   $1"; else echo "FAIL $1"; fail=1; fi
}

tables=$("$objdump" -p "$dll") || { echo "FAIL objdump $dll"; exit 1; }

# Export address table: ordinal base 1, three entries.
exports=$(sed -n '/^Export Address Table -- Ordinal Base/,/^$/p' <<<"$tables")
check "ordinal base 1" grep -q 'Ordinal Base 1$' <<<"$exports"
check "three exports" test "$(grep -c 'Export RVA' <<<"$exports")" -eq 3
# Name table: index i is ordinal base + i.
names=$(sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' <<<"$tables" | grep -E '^\s+\[')
expected=$'[   0] FreeChineseLibrary\n[   1] LoadChineseLibrary\n[   2] RecogChineseChar'
check "names at ordinals 1..3, undecorated" test "$(sed 's/^\s*//' <<<"$names")" = "$expected"
check "no decorated names" bash -c '! grep -q "@" <<<"$0"' "$names"

# Imports: QZOCRAPI.DLL with MakeSystemPathDataW by name, nothing else from it.
qz=$(sed -n '/DLL Name: QZOCRAPI.DLL/,/^$/p' <<<"$tables")
check "imports QZOCRAPI.DLL" test -n "$qz"
check "QZOCRAPI.DLL!MakeSystemPathDataW by name" grep -Eq '^\s*[0-9a-f]+\s+[0-9]+\s+MakeSystemPathDataW$' <<<"$qz"
check "one import from QZOCRAPI.DLL" test "$(grep -Ec '^\s*[0-9a-f]+\s+[0-9]+\s+\S' <<<"$qz")" -eq 1

# The stand-in exports the name the DLL imports.
stand=$("$objdump" -p "$stand_in")
check "stand-in exports MakeSystemPathDataW" grep -Eq '^\s*\[\s*0\] MakeSystemPathDataW$' <<<"$stand"
exit $fail

#!/bin/sh
# Many writers of one user file at once, and writers killed in the middle.
#
#   user_stress.sh ZISHI ROUNDS KILLS [MODELS]
#
# ROUNDS rounds of 8 concurrent `zishi user add`s of 8 different characters
# (every character must be there afterwards, and a remove beside an add must
# take effect), then KILLS writers killed at a random moment (the user file
# must stay readable, and after the next write no temporary file may be
# left).  MODELS is a models folder to copy (a quick model is trained when it
# is not given).  Prints a table of the counts; exits 1 on any loss.
set -eu
zishi=$1
rounds=$2
kills=$3
work=$(mktemp -d "${TMPDIR:-/tmp}/zishi-stress-XXXXXX")
trap 'rm -rf "$work"' EXIT
font=/usr/share/fonts/truetype/arphic-gbsn00lp/gbsn00lp.ttf
if [ ! -r "$font" ]; then
  echo "the simplified evaluation font is not installed; skipped"
  exit 77
fi
if [ $# -ge 4 ]; then
  mkdir "$work/m" && cp "$4"/sc*.dat "$4"/sccode.uni "$work/m/"
  rm -f "$work/m/scuser.dat"
else
  "$zishi" train --family sc --quick --threads 2 --quiet --out "$work/m" >/dev/null
fi
m=$work/m
chars="鑫 森 淼 焱 晶 品 磊 众"
i=0
for c in $chars; do
  "$zishi" render --font "$font" --px 48 --text "$c" "$work/c$i.png" >/dev/null
  i=$((i + 1))
done

count() { "$zishi" user list --kind 0 --models "$m" --json | grep -o '"code"' | wc -l; }
lost_rounds=0
undone=0
r=0
while [ "$r" -lt "$rounds" ]; do
  rm -f "$m/scuser.dat"
  i=0
  for c in $chars; do
    "$zishi" user add --kind 0 --models "$m" --char "$c" "$work/c$i.png" >/dev/null &
    i=$((i + 1))
  done
  wait
  [ "$(count)" -eq 8 ] || lost_rounds=$((lost_rounds + 1))
  # A remove beside an add: the removed character must stay removed.
  "$zishi" user add --kind 0 --models "$m" --char 二 "$work/c0.png" >/dev/null &
  "$zishi" user remove --kind 0 --models "$m" --char 鑫 >/dev/null &
  wait
  if "$zishi" user list --kind 0 --models "$m" | grep -q '鑫'; then undone=$((undone + 1)); fi
  r=$((r + 1))
done

bad_files=0
mid_write=0
left=0
k=0
rm -f "$m/scuser.dat"
"$zishi" user add --kind 0 --models "$m" --char 鑫 "$work/c0.png" >/dev/null
while [ "$k" -lt "$kills" ]; do
  "$zishi" user add --kind 0 --models "$m" --char 森 "$work/c1.png" >/dev/null 2>&1 &
  pid=$!
  # 0 to 99 ms: before, during and after the write.
  sleep "0.0$(( $(od -An -N1 -tu1 /dev/urandom) % 100 / 10 ))$(( $(od -An -N1 -tu1 /dev/urandom) % 10 ))"
  kill -9 "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  "$zishi" user list --kind 0 --models "$m" >/dev/null 2>&1 || bad_files=$((bad_files + 1))
  [ -z "$(find "$m" -name 'scuser.dat.*')" ] || mid_write=$((mid_write + 1))
  "$zishi" user remove --kind 0 --models "$m" --char 森 >/dev/null 2>&1 || true
  k=$((k + 1))
done
"$zishi" user add --kind 0 --models "$m" --char 森 "$work/c1.png" >/dev/null
left=$(find "$m" -name 'scuser.dat.*' | wc -l)

printf '%-40s %8s %8s\n' check runs failures
printf '%-40s %8d %8d\n' "8 concurrent adds keep all 8" "$rounds" "$lost_rounds"
printf '%-40s %8d %8d\n' "remove beside add stays removed" "$rounds" "$undone"
printf '%-40s %8d %8d\n' "killed writer leaves a valid file" "$kills" "$bad_files"
printf '%-40s %8d %8s\n' "  of them killed while writing" "$mid_write" "-"
printf '%-40s %8d %8d\n' "temporary files after the next write" 1 "$left"
[ "$lost_rounds" -eq 0 ] && [ "$undone" -eq 0 ] && [ "$bad_files" -eq 0 ] && [ "$left" -eq 0 ]

#!/bin/bash
# deb_test.sh DIR: the Debian packages in DIR, unpacked into an empty root as
# dpkg would install them, and a page read there with the installed command.
set -euo pipefail
dir=$1
tmp=$(mktemp -d /tmp/zishi-deb-XXXXXX)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

deb_of() {
  local f
  f=$(ls "$dir"/"$1"_*.deb 2>/dev/null | head -1)
  [ -n "$f" ] || fail "no $1 package in $dir"
  echo "$f"
}
holds() {
  dpkg-deb -c "$(deb_of "$1")" >"$tmp/contents"
  grep -q -- "$2" "$tmp/contents" || fail "$1 lacks $2"
}
holds libzishi0 '/usr/lib/x86_64-linux-gnu/libzishi\.so\.0'
holds libzishi0 '/usr/lib/x86_64-linux-gnu/libqzocrapi\.so\.0'
holds libzishi-dev '/usr/include/zishi/zishi\.h'
holds libzishi-dev '/usr/lib/x86_64-linux-gnu/pkgconfig/zishi\.pc'
holds libzishi-dev '/usr/lib/x86_64-linux-gnu/cmake/zishi/zishiConfig\.cmake'
holds zishi '/usr/bin/zishi$'
holds zishi '/usr/share/zishi/models/sc/scprint\.dat'
holds zishi '/usr/share/zishi/models/tc/hkprint2\.dat'
holds zishi '/usr/share/man/man1/zishi\.1'
dpkg-deb -f "$(deb_of zishi)" Depends | grep -q 'libzishi0 (= ' || fail "zishi does not depend on libzishi0"
dpkg-deb -f "$(deb_of libzishi-dev)" Depends | grep -q 'libzishi0 (= ' || fail "libzishi-dev does not depend on libzishi0"
# The command opens these on first use, so they are not found among its link dependencies.
for package in liblept5 libfreetype6 libjpeg62-turbo; do
  dpkg-deb -f "$(deb_of zishi)" Depends | grep -qw "$package" || fail "zishi does not depend on $package"
done

root=$tmp/root
for deb in "$dir"/*.deb; do dpkg -x "$deb" "$root"; done
zishi=$root/usr/bin/zishi
font=/usr/share/fonts/truetype/arphic-gbsn00lp/gbsn00lp.ttf
[ -e "$font" ] || font=/usr/share/fonts/opentype/noto/NotoSerifCJK-Regular.ttc
cd "$tmp"
env -u ZISHI_MODELS "$zishi" render --font "$font" --px 48 --text 我们在北京学习中文 page.png ||
  fail "zishi render"
if "$zishi" help read >/dev/null 2>&1; then
  text=$(env -u ZISHI_MODELS "$zishi" read page.png) || fail "zishi read: $text"
else
  text=$(env -u ZISHI_MODELS "$zishi" line page.png) || fail "zishi line: $text"
fi
[ -n "$(echo "$text" | tr -d '[:space:]')" ] || fail "the installed command read nothing"
echo "read with the installed command: $text"
holds python3-zishi '/usr/lib/python3/dist-packages/zishi/__init__\.py'
out=$(env -u ZISHI_MODELS PYTHONPATH="$root/usr/lib/python3/dist-packages" /usr/bin/python3 -c '
import sys, zishi
from PIL import Image
model = zishi.Model(0)
print(model.models, model.recognize(Image.open(sys.argv[1]).crop((0, 0, 54, 54))).text)' page.png) ||
  fail "the packaged Python module: $out"
[[ $out == "$root/usr/share/zishi/models/sc "* ]] || fail "the packaged Python module found its models at $out"
echo "Python: $out"
echo "Debian package test passed"

#!/bin/bash
# install_test.sh BUILD_DIR SOURCE_DIR MODELS: installs the build tree into a
# temporary prefix and uses it as a user would.
set -euo pipefail
build=$1 source=$2 models=$3
tmp=$(mktemp -d /tmp/zishi-install-XXXXXX)
trap 'rm -rf "$tmp"' EXIT
prefix=$tmp/prefix
fail() { echo "FAIL: $*" >&2; exit 1; }

ZISHI_MODELS=$models cmake --install "$build" --prefix "$prefix" >"$tmp/install.log" ||
  { cat "$tmp/install.log"; fail "cmake --install"; }

# The layout.
for f in bin/zishi lib/libzishi.so.0 lib/libzishi.so lib/libzishi.a lib/libqzocrapi.so.0 \
         include/zishi/zishi.h include/zishi/qzocrapi.h include/zishi/reader.h lib/libzishi_reader.a \
         lib/pkgconfig/zishi.pc \
         lib/cmake/zishi/zishiConfig.cmake lib/cmake/zishi/zishiConfigVersion.cmake \
         share/man/man1/zishi.1 share/man/man1/zishi-recognize.1 share/man/man1/zishi-train.1 \
         share/bash-completion/completions/zishi share/zishi/charsets/simplified.txt \
         share/zishi/models/sc/sccode.uni share/zishi/models/sc/scprint2.dat \
         share/zishi/models/tc/tctree.dat share/zishi/models/tc/hkprint2.dat; do
  [ -e "$prefix/$f" ] || fail "$f is not installed"
done
[ ! -e "$prefix/share/zishi/models/sc/scuser.dat" ] || fail "a user file was installed"

# Versions, SONAME and RUNPATHs.
version=$("$prefix/bin/zishi" --version)
header=$(sed -n 's/^#define ZISHI_VERSION_STRING "\(.*\)"$/\1/p' "$prefix/include/zishi/zishi.h")
[ "$version" = "zishi $header" ] || fail "zishi --version says '$version', the header $header"
readelf -d "$prefix/lib/libzishi.so.0" | grep -q 'SONAME.*\[libzishi\.so\.0\]' || fail "SONAME"
[ "$(readlink -f "$prefix/lib/libzishi.so.0")" = "$prefix/lib/libzishi.so.$header" ] ||
  fail "libzishi.so.0 does not name libzishi.so.$header"
runpath() { readelf -d "$1" | sed -n 's/.*(RUNPATH).*\[\(.*\)\]/\1/p'; }
[ "$(runpath "$prefix/bin/zishi")" = '$ORIGIN/../lib' ] || fail "zishi RUNPATH $(runpath "$prefix/bin/zishi")"
[ "$(runpath "$prefix/lib/libzishi.so.0")" = '$ORIGIN' ] || fail "libzishi RUNPATH"
# No path of the source or build folder is compiled into the installed code.
for f in "$prefix/bin/zishi" "$prefix"/lib/lib*.so.0; do
  if readelf -p .rodata "$f" | grep -qF -e "$source" -e "$build"; then
    fail "$f holds a path of the source or build folder"
  fi
done
grep -q '^\.TH ZISHI-LINE 1' "$prefix/share/man/man1/zishi-line.1" || fail "man page"
bash -n "$prefix/share/bash-completion/completions/zishi" || fail "completion"

# The README's example program through pkg-config, and through
# find_package(zishi) linked to the shared and to the static library.
awk '/^```c$/{f=1;n=0;next} /^```$/{f=0} f&&n==0&&$0!="/* example.c */"{f=0} f{n++;print}' \
  "$source/README.md" >"$tmp/example.c"
grep -q 'int main' "$tmp/example.c" || fail "no example.c in the README"
export PKG_CONFIG_PATH=$prefix/lib/pkgconfig
[ "$(pkg-config --modversion zishi)" = "$header" ] || fail "pkg-config version"
cc "$tmp/example.c" $(pkg-config --cflags --libs zishi) -o "$tmp/example_pc"
mkdir -p "$tmp/project"
cat >"$tmp/project/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.20)
project(host C)
find_package(zishi $header REQUIRED)
add_executable(example_shared $tmp/example.c)
target_link_libraries(example_shared PRIVATE zishi::zishi)
add_executable(example_static $tmp/example.c)
target_link_libraries(example_static PRIVATE zishi::zishi_static)
add_executable(read_page $tmp/read_page.c)
target_link_libraries(read_page PRIVATE zishi::reader)
CMAKE
cat >"$tmp/read_page.c" <<'C'
#include <stdio.h>
#include "zishi/reader.h"
int main(int argc, char** argv) {
  char error[512];
  ZishiReader* reader = NULL;
  ZishiDocument* document = NULL;
  char* text = NULL;
  size_t size = 0;
  if (argc != 2 || ZishiOpenReader(NULL, &reader, error, sizeof error) != READ_OK ||
      ZishiReadFile(reader, argv[1], &document, error, sizeof error) != READ_OK ||
      ZishiFormatDocument(document, READ_FORMAT_TEXT, argv[1], &text, &size) != READ_OK) {
    fprintf(stderr, "read_page: %s\n", error);
    return 1;
  }
  fputs(text, stdout);
  ZishiFreeText(text);
  ZishiFreeDocument(document);
  ZishiCloseReader(reader);
  return 0;
}
C
cmake -S "$tmp/project" -B "$tmp/project/build" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" >"$tmp/cmake.log" ||
  { cat "$tmp/cmake.log"; fail "find_package(zishi)"; }
ninja -C "$tmp/project/build" >"$tmp/ninja.log" || { cat "$tmp/ninja.log"; fail "building against zishi::zishi"; }
for program in "$tmp/example_pc" "$tmp/project/build/example_shared" "$tmp/project/build/example_static"; do
  out=$(cd / && LD_LIBRARY_PATH=$prefix/lib ZISHI_DATA_DIR=$prefix/share/zishi/models/sc "$program") ||
    fail "$program: $out"
  grep -q '^U+[0-9A-F]\{4\} [0-9]' <<<"$out" || fail "$program printed no candidate: $out"
done

"$tmp/project/build/read_page" "$source/README.md" >/dev/null 2>&1 && fail "read_page read a text file"
"$prefix/bin/zishi" render --font /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf --px 40 --text 0 "$tmp/zero.png"
out=$(ZISHI_MODELS=$prefix/share/zishi/models "$tmp/project/build/read_page" "$tmp/zero.png") ||
  fail "read_page: $out"
[ -n "$out" ] || fail "read_page read nothing"

# The installed command, moved elsewhere as a whole and run from another
# folder with no environment, finds its libraries and models.
mv "$prefix" "$tmp/moved"
cd /
"$tmp/moved/bin/zishi" render --font /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf --px 48 --text 0 - >"$tmp/glyph.png" ||
  fail "zishi render to standard output"
for kind in 0 1 5 10; do
  out=$(env -u ZISHI_MODELS -u ZISHI_DATA_DIR "$tmp/moved/bin/zishi" recognize --kind $kind - <"$tmp/glyph.png") ||
    fail "installed zishi recognize --kind $kind: $out"
  [[ $out == -$'\t'* ]] || fail "kind $kind: $out"
done
# The installed Python package finds the installed models relative to itself.
python=/usr/bin/python3
[ -x $python ] || python=python3
if [ -d "$tmp/moved/lib/python3/dist-packages/zishi" ]; then
  out=$(env -u ZISHI_MODELS PYTHONPATH="$tmp/moved/lib/python3/dist-packages" $python -c '
import sys, zishi
from PIL import Image
model = zishi.Model(1)
print(model.models)
print(model.recognize(Image.open(sys.argv[1])).text)' "$tmp/glyph.png") || fail "the installed Python package: $out"
  [ "$(echo "$out" | head -1)" = "$tmp/moved/share/zishi/models/tc" ] || fail "Python found the models at $out"
fi
echo "install test passed"

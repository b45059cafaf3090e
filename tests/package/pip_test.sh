#!/bin/bash
# pip_test.sh SOURCE_DIR MODELS: `pip install --no-build-isolation .` into a
# virtual environment over Debian's Python packages, then the module used
# from another folder.
set -euo pipefail
source=$1 models=$2
tmp=$(mktemp -d /tmp/zishi-pip-XXXXXX)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
python=/usr/bin/python3
[ -x $python ] || python=python3
$python -m venv --system-site-packages "$tmp/venv"
# A copy of the sources, so that the build leaves nothing in the repository.
mkdir "$tmp/src"
tar -C "$source" --exclude=./.git --exclude=./build -cf - . | tar -C "$tmp/src" -xf -
"$tmp/venv/bin/pip" install --no-build-isolation --no-index -q "$tmp/src" >"$tmp/pip.log" 2>&1 ||
  { tail -30 "$tmp/pip.log"; fail "pip install"; }
cd /
out=$(ZISHI_MODELS=$models "$tmp/venv/bin/python" -c '
import numpy as np, zishi
print(zishi.__version__, zishi.__file__)
glyph = np.full((40, 40), 255, np.uint8); glyph[18:22, 5:35] = 0
print(zishi.Model(0).recognize(glyph).candidates[0])') || fail "the installed module: $out"
grep -q "$tmp/venv/lib/" <<<"$out" || fail "the module was not imported from the environment: $out"
echo "pip install test passed"

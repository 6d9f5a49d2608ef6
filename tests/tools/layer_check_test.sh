#!/bin/sh
# The build refuses an include that points up a layer: a scratch copy of the
# tree builds its include check, and fails it once a comm header includes a
# door/input header (a header-only include, which the link check misses).
# Usage: layer_check_test.sh SOURCE_DIR
set -eu
src=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

cp "$src/CMakeLists.txt" "$scratch/"
cp -r "$src/tools" "$src/packaging" "$scratch/"
for top in $(sed -n 's/^\(layer\|programs\) [a-z_]* \([^:]*\):.*/\2/p' "$src/tools/layers.txt" | tr ' ' '\n' | cut -d/ -f1 | sort -u); do
  cp -r "$src/$top" "$scratch/"
done

cmake -S "$scratch" -B "$scratch/build" -G Ninja -DKORVANEX_TESTS=OFF >/dev/null
if ! ninja -C "$scratch/build" layer_includes >"$scratch/clean.log" 2>&1; then
  cat "$scratch/clean.log"
  echo "FAIL: the unchanged tree does not pass the include check"
  exit 1
fi

echo '#include "door/input/keys.h"' >>"$scratch/comm/uart.h"
if ninja -C "$scratch/build" layer_includes >"$scratch/planted.log" 2>&1; then
  echo "FAIL: an include from comm/ up to door/input/ passed the build"
  exit 1
fi
if ! grep -q 'comm/uart.h:[0-9]*: includes door/input/keys.h' "$scratch/planted.log"; then
  cat "$scratch/planted.log"
  echo "FAIL: the build failed, but not on the planted include"
  exit 1
fi
echo "ok: the planted include fails the build"

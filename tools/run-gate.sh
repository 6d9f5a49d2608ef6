#!/usr/bin/env bash
# Builds the gate and runs it for real, locally, on node 1 of the bundled
# sample BBS folder, in this terminal.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install-deps.sh g++ cmake ninja-build libncurses-dev libcrypt-dev
echo "run-gate: building korvanex, korvanex-door and korvanex-records in build-run/ (the first time takes a minute)"
cmake -S . -B build-run -G Ninja -DKORVANEX_TESTS=OFF >/dev/null
if ! cmake --build build-run --target korvanex korvanex-door korvanex-records >build-run/build.log 2>&1; then
  grep -v -E '^\[[0-9]+/[0-9]+\] ' build-run/build.log >&2 || true
  echo "run-gate: the build failed (the whole log: build-run/build.log)" >&2
  exit 1
fi
sample=build-run/sample-bbs
echo "run-gate: making the sample BBS folder $sample (node 1, a local caller)"
rm -rf "$sample"
tools/make-sample-bbs.sh build-run "$sample"
cd "$sample"

password=$(head -n 1 KORVANEX.CFG | tr -d '\r')
echo "run-gate: starting the gate on node 1; the sample password is \"$password\" (case counts),"
echo "run-gate: then R to resume; a wrong one ends with 255 and a line in $sample/KORVANEX.LOG"
code=0
PCEXPRESS="$PWD" ../korvanex -N1 || code=$?
echo "run-gate: the gate ended with exit code $code (0 granted, 255 refused)"
exit "$code"

#!/usr/bin/env bash
# Builds the gate and runs it for real, locally, on node 1 of the bundled
# sample BBS folder, in this terminal. The sample's password is in
# build-run/sample-bbs/KORVANEX.CFG.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install-deps.sh g++ cmake ninja-build libncurses-dev libcrypt-dev
cmake -S . -B build-run -G Ninja -DKORVANEX_TESTS=OFF >/dev/null
ninja -C build-run korvanex korvanex-records >/dev/null
sample=build-run/sample-bbs
rm -rf "$sample"
tools/make-sample-bbs.sh build-run "$sample"
cd "$sample"

PCEXPRESS="$PWD" ../korvanex -N1

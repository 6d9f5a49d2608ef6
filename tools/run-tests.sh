#!/usr/bin/env bash
# Installs what the tests need (Debian packages, only those missing), builds
# the program twice (plain, and with AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs every test in both builds, after giving
# each fuzz target a short run.
set -euo pipefail
cd "$(dirname "$0")/.."

tools/install-deps.sh g++ cmake ninja-build libgtest-dev libbenchmark-dev libncurses-dev telnet

jobs=$(nproc)

build_and_test() {
  local dir=$1; shift
  # Chained with && since set -e does not hold inside a function called
  # from an || list.
  cmake -S . -B "$dir" -G Ninja "$@" >/dev/null &&
    ninja -C "$dir" &&
    ctest --test-dir "$dir" --output-on-failure -j "$jobs"
}

# Every stage runs even when an earlier one fails, so one run shows every
# failure; the script fails when any stage did.
failed=()

# The fuzz targets first, so that the test runners' summaries close the output.
if [ -x tools/fuzz-smoke.sh ]; then
  echo "== fuzz smoke run"
  tools/fuzz-smoke.sh build-fuzz || failed+=("fuzz smoke run")
fi

echo "== plain build"
build_and_test build || failed+=("plain build")
echo "== sanitizer build"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  build_and_test build-asan -DKORVANEX_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug || failed+=("sanitizer build")

if [ ${#failed[@]} -gt 0 ]; then
  printf '!! failed: %s\n' "${failed[@]}" >&2
  exit 1
fi
echo "== all passed"

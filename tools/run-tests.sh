#!/usr/bin/env bash
# Installs what the tests need (Debian packages, only those missing), builds
# the program twice (plain, and with AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs every test in both builds, after giving
# each fuzz target a short run. Every build treats a warning in the project's
# own code as an error (KORVANEX_WERROR), and a source that differs from
# .clang-format fails the format check.
set -euo pipefail
cd "$(dirname "$0")/.."

tools/install-deps.sh g++ cmake ninja-build libgtest-dev libbenchmark-dev libncurses-dev libcrypt-dev telnet lrzsz python3 python3-pyte tzdata tmux clang-format git

jobs=$(nproc)

# The build's progress is kept in a log and shown (without the progress
# lines) only when the build fails; of ctest's output the start lines and the
# tests that passed are left out, a failing test is shown in full.
quiet_build() {
  local dir=$1
  if ! ninja -C "$dir" >"$dir/build.log" 2>&1; then
    grep -v -E '^\[[0-9]+/[0-9]+\] ' "$dir/build.log" >&2 || true
    return 1
  fi
}

quiet_ctest() {
  ctest --test-dir "$1" --output-on-failure -j "$jobs" |
    grep -v -E '^ *Start +[0-9]+: |^ *[0-9]+/[0-9]+ Test +#[0-9]+: .* Passed +[0-9.]+ sec$|^Test project |^Internal ctest changing |^$'
}

build_and_test() {
  local dir=$1; shift
  # Chained with && since set -e does not hold inside a function called
  # from an || list.
  cmake -S . -B "$dir" -G Ninja "$@" >/dev/null &&
    quiet_build "$dir" &&
    quiet_ctest "$dir"
}

# Every stage runs even when an earlier one fails, so one run shows every
# failure; the script fails when any stage did.
failed=()

echo "== format check"
tools/check-format.sh || failed+=("format check")

# The fuzz targets first, so that the test runners' summaries close the output.
if [ -x tools/fuzz-smoke.sh ]; then
  echo "== fuzz smoke run"
  tools/fuzz-smoke.sh build-fuzz || failed+=("fuzz smoke run")
fi

echo "== plain build"
build_and_test build -DKORVANEX_WERROR=ON || failed+=("plain build")
echo "== sanitizer build"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  build_and_test build-asan -DKORVANEX_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug -DKORVANEX_WERROR=ON ||
  failed+=("sanitizer build")

if [ ${#failed[@]} -gt 0 ]; then
  printf '!! failed: %s\n' "${failed[@]}" >&2
  exit 1
fi
echo "== all passed"

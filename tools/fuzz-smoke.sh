#!/usr/bin/env bash
# Builds the libFuzzer targets (fuzz/*.cpp) with clang and runs each for a
# short while; fails on the first crash or sanitizer report.
#   tools/fuzz-smoke.sh [build-dir] [seconds-per-target]
# Defaults: build-fuzz, 20 s (or FUZZ_SECONDS). The seed is fixed so that a
# CI run is repeatable; inputs kept in fuzz/corpus/<target> (cases found
# before) are run first. The program uses
# std::source_location, which clang supports from version 15 on, so clang 16
# is installed when it is missing. A warning in the project's own code fails
# the build, as in the test command's other builds.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
build=${1:-build-fuzz}
seconds=${2:-${FUZZ_SECONDS:-20}}

tools/install-deps.sh clang-16 libclang-rt-16-dev

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++-16 \
    -DKORVANEX_FUZZ=ON -DKORVANEX_TESTS=OFF -DKORVANEX_WERROR=ON >/dev/null
targets=()
for src in fuzz/*.cpp; do targets+=("$(basename "$src" .cpp)"); done
# The build's progress only when it fails.
if ! ninja -C "$build" "${targets[@]}" >"$build/build.log" 2>&1; then
    grep -v -E '^\[[0-9]+/[0-9]+\] ' "$build/build.log" >&2 || true
    exit 1
fi

status=0
for name in "${targets[@]}"; do
    corpus="$build/corpus/$name"
    log="$build/$name.log"
    mkdir -p "$corpus"
    seeds=()
    [ -d "fuzz/corpus/$name" ] && seeds+=("fuzz/corpus/$name")
    echo "== $name: $seconds s"
    if ! "$build/$name" -max_total_time="$seconds" -max_len=4096 -seed="${FUZZ_SEED:-1}" -print_final_stats=1 \
            -artifact_prefix="$build/$name-" "$corpus" "${seeds[@]}" >"$log" 2>&1; then
        echo "!! $name failed; the last lines of $log:" >&2
        tail -n 40 "$log" >&2
        status=1
    else
        grep -E '^stat::number_of_executed_units' "$log" || true
    fi
done
exit $status

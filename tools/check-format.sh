#!/usr/bin/env bash
# Fails when a tracked C++ source (git ls-files: *.cpp, *.h) differs from what
# clang-format makes of it with the repo's .clang-format, and lists those
# files with the command that formats them.
#   tools/check-format.sh
# The formatter is Debian 12's clang-format package, clang-format 14 (the
# test command's install line): other versions break and sort lines
# differently, so a file one of them calls formatted another may not. Another
# binary can be given as CLANG_FORMAT; it must still be version 14.
set -euo pipefail
cd "$(dirname "$0")/.."

clang_format=${CLANG_FORMAT:-clang-format}
if ! version=$("$clang_format" --version 2>/dev/null); then
    echo "!! $clang_format not found: install Debian's clang-format package (clang-format 14)" >&2
    exit 1
fi
if ! [[ $version =~ version\ 14\. ]]; then
    echo "!! $clang_format is \"$version\"; the format check needs clang-format 14 (Debian 12's clang-format" >&2
    echo "   package), since other versions format differently; give one as CLANG_FORMAT=..." >&2
    exit 1
fi

if ! git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    echo "!! the format check lists the sources with git: run it in a git checkout" >&2
    exit 1
fi
files=()
while IFS= read -r -d '' file; do
    if [ -f "$file" ]; then files+=("$file"); fi  # not one deleted but not yet committed
done < <(git ls-files -z -- '*.cpp' '*.h')
if [ ${#files[@]} -eq 0 ]; then
    echo "!! git lists no C++ sources" >&2
    exit 1
fi

# One run over every file; the files that differ are those named in its
# "code should be clang-formatted" reports.
status=0
report=$("$clang_format" --style=file --dry-run --Werror "${files[@]}" 2>&1) || status=$?
mapfile -t differ < <(sed -n -E 's/^(.+):[0-9]+:[0-9]+: (error|warning): code should be clang-formatted.*/\1/p' \
    <<<"$report" | sort -u)

if [ ${#differ[@]} -gt 0 ]; then
    echo "!! ${#differ[@]} file(s) differ from .clang-format:" >&2
    printf '   %s\n' "${differ[@]}" >&2
    echo "   fix with: $clang_format -i ${differ[*]}" >&2
    exit 1
fi
if [ "$status" -ne 0 ]; then
    # Failed for another reason (an unreadable file, a broken .clang-format).
    echo "!! $clang_format failed:" >&2
    echo "$report" >&2
    exit 1
fi
echo "${#files[@]} files formatted"

#!/usr/bin/env bash
# Builds a sample BBS folder from the text forms in samples/bbs: the node 1
# drop file (a local run), the configuration record, the conferences, the
# call counters, and KORVANEX.CFG with the sample password.
#   tools/make-sample-bbs.sh BUILDDIR OUTDIR
set -euo pipefail
if [ $# -ne 2 ]; then
  echo "usage: $0 BUILDDIR OUTDIR" >&2
  exit 2
fi
here="$(cd "$(dirname "$0")/.." && pwd)"
tool="$(cd "$1" && pwd)/korvanex-records"
out=$2
if [ ! -x "$tool" ]; then
  echo "$0: $tool is missing; build the korvanex-records target first" >&2
  exit 1
fi
mkdir -p "$out"
for text in "$here"/samples/bbs/*.txt; do
  name=$(basename "$text" .txt)
  "$tool" make "$text" "$out/$name"
done
cp "$here/samples/bbs/KORVANEX.CFG" "$out/KORVANEX.CFG"

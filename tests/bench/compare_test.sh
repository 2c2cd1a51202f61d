#!/usr/bin/env bash
# bench/compare started where the peers' sources are not (from a worktree
# beside the checkout, say): it names each missing source and the option
# that gives another on standard error, and times what it can all the same.
#
#   compare_test.sh SOURCE_DIR BUILD_DIR PYTHON
set -euo pipefail
unset CDPATH
source_dir=$1
build_dir=$2
python=$3
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

source "$(dirname "${BASH_SOURCE[0]}")/../tools/check_tally.sh"
says() { grep -qF -- "$2" "$1" || { echo "  not said: ${2@Q}"; cat "$1"; false; }; }

# Four points, X 0 .. 3, as 16-byte records.
"$python" -c 'import struct, sys
sys.stdout.buffer.write(struct.pack("<8d", 0, 0, 1, 1, 2, 2, 3, 3))' \
  >"$scratch/field.num"
status=0
"$python" "$source_dir/bench/compare" --build "$build_dir" \
  --work "$scratch/work" --runs 1 --peer "$scratch/no peer.cpp" \
  --plain-fill "$scratch/no fill.cpp" --field "$scratch/field.num" \
  >"$scratch/out" 2>"$scratch/err" </dev/null || status=$?
check "it ends well" test "$status" -eq 0
check "the missing peer is named with --peer" says "$scratch/err" \
  "$scratch/no peer.cpp does not exist: pass --peer FILE"
check "the missing plain fill is named with --plain-fill" says "$scratch/err" \
  "$scratch/no fill.cpp does not exist: pass --plain-fill FILE"
check "the table still says what is missing" says "$scratch/out" \
  "Boost.Histogram peer: not built, plain fill: not built"
check "velmarit is timed all the same" says "$scratch/out" "velmarit/cat"
end_of_checks

#!/usr/bin/env bash
# Every standard build type builds under the default preset, warnings as
# errors included: an optimiser's false alarm at -O3 or -Os is met here,
# not by the first user who builds a release.  Each type in a tree of its
# own; the build tree that runs the test is left alone.
#
#   build_types_test.sh SOURCE_DIR CXX_COMPILER
set -euo pipefail
unset CDPATH
source_dir=$1
compiler=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

failed=()
for type in Debug Release RelWithDebInfo MinSizeRel; do
  tree="$scratch/$type"
  log="$scratch/$type.log"
  if (cd -P -- "$source_dir" &&
    cmake --preset default -B "$tree" -DCMAKE_BUILD_TYPE="$type" \
      -DCMAKE_CXX_COMPILER="$compiler") >"$log" 2>&1 &&
    cmake --build "$tree" >>"$log" 2>&1; then
    echo "$type: built"
  else
    echo "$type: failed:"
    grep -E -m 10 'error|warning' "$log" || tail -20 "$log"
    failed+=("$type")
  fi
  rm -rf "$tree"
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "0 passed, 1 failed (${failed[*]})"
  exit 1
fi
echo "1 passed, 0 failed"

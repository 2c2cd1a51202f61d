#!/usr/bin/env bash
# The set-up scripts change directory without CDPATH, which would take a
# relative name such as velmarit/ into another tree (and run that tree's
# install script, perhaps through sudo):
#
#   quickstart    quickstart, started by a relative name with an exported
#                 CDPATH naming a decoy tree, runs its own tree's installer
#                 and never the decoy's
#   every-script  every shell script of the source tree unsets CDPATH and
#                 changes directory only by cd -P --
#
#   cdpath_test.sh SOURCE_DIR CASE
set -euo pipefail
unset CDPATH
source_dir=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

source "$(dirname "${BASH_SOURCE[0]}")/check_tally.sh"
is() { [ "$1" = "$2" ] || { echo "  got:      ${1@Q}"; echo "  expected: ${2@Q}"; false; }; }

case ${2-} in
  quickstart)
    # Each tree's installer says which tree ran it; the real one then stops
    # the quick start before its build.
    for tree in real decoy; do
      mkdir -p "$scratch/$tree/velmarit/tools"
      cp "$source_dir/quickstart" "$scratch/$tree/velmarit/quickstart"
      status=0
      [ "$tree" = decoy ] || status=3
      printf '#!/bin/sh\necho %s >>"%s/ran"\nexit %s\n' "$tree" "$scratch" \
        "$status" >"$scratch/$tree/velmarit/tools/install_packages"
      chmod +x "$scratch/$tree/velmarit/tools/install_packages"
    done
    for start in "velmarit/quickstart" "bash velmarit/quickstart" \
      "bash velmarit/../velmarit/quickstart"; do
      rm -f "$scratch/ran"
      status=0
      # shellcheck disable=SC2086
      out=$(cd -P -- "$scratch/real" &&
        CDPATH="$scratch/decoy" timeout 60 $start demo </dev/null 2>&1) ||
        status=$?
      check "$start: the real tree's installer's status" is "$status" 3
      check "$start: only the real tree's installer ran" \
        is "$(cat "$scratch/ran" 2>/dev/null)" real
      check "$start: nothing said" is "$out" ""
    done
    ;;

  every-script)
    checked=0
    while IFS= read -r -d '' file; do
      IFS= read -r first <"$file" || true
      [[ $first =~ ^#!.*(/|env\ )(ba|da)?sh([[:space:]]|$) ]] || continue
      checked=$((checked + 1))
      name=${file#"$source_dir"/}
      # A cd in command position: at a line's start or after ; & | ( " or $(.
      changes=$(grep -nE '(^|[;&|("]|\$\()[[:space:]]*cd([[:space:]]|$)' "$file" |
        grep -vE '^[0-9]+:[[:space:]]*#' || true)
      [ -n "$changes" ] || continue
      check "$name: every cd is cd -P --" \
        is "$(grep -vE '(^|[^[:alnum:]_-])cd -P -- ' <<<"$changes" || true)" ""
      first_change=${changes%%:*}
      unset_at=$(grep -nE -m 1 '^[[:space:]]*unset CDPATH([[:space:]]|$)' "$file" |
        cut -d: -f1 || true)
      check "$name: CDPATH unset before its first cd" \
        test "${unset_at:-999999}" -lt "$first_change"
    done < <(find "$source_dir" \( -name .git -o -path "$source_dir/build" \) \
      -prune -o -type f -print0)
    echo "$checked shell scripts read"
    check "the scripts were found" test "$checked" -ge 5
    ;;

  *)
    echo "usage: cdpath_test.sh SOURCE_DIR quickstart|every-script" >&2
    exit 2
    ;;
esac
end_of_checks

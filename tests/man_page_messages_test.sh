#!/usr/bin/env bash
# Every message velmarit prints (each text that the driver, the scanner,
# the number readers, the loader and the run print; the help screen is
# left to the help's own tests) is in velmarit's man page, so that a new
# or changed message cannot miss its English meaning there.  A message is
# compared piece by piece between its placeholders (%s, %li, %g, ...) and
# line feeds, with the man page's \- read as -.
#
#   man_page_messages_test.sh SOURCE_DIR
set -euo pipefail
source_dir=$1
page=$(sed 's/\\-/-/g' "$source_dir/man/velmarit.1")
sources=()
while IFS= read -r -d '' file; do
  [[ $file == */help_screens.cpp ]] || sources+=("$file")
done < <(find "$source_dir/src" -name '*.cpp' -print0)

missing=()
checked=0
while IFS= read -r message; do
  while IFS= read -r piece; do
    piece=$(sed -E 's/^ +//; s/ +$//' <<<"$piece")
    [ -n "$piece" ] || continue
    checked=$((checked + 1))
    grep -qF -- "$piece" <<<"$page" || missing+=("$piece (of: $message)")
  done < <(sed -E 's/%[0-9.]*(z|l|ll)?[a-z]/\n/g; s/\\n/\n/g' <<<"$message")
done < <(grep -hoE '(printf|puts|fputs)\("[^"]*"' "${sources[@]}" |
  sed -E 's/^[a-z]+\("//; s/"$//' | sort -u)

if [ "$checked" -eq 0 ]; then
  echo "no message found in $source_dir/src"
  exit 1
fi
if [ ${#missing[@]} -gt 0 ]; then
  printf 'not in man/velmarit.1: %s\n' "${missing[@]}"
  exit 1
fi
echo "$checked pieces of velmarit's messages found in its man page"

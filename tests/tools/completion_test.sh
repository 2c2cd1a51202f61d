#!/usr/bin/env bash
# pointfield's bash completion on file names that a shell would split or
# expand: blanks, *, ?, [, quotes and backslashes, typed plainly, escaped
# or inside an open quote, with the shell's globbing options as a user may
# have set them.  Each reply must be one whole name as it is on disk (the
# completion leaves its quoting to readline).
#
#   completion_test.sh SOURCE_DIR
set -euo pipefail
unset CDPATH
completion=$1/packaging/pointfield.bash-completion
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

cd -P -- "$scratch"
names=('a b.num' 'a*c.num' 'a?d.num' 'a[e].num' "a'f.num" 'a"g.num'
  'a\h.num' 'plain.num' '*' '[ap]*')
for name in "${names[@]}"; do
  : >"$name"
done
mkdir 'dir x'
: >'dir x/in side.num'

# word typed|the replies, one a line, in C order
a_names=$(printf '%s\n' "${names[@]}" | grep '^a' | LC_ALL=C sort)
everything=$(printf '%s\n' "${names[@]}" 'dir x' | LC_ALL=C sort)
cases=(
  "a|$a_names"
  "a\\ |a b.num"
  "\"a b|a b.num"
  "'a b|a b.num"
  "a\\*|a*c.num"
  "a*|a*c.num"
  "a\\?|a?d.num"
  "a\\[|a[e].num"
  "a\\'|a'f.num"
  "\"a'|a'f.num"
  "a\\\"|a\"g.num"
  "'a\"|a\"g.num"
  "\"a\\\"|a\"g.num"
  "a\\\\|a\\h.num"
  "'a\\|a\\h.num"
  "\\*|*"
  "[|[ap]*"
  "'[ap]|[ap]*"
  "d|dir x"
  "dir\\ x/|dir x/in side.num"
  "\"dir x\"/i|dir x/in side.num"
  "|$everything"
  "nothing|"
)

passed=0
failed=0
for options in "" "shopt -s nullglob" "shopt -s failglob" "shopt -s dotglob extglob"; do
  for row in "${cases[@]}"; do
    word=${row%%|*}
    expected=${row#*|}
    for command in "dump" "plot -o"; do
      # shellcheck disable=SC2206
      words=(pointfield $command "$word")
      got=$(bash -c '
        source "$1"
        eval "$2"
        shift 2
        COMP_WORDS=("$@")
        COMP_CWORD=$(($# - 1))
        _pointfield
        for reply in "${COMPREPLY[@]}"; do printf "%s\n" "$reply"; done' \
        bash "$completion" "$options" "${words[@]}" | LC_ALL=C sort)
      if [ "$got" = "$expected" ]; then
        passed=$((passed + 1))
      else
        failed=$((failed + 1))
        echo "FAILED: ${options:-default options}: ${words[*]@Q}"
        echo "  got:      ${got@Q}"
        echo "  expected: ${expected@Q}"
      fi
    done
  done
done
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]

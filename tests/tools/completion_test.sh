#!/usr/bin/env bash
# pointfield's and velmarit's bash completion on file names that a shell
# would split or expand: blanks, *, ?, [, quotes and backslashes, typed
# plainly, escaped or inside an open quote, with the shell's globbing
# options as a user may have set them.  Each reply must be one whole name
# as it is on disk (the completion leaves its quoting to readline).  Then
# velmarit's labels, and nothing after -dud.  Neither script needs the
# bash-completion package: each is sourced into a plain bash.
#
#   completion_test.sh SOURCE_DIR
set -euo pipefail
unset CDPATH
packaging=$1/packaging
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

# Completes the last of the words |3...| with the completion of program
# $3 after the shell options |1| (a command) and compares the replies, in
# C order, with |2|.
check() {
  local options=$1 expected=$2 got
  shift 2
  got=$(bash -c '
    source "$1/$3.bash-completion"
    eval "$2"
    shift 2
    COMP_WORDS=("$@")
    COMP_CWORD=$(($# - 1))
    "_$1"
    for reply in "${COMPREPLY[@]}"; do printf "%s\n" "$reply"; done' \
    bash "$packaging" "$options" "$@" | LC_ALL=C sort)
  if [ "$got" = "$expected" ]; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "FAILED: ${options:-default options}: ${*@Q}"
    echo "  got:      ${got@Q}"
    echo "  expected: ${expected@Q}"
  fi
}

for options in "" "shopt -s nullglob" "shopt -s failglob" "shopt -s dotglob extglob"; do
  for row in "${cases[@]}"; do
    word=${row%%|*}
    expected=${row#*|}
    for command in "pointfield dump" "pointfield plot -o" "velmarit -fic" \
      "velmarit -dud 1 -foc"; do
      # shellcheck disable=SC2086
      check "$options" "$expected" $command "$word"
    done
  done
done

# velmarit's labels, exact and case-sensitive as it reads them; a width
# is the user's own.
labels=$(printf '%s\n' -dud -fic -foc | LC_ALL=C sort)
check "" "$labels" velmarit ""
check "" "$labels" velmarit -
check "" "$(printf '%s\n' -fic -foc | LC_ALL=C sort)" velmarit -f
check "" "-dud" velmarit -fic 'a b.num' -d
check "" "" velmarit -F
check "" "" velmarit -dud ""
check "" "" velmarit -dud 0.5 -fic a.num -dud 0
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]

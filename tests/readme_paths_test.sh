#!/usr/bin/env bash
# Every path the README names exists, so that neither a file renamed, moved
# or deleted stays in the README nor a reader of the quick start is sent to
# a program that is not there.  One row of the table a kind of path:
#
#   source tour   the first column of "## Source tour", in the source tree.
#                 It writes paths as `dir/name.*` (a header and its source),
#                 `dir/{a,b}_name.cpp` (one file each) and `dir/` (a
#                 folder); a bare `name.*` after a path lies in that path's
#                 folder.
#   build tree    every build/default/PATH anywhere in the README, in this
#                 build tree (the quick start's is build/default), unless
#                 another step makes it (the demo, cmake --install) or it is
#                 an optional part this tree was configured without.
#   programs      each program this tree builds is named by its path in it,
#                 as build/default/PATH, so that every program can be found.
#   demo          the demo target, which the quick start's demo builds,
#                 builds each program (asked of ninja; skipped for another
#                 build tool).
#
#   readme_paths_test.sh SOURCE_DIR BUILD_DIR [--program FILE]...
#                        [--unbuilt PATH]... [--ninja NINJA]
#
# --program names a program's file in BUILD_DIR; --unbuilt a path (a file or
# a folder, relative to BUILD_DIR) that this tree does not build; --ninja
# the ninja that builds BUILD_DIR.
set -euo pipefail
source_dir=$1
build_dir=$2
shift 2
programs=()
unbuilt=()
ninja=
# (An empty argument is an option CMake's generator left out.)
while [ $# -gt 0 ]; do
  case $1 in
    "") shift; continue ;;
    --program) programs+=("$2") ;;
    --unbuilt) unbuilt+=("$2") ;;
    --ninja) ninja=$2 ;;
    *) echo "readme_paths_test.sh: unknown argument $1" >&2; exit 2 ;;
  esac
  shift 2
done
readme=$source_dir/README.md

# What another step than the build makes, and the line of the source tree
# that shows it does: the README may name these before they are made.
made_later=(
  "eop_30_day_means.num|$source_dir/CMakeLists.txt|-foc eop_30_day_means.num"
  "install_manifest.txt||"  # every cmake --install writes it
)

# Writes each path of one {a,b,...} form, braces expanded left to right.
expand() {
  local item=$1
  if [[ $item =~ ^([^{]*)\{([^}]*)\}(.*)$ ]]; then
    local prefix=${BASH_REMATCH[1]} rest=${BASH_REMATCH[3]} choice
    local -a choices
    IFS=, read -ra choices <<<"${BASH_REMATCH[2]}"
    for choice in "${choices[@]}"; do
      expand "$prefix$choice$rest"
    done
  else
    printf '%s\n' "$item"
  fi
}

# Whether one expanded path names something in the tree: a folder, a file,
# or for `.*` at least one file of that stem.
exists() {
  local path=$source_dir/$1
  case "$1" in
    */) [ -d "$path" ] ;;
    *.\*) compgen -G "$path" >/dev/null ;;
    *) [ -e "$path" ] ;;
  esac
}

# The source tour's paths, one a line.
tour_paths() {
  local section
  section=$(sed -n '/^## Source tour$/,/^## /p' "$readme")
  if [ -z "$section" ]; then
    echo "README.md has no section \"## Source tour\"" >&2
    return 1
  fi
  local row first_cell folder item path
  while IFS= read -r row; do
    [[ $row == '| `'* ]] || continue
    first_cell=${row#|}
    first_cell=${first_cell%%|*}
    folder=
    while [[ $first_cell =~ \`([^\`]*)\`(.*)$ ]]; do
      item=${BASH_REMATCH[1]}
      first_cell=${BASH_REMATCH[2]}
      if [[ $item == */* ]]; then
        folder=${item%/*}/
      else
        item=$folder$item
      fi
      expand "$item"
    done
  done <<<"$section"
}

# Every build/default/PATH of the README, PATH as it is written after the
# build folder, without a sentence's closing stop or comma.
build_paths() {
  grep -o 'build/default/[A-Za-z0-9_./-]*' "$readme" |
    sed -e 's|^build/default/||' -e 's|[.,]*$||' | grep -v '^$' | sort -u
}

# Whether a build path is in the build tree, or is made by a later step,
# or is an optional part this tree has not built.
in_build_tree() {
  local path=$1 entry name file line part
  [ -e "$build_dir/$path" ] && return 0
  for entry in "${made_later[@]}"; do
    IFS='|' read -r name file line <<<"$entry"
    if [ "$path" = "$name" ]; then
      [ -z "$file" ] || grep -qF -- "$line" "$file"
      return
    fi
  done
  for part in "${unbuilt[@]}"; do
    [[ $path == "$part" || $path == "${part%/}/"* ]] && return 0
  done
  return 1
}

# Each program's path in the build tree.
program_paths() {
  local program
  for program in "${programs[@]}"; do
    printf '%s\n' "${program#"$build_dir"/}"
  done
}

# Whether the README names a program by that path.
named_in_readme() { grep -qF -- "build/default/$1" "$readme"; }

# Whether the demo target depends on a program (ninja's inputs of the
# target, one a line after its name), asked once: a grep -q that stopped
# reading would end ninja's reply by SIGPIPE.
demo_inputs=
built_by_demo() {
  [ -n "$demo_inputs" ] || demo_inputs=$("$ninja" -C "$build_dir" -t query demo)
  grep -qxF -- "    $1" <<<"$demo_inputs"
}

# what is checked|the paths, one a line|whether one path is as it must be
checks=(
  "source tour names only what is in the source tree|tour_paths|exists"
  "build/default paths are in the quick start's tree|build_paths|in_build_tree"
  "every program is named by its build path|program_paths|named_in_readme"
)
if [ -n "$ninja" ]; then
  checks+=("the demo builds every program|program_paths|built_by_demo")
else
  echo "the demo builds every program: not asked, the tree is not ninja's"
fi

failed=0
for check in "${checks[@]}"; do
  IFS='|' read -r what lister checker <<<"$check"
  listed=$("$lister") || { failed=1; continue; }
  missing=()
  checked=0
  while IFS= read -r path; do
    [ -n "$path" ] || continue
    checked=$((checked + 1))
    "$checker" "$path" || missing+=("$path")
  done <<<"$listed"
  if [ "$checked" -eq 0 ]; then
    echo "FAILED: $what: no path to check"
    failed=1
  elif [ ${#missing[@]} -gt 0 ]; then
    echo "FAILED: $what: ${missing[*]}"
    failed=1
  else
    echo "$what: $checked paths"
  fi
done
exit "$failed"

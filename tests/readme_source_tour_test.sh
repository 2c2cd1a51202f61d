#!/usr/bin/env bash
# Every path that the README's source tour names exists, so that a file
# renamed, moved or deleted does not stay in the tour.  The tour's first
# column writes paths as `dir/name.*` (a header and its source),
# `dir/{a,b}_name.cpp` (one file each) and `dir/` (a folder); a bare
# `name.*` after a path lies in that path's folder.
set -euo pipefail
source_dir=$1
section=$(sed -n '/^## Source tour$/,/^## /p' "$source_dir/README.md")
if [ -z "$section" ]; then
  echo "README.md has no section \"## Source tour\""
  exit 1
fi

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

missing=()
checked=0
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
    while IFS= read -r path; do
      checked=$((checked + 1))
      exists "$path" || missing+=("$path")
    done < <(expand "$item")
  done
done <<<"$section"

if [ "$checked" -eq 0 ]; then
  echo "README.md's source tour names no path"
  exit 1
fi
if [ ${#missing[@]} -gt 0 ]; then
  echo "README.md's source tour names what is not in the tree: ${missing[*]}"
  exit 1
fi
echo "$checked paths of the source tour found"

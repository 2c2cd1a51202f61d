#!/usr/bin/env bash
# The README's Installing section names every package of
# tools/debian_packages, so that a package added there is not missing from
# what a reader installs by hand.
set -euo pipefail
source_dir=$1
section=$(sed -n '/^## Installing$/,/^## /p' "$source_dir/README.md")
missing=()
while read -r package _; do
  case "$package" in '' | '#'*) continue ;; esac
  [[ $section == *"\`$package\`"* ]] || missing+=("$package")
done <"$source_dir/tools/debian_packages"
if [ ${#missing[@]} -gt 0 ]; then
  echo "README.md's Installing section does not name: ${missing[*]}"
  exit 1
fi
echo "1 passed, 0 failed"

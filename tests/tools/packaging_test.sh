#!/usr/bin/env bash
# Installs the build tree into a scratch root, checks what lands where and
# that the programs run from there, removes it again by the install
# manifest, and checks the file list of the .deb that CPack builds.
set -euo pipefail
build=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

expected_files="usr/bin/pointfield
usr/bin/velmarit
usr/share/doc/velmarit/README.md
usr/share/doc/velmarit/examples/README.md
usr/share/doc/velmarit/examples/eop_c04_ut1_utc.num
usr/share/man/man1/pointfield.1
usr/share/man/man1/velmarit.1"

DESTDIR="$scratch/root" cmake --install "$build" --prefix /usr >/dev/null
installed=$(cd "$scratch/root" && find . -type f | sed 's|^\./||' | sort)
if [ "$installed" != "$expected_files" ]; then
  printf 'installed files differ:\n%s\n' "$installed"
  exit 1
fi
"$scratch/root/usr/bin/pointfield" --version | grep -q '^pointfield 2.0.0$'
"$scratch/root/usr/bin/velmarit" | grep -q 'Verze: 2.0'

# Uninstall: every file the manifest names goes, and nothing stays behind.
# (The manifest names the files with the staging root in front.)
while read -r file || [ -n "$file" ]; do
  case "$file" in
    "$scratch/root"/*) rm -f "$file" ;;
    *) rm -f "$scratch/root$file" ;;
  esac
done <"$build/install_manifest.txt"
left=$(find "$scratch/root" -type f | wc -l)
if [ "$left" -ne 0 ]; then
  echo "uninstall left $left files"
  exit 1
fi

(cd "$build" && cpack -G DEB -B "$scratch/deb" >/dev/null)
deb=$(ls "$scratch"/deb/*.deb)
listed=$(dpkg-deb -c "$deb" | awk '{print $6}' | grep -v '/$' | sed 's|^\./||' | sort)
if [ "$listed" != "$expected_files" ]; then
  printf 'the .deb holds:\n%s\n' "$listed"
  exit 1
fi
dpkg-deb -f "$deb" Package Version | tr '\n' ' ' | grep -q 'Package: velmarit Version: 2.0.0'
echo "1 passed, 0 failed"

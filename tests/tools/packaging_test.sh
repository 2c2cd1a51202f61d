#!/usr/bin/env bash
# Builds the programs in a tree of its own (the package preset), installs
# them into a scratch root, checks what lands where and that the programs
# run from there, removes them again as the README says, and checks the
# .deb that cpack builds from that tree: its files, its Depends, its
# compressed man pages and its copyright file.  The build tree that runs
# the test is left alone, its install_manifest.txt above all.
#
#   packaging_test.sh SOURCE_DIR BUILD_DIR CXX_COMPILER
set -euo pipefail
unset CDPATH
source_dir=$1
outer_build=$2
compiler=$3
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

fail() {
  printf '%s\n' "$@" >&2
  exit 1
}

programs_files="usr/bin/pointfield
usr/bin/velmarit
usr/share/bash-completion/completions/pointfield
usr/share/bash-completion/completions/velmarit
usr/share/doc/velmarit/README.md
usr/share/doc/velmarit/copyright
usr/share/doc/velmarit/examples/README.md
usr/share/doc/velmarit/examples/eop_c04_ut1_utc.num
usr/share/man/man1/pointfield.1.gz
usr/share/man/man1/velmarit.1.gz"

# The installed man page |1| is |2| compressed by gzip -9n: no name and no
# time stamp in the header, the best compression, the same text inside.
check_man_page() {
  local header
  header=$(od -An -tx1 -N10 "$1" | tr -d ' \n')
  # magic 1f8b, deflate 08, flags 00, time 00000000, best compression 02
  [[ $header == 1f8b0800000000000203 ]] ||
    fail "$1: not gzip -9n (header $header)"
  gzip -dc "$1" | cmp -s - "$2" || fail "$1: not $2 inside"
}

manifest_state() {
  if [ -e "$outer_build/install_manifest.txt" ]; then
    cksum <"$outer_build/install_manifest.txt"
  else
    echo absent
  fi
}
manifest_before=$(manifest_state)

tree="$scratch/build"
(cd -P -- "$source_dir" &&
  cmake --preset package -B "$tree" -DCMAKE_CXX_COMPILER="$compiler" \
    >"$scratch/configure.log") || fail "configure failed:" "$(cat "$scratch/configure.log")"
cmake --build "$tree" >"$scratch/build.log" ||
  fail "build failed:" "$(cat "$scratch/build.log")"

# The Python module and its package, where configuring found what it
# needs: the extension, its Python part and stubs, and its documents.
python_files=""
if grep -q '^VELMARIT_PYTHON_MODULE_BUILT:INTERNAL=ON$' "$tree/CMakeCache.txt"; then
  python_dir=$(sed -n 's/^VELMARIT_PYTHON_INSTALL_DIR:STRING=//p' "$tree/CMakeCache.txt")
  extension=$(cd -P -- "$tree/python/velmarit" && ls _velmarit.*.so)
  python_files=$(printf '%s\n' "usr/$python_dir/velmarit/"{__init__.py,__init__.pyi,dask.py,dask.pyi,py.typed,"$extension"} \
    usr/share/doc/python3-velmarit/{copyright,distributed.md,python.md} | LC_ALL=C sort)
fi
expected_files=$(printf '%s\n%s\n' "$programs_files" "$python_files" | sed '/^$/d' | LC_ALL=C sort)

# Installed with the scratch folder as its prefix, so that the manifest
# names only files in there.
cmake --install "$tree" --prefix "$scratch/root/usr" >/dev/null
installed=$(cd -P -- "$scratch/root" && find . -type f | sed 's|^\./||' | LC_ALL=C sort)
[ "$installed" = "$expected_files" ] ||
  fail "installed files differ:" "$installed"
"$scratch/root/usr/bin/pointfield" --version | grep -q '^pointfield 2.0.0$'
"$scratch/root/usr/bin/velmarit" | grep -q 'Verze: 2.0'
if [ -n "$python_files" ]; then
  # The installed module imports from the install and thins.
  thinned=$(cd -P -- / && PYTHONPATH="$scratch/root/usr/$python_dir" /usr/bin/python3 -c \
    'import velmarit; print(velmarit.__file__, velmarit.thin([0, 0.4, 1.2, 2], [0, 1, 3, 5], 0.5))')
  [[ $thinned == "$scratch/root/usr/$python_dir/velmarit/__init__.py (array([0.2, 1.2]), array([0.5, 3. ]))" ]] ||
    fail "the installed module: $thinned"
  find "$scratch/root" -name __pycache__ -prune -exec rm -r {} +
fi
for page in velmarit pointfield; do
  check_man_page "$scratch/root/usr/share/man/man1/$page.1.gz" \
    "$source_dir/man/$page.1"
done

# The README's uninstall: every file the manifest names goes, nothing stays.
if grep -qv "^$scratch/root/usr/" "$tree/install_manifest.txt"; then
  fail "the manifest names files outside the install:" \
    "$(cat "$tree/install_manifest.txt")"
fi
xargs -d '\n' rm -f -- <"$tree/install_manifest.txt"
left=$(find "$scratch/root" -type f)
[ -z "$left" ] || fail "uninstall left:" "$left"

(cd -P -- "$tree" && cpack -G DEB -B "$scratch/deb" >"$scratch/cpack.log") ||
  fail "cpack failed:" "$(cat "$scratch/cpack.log")"
deb=$scratch/deb/velmarit_2.0.0_$(dpkg --print-architecture).deb
[ -f "$deb" ] || fail "no $deb:" "$(ls "$scratch/deb")"
# The files of the .deb |1|.
deb_files() {
  dpkg-deb -c "$1" | awk '{print $6}' | grep -v '/$' | sed 's|^\./||' | LC_ALL=C sort
}
listed=$(deb_files "$deb")
[ "$listed" = "$programs_files" ] || fail "the .deb holds:" "$listed"
if [ -n "$python_files" ]; then
  python_deb=$scratch/deb/python3-velmarit_2.0.0_$(dpkg --print-architecture).deb
  [ -f "$python_deb" ] || fail "no $python_deb:" "$(ls "$scratch/deb")"
  listed=$(deb_files "$python_deb")
  [ "$listed" = "$python_files" ] || fail "the module's .deb holds:" "$listed"
  python_depends=$(dpkg-deb -f "$python_deb" Depends)
  for package in python3-numpy libc6 libstdc++6; do
    [[ ", $python_depends" == *", $package"[\ ,]* || ", $python_depends" == *", $package" ]] ||
      fail "the module's Depends lacks $package: '$python_depends'"
  done
  [[ $python_depends == *"python3 (>= "* && $python_depends == *"python3 (<< "* ]] ||
    fail "the module's Depends does not hold python3 to its version: '$python_depends'"
else
  [ "$(ls "$scratch/deb"/*.deb | wc -l)" = 1 ] || fail "more than one .deb:" "$(ls "$scratch/deb")"
fi
dpkg-deb -f "$deb" Package Version | tr '\n' ' ' |
  grep -q 'Package: velmarit Version: 2.0.0' || fail "wrong package name or version"
depends=$(dpkg-deb -f "$deb" Depends)
for library in libc6 libstdc++6; do
  [[ ", $depends" == *", $library "* ]] || fail "Depends lacks $library: '$depends'"
done
dpkg-deb -x "$deb" "$scratch/unpacked"
for page in velmarit pointfield; do
  check_man_page "$scratch/unpacked/usr/share/man/man1/$page.1.gz" \
    "$source_dir/man/$page.1"
done
cmp -s "$scratch/unpacked/usr/share/doc/velmarit/copyright" \
  "$source_dir/packaging/copyright" || fail "the .deb's copyright file differs"

[ "$(manifest_state)" = "$manifest_before" ] ||
  fail "$outer_build/install_manifest.txt was rewritten"
echo "1 passed, 0 failed"

#!/usr/bin/env bash
# The package list (tools/debian_packages) and its installer
# (tools/install_packages), one case at a time:
#
#   readme       the README's Installing section names every package, so
#                that a package added to the list is not missing from what
#                a reader installs by hand
#   probes       every package that dpkg says is installed passes its probe
#   without-dpkg with neither apt-get nor dpkg-query on PATH, a package whose
#                probe passes is not missing; one whose probe fails is
#                named, with that probe
#   kinds        on a list of the test's own: each kind of probe, passing
#                and failing, the lines refused, the dpkg fallback, and
#                apt-get given exactly the missing packages
#
#   package_list_test.sh SOURCE_DIR CASE
set -euo pipefail
unset CDPATH
source_dir=$1
list=$source_dir/tools/debian_packages
installer=$source_dir/tools/install_packages
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

source "$(dirname "${BASH_SOURCE[0]}")/check_tally.sh"

# A PATH of its own in |1| (made afresh): what install_packages runs, and
# the command of every cmd: probe of the list |2| that this machine has,
# but no apt-get, dpkg-query or sudo.  Commands named after |2| are left out.
make_farm() {
  local farm=$1 probes=$2 name found
  shift 2
  rm -rf "$farm"
  mkdir -p "$farm"
  local names=(dirname id env)
  names+=($(sed -e 's/#.*//' "$probes" | awk 'NF >= 3 { print $3 }' |
    tr ',' '\n' | sed -n 's/^cmd://p'))
  for name in "${names[@]}"; do
    [[ " $* " == *" $name "* ]] && continue
    found=$(type -P "$name") || continue
    ln -sf "$found" "$farm/$name"
  done
  # The interpreter itself, not a launcher that needs a PATH of its own.
  if found=$(python3 -c 'import sys; print(sys.executable)' 2>/dev/null); then
    ln -sf "$found" "$farm/python3"
  fi
}

# Runs install_packages (|installer|, with its list beside it) for step |2|
# with PATH |1|, in the scratch folder; its status, standard output and
# standard error go to $status, $out and $err.
install() {
  status=0
  (cd -P -- "$scratch" &&
    PATH=$1 "$BASH" "$installer" "$2" >"$scratch/out" 2>"$scratch/err" </dev/null) ||
    status=$?
  out=$(cat "$scratch/out")
  err=$(cat "$scratch/err")
}

is() { [ "$1" = "$2" ] || { echo "  got:      ${1@Q}"; echo "  expected: ${2@Q}"; false; }; }
holds() { [[ $1 == *"$2"* ]] || { echo "  ${1@Q} lacks ${2@Q}"; false; }; }
lacks() { [[ $1 != *"$2"* ]] || { echo "  ${1@Q} holds ${2@Q}"; false; }; }

case ${2-} in
  readme)
    section=$(sed -n '/^## Installing$/,/^## /p' "$source_dir/README.md")
    unnamed=()
    while read -r package _; do
      case "$package" in '' | '#'*) continue ;; esac
      [[ $section == *"\`$package\`"* ]] || unnamed+=("$package")
    done <"$list"
    check "README.md's Installing section names ${unnamed[*]-every package}" \
      is "${unnamed[*]-}" ""
    ;;

  probes)
    # dpkg-query stays on PATH: a package it calls installed whose probe
    # fails is a wrong probe, and install_packages says so.
    make_farm "$scratch/farm" "$list"
    if found=$(type -P dpkg-query); then
      ln -s "$found" "$scratch/farm/dpkg-query"
    fi
    install "$scratch/farm" ci
    check "every line read, with its probe" is \
      "$(grep -v -e '^missing: ' -e '^no apt-get here: ' -e '^note: ' <<<"$err")" ""
    check "no installed package fails its probe" lacks "$err" "note:"
    if [ "$status" -ne 0 ]; then
      echo "not installed here, so not checked:"
      echo "$err" | grep '^missing:' || true
    fi
    ;;

  without-dpkg)
    # Every probe can pass only where every package is here: on CI, and on
    # a machine that has run install_packages ci.
    make_farm "$scratch/farm" "$list"
    install "$scratch/farm" ci
    step=ci
    if [ "$status" -ne 0 ]; then
      echo "not every package of the ci step is here: the build step instead"
      step=build
      install "$scratch/farm" build
    fi
    check "$step: every probe passes: status 0" is "$status" 0
    check "$step: every probe passes: nothing installed or said" is "$out$err" ""

    make_farm "$scratch/farm" "$list" ninja
    install "$scratch/farm" "$step"
    check "without ninja: status 1" is "$status" 1
    check "without ninja: nothing to install" is "$out" ""
    check "without ninja: that package is named with its probe" \
      is "$(grep '^missing:' <<<"$err")" "missing: ninja-build (cmd:ninja fails)"
    check "without ninja: no apt-get here" holds "$err" "no apt-get here"
    ;;

  kinds)
    mkdir -p "$scratch/tools" "$scratch/here" "$scratch/python"
    cp "$installer" "$scratch/tools/install_packages"
    installer=$scratch/tools/install_packages
    fixture=$scratch/tools/debian_packages
    : >"$scratch/here/libthere.a"
    : >"$scratch/python/velmarit_probe_here.py"
    export PYTHONPATH=$scratch/python
    stub() { printf '#!/bin/sh\n%s\n' "${2-exit 0}" >"$1" && chmod +x "$1"; }

    cat >"$fixture" <<EOF
# a list of the test's own
present-cmd     build  cmd:present_cmd
absent-cmd      build  cmd:absent_cmd     # a comment after the probe
present-header  build  header:stdio.h
absent-header   build  header:velmarit/no_such_header.h
absent-module   build  python:velmarit_probe_absent
present-file    build  file:$scratch/here/lib*.a
absent-file     build  file:$scratch/here/none-*.a
present-both    build  cmd:present_cmd,file:$scratch/here/libthere.a
absent-second   build  cmd:present_cmd,cmd:absent_second
absent-later    ci     cmd:absent_later
EOF
    if type -P python3 >/dev/null; then
      echo "present-module  build  python:velmarit_probe_here" >>"$fixture"
    fi
    make_farm "$scratch/farm" "$fixture"
    stub "$scratch/farm/present_cmd"
    install "$scratch/farm" build
    check "kinds: status 1" is "$status" 1
    check "kinds: each failing probe named with its package" \
      is "$(grep '^missing:' <<<"$err")" "missing: absent-cmd (cmd:absent_cmd fails)
missing: absent-header (header:velmarit/no_such_header.h fails)
missing: absent-module (python:velmarit_probe_absent fails)
missing: absent-file (file:$scratch/here/none-*.a fails)
missing: absent-second (cmd:present_cmd,cmd:absent_second fails)"
    check "kinds: nothing said to be installed" is "$out" ""

    # Refused lines: each alone in the list, refused before any probe runs.
    escape=$'\e'
    refusals=(
      "no-probe build|no-probe: no probe"
      "commented build # the probe forgotten|commented: no probe"
      "unknown build magic:x|not a probe: 'magic:x'"
      "two-commands build cmd:a;touch\${IFS}made|not a probe"
      "substitution build cmd:\$(touch made)|not a probe"
      "option build cmd:-x|not a probe"
      "escape build cmd:a${escape}[2J|not a probe"
      "upwards build header:../../etc/passwd|not a probe"
      "relative build file:here/*.a|not a probe"
      "code build python:os;open('made','w')|not a probe"
      "empty-check build cmd:a,,cmd:b|not a probe"
      "Capital build cmd:a|not a package name"
      "stepless nightly cmd:a|no such step"
    )
    for row in "${refusals[@]}"; do
      printf '%s\n' "${row%%|*}" >"$fixture"
      install "$scratch/farm" build
      check "refused: ${row%%|*}: status 1" is "$status" 1
      check "refused: ${row%%|*}: said" holds "$err" "${row#*|}"
      check "refused: ${row%%|*}: nothing made" is "$(ls "$scratch")" \
        "$(printf 'err\nfarm\nhere\nout\npython\ntools')"
    done

    # Where dpkg says a package is installed, it is not missing, but a
    # probe that fails all the same is said.
    printf 'absent-cmd build cmd:absent_cmd\n' >"$fixture"
    stub "$scratch/farm/dpkg-query" 'printf installed'
    install "$scratch/farm" build
    check "dpkg fallback: status 0" is "$status" 0
    check "dpkg fallback: the probe is said to fail" is "$err" \
      "note: absent-cmd is installed, but its probe cmd:absent_cmd fails"
    rm "$scratch/farm/dpkg-query"

    # With apt-get (and sudo, for a test run by another user), exactly the
    # missing packages are installed; a package whose probe still fails
    # afterwards is said.
    printf '%s\n' "present-cmd build cmd:present_cmd" \
      "absent-one build cmd:absent_one" "absent-two test cmd:absent_two" \
      "absent-later ci cmd:absent_later" >"$fixture"
    stub "$scratch/farm/sudo" 'exec "$@"'
    # An apt-get that logs its arguments and "installs" absent-NAME as the
    # command absent_NAME.
    stub "$scratch/farm/apt-get" "echo \"\$*\" >>$scratch/apt.log
[ \"\$1\" = install ] || exit 0
for package; do
  case \$package in
    absent-*) stub=$scratch/farm/\$(echo \$package | tr - _)
      echo '#!/bin/sh' >\$stub && /bin/chmod +x \$stub ;;
  esac
done"
    ln -s "$(type -P tr)" "$scratch/farm/tr"
    install "$scratch/farm" test
    check "apt-get: status 0" is "$status" 0
    check "apt-get: says what it installs" is "$out" "installing: absent-one absent-two"
    check "apt-get: given the missing packages only" is "$(cat "$scratch/apt.log")" \
      "update
install -y --no-install-recommends absent-one absent-two"
    rm "$scratch/farm/absent_one" "$scratch/farm/absent_two" "$scratch/apt.log"
    stub "$scratch/farm/apt-get"
    install "$scratch/farm" build
    check "apt-get that installs nothing: status 1" is "$status" 1
    check "apt-get that installs nothing: said" is "$err" \
      "tools/debian_packages: absent-one is installed, but its probe cmd:absent_one still fails"
    ;;

  *)
    echo "usage: package_list_test.sh SOURCE_DIR readme|probes|without-dpkg|kinds" >&2
    exit 2
    ;;
esac
end_of_checks

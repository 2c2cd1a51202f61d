# Sourced by the shell tests: check DESCRIPTION COMMAND... runs COMMAND and
# counts it passed or failed (saying which failed); end_of_checks prints
# the tally and fails the test when any check failed.
passed=0
failed=0
check() {
  if "${@:2}"; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "FAILED: $1"
  fi
}
end_of_checks() {
  echo "$passed passed, $failed failed"
  [ "$failed" -eq 0 ]
}

#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs the module's tests with pytest; pytest's exit status 5 (no test collected) is a failure
# here, as a suite that found nothing tested nothing.
# Usage: run_pytest.sh PYTHON TESTS_DIR
set -uo pipefail
python=$1
tests=$2
"$python" -m pytest -q -p no:cacheprovider "$tests"
status=$?
if [ "$status" -eq 5 ]; then
  echo "FAIL: pytest collected no test in $tests" >&2
fi
exit "$status"

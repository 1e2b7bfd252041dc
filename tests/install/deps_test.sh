#!/usr/bin/env bash
# scripts/deps.sh as docs/running.md's first step runs it: executable, it
# installs what scripts/run needs (here nothing is missing) and exits 0;
# sourced, as scripts/run and scripts/test do, it only defines their
# functions.
#   deps_test.sh SOURCE_DIR
set -euo pipefail
deps="$1/scripts/deps.sh"
fail() { echo "FAIL: $*" >&2; exit 1; }
[ -x "$deps" ] || fail "scripts/deps.sh is not executable"
"$deps" >/dev/null || fail "scripts/deps.sh exited $?"
defined="$(bash -c ". '$deps' && type -t karven_install_deps karven_build")" || fail "sourcing scripts/deps.sh failed"
[ "$defined" = $'function\nfunction' ] || fail "sourced, scripts/deps.sh did not define its functions: $defined"
status=0
"$deps" --bogus 2>/dev/null || status=$?
[ "$status" -eq 2 ] || fail "scripts/deps.sh took an unknown argument (exit $status)"
echo "scripts/deps.sh runs and sources"

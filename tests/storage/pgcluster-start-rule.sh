#!/usr/bin/env bash
# The rule of a test program's private PostgreSQL cluster: its data-server
# cases skip, with one line saying why, only when the server programs are
# not installed; when they are installed and the cluster does not start the
# program fails, so a green run always means the cases ran.
# Usage: pgcluster-start-rule.sh TEST_PROGRAM [GTEST_FILTER]
set -uo pipefail
program=$1
filter=${2:-*}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# A folder without initdb, and one whose initdb and pg_ctl always fail (as a
# server that is installed but cannot run here).
mkdir "$work/absent" "$work/broken"
for p in initdb pg_ctl; do
  printf '#!/bin/sh\necho "%s: could not create the data folder" >&2\nexit 1\n' "$p" >"$work/broken/$p"
  chmod 755 "$work/broken/$p"
done
chmod 755 "$work" "$work/absent" "$work/broken"

out=$(LT_PG_BIN="$work/absent" "$program" --gtest_filter="$filter" 2>&1)
rc=$?
skips=$(grep -c '^SKIP data-server cases: ' <<<"$out")
[ $rc -eq 0 ] || fail "without the server programs the program exits $rc, not 0"
[ "$skips" -eq 1 ] || fail "without the server programs it prints $skips SKIP lines, not 1"
grep -q 'install postgresql' <<<"$out" || fail "the SKIP line does not say what to install"
[ $failures -eq 0 ] || echo "$out" | tail -n 30

before=$failures
out=$(LT_PG_BIN="$work/broken" "$program" --gtest_filter="$filter" 2>&1)
rc=$?
[ $rc -ne 0 ] || fail "with the server programs installed and the cluster not starting the program exits 0"
! grep -q '^SKIP data-server cases' <<<"$out" || fail "a cluster that did not start is reported as a skip"
grep -q 'private cluster did not start: initdb failed' <<<"$out" || fail "the failure does not say why"
grep -q 'could not create the data folder' <<<"$out" || fail "the failure does not carry initdb's own message"
[ $failures -eq $before ] || echo "$out" | tail -n 30

[ $failures -eq 0 ] && echo "both rules hold"
exit $((failures > 0))

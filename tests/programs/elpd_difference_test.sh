#!/usr/bin/env bash
# examples/elpd_difference.sh on pointwise files small enough to work out by hand: two terms,
# two draws; patch_0 of a.csv at 0 then ln 100, so its elpd_waic is ln 50.5 - (ln 100)^2 / 2
# = -6.6818 against b.csv's 0, patch_1 the same in both, and the difference's SE, of the terms'
# differences (-6.6818, 0), sqrt(2 var) = 6.6818.
# Then the refusals: other terms, a short line. Usage: elpd_difference_test.sh SCRIPT SCRATCH
set -uo pipefail
script=$1
scratch=$(mktemp -d "$2/elpd_difference.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
cd "$scratch"
printf 'chain,draw,patch_0,patch_1\n1,1,0,-1\n1,2,4.605170185988092,-1\n' >a.csv
printf 'chain,draw,patch_0,patch_1\n1,1,0,-1\n1,2,0,-1\n' >b.csv
printf 'chain,draw,patch_0,patch_2\n1,1,0,0\n1,2,0,0\n' >c.csv
printf 'chain,draw,patch_0,patch_1\n1,1,0,0\n1,2,0\n' >d.csv
failed=0
expect() {  # expect STATUS TEXT ARGS...: the status and the standard output and error, joined
  local status=$1 text=$2
  shift 2
  local got
  got=$(bash "$script" "$@" 2>&1)
  local code=$?
  if [ "$code" != "$status" ] || [ "$got" != "$text" ]; then
    echo "elpd_difference.sh $*: status $code, output '$got'; expected $status, '$text'"
    failed=1
  fi
}
expect 0 "elpd difference, a.csv minus b.csv: -6.68, SE 6.68, over 2 terms" a.csv b.csv
expect 0 "elpd difference, b.csv minus a.csv: 6.68, SE 6.68, over 2 terms" b.csv a.csv
expect 1 "elpd_difference.sh: a.csv and c.csv hold other terms (patch_1, patch_2): fit the same \
data with terms of the same kind" a.csv c.csv
expect 1 "elpd_difference.sh: d.csv: line 3 has 3 cells, not 4" a.csv d.csv
expect 1 "elpd_difference.sh: cannot read e.csv" a.csv e.csv
exit $failed

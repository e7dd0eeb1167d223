#!/usr/bin/env bash
# The maximum-likelihood fit of 267 isolated patches (-m 0) over 9 years, e, g, f and p free and
# c fixed, with the default profile intervals, on one process, in both orders of a year's events:
# the wall time of each of ROUNDS runs of VELQUORN_fit, on data VELQUORN_simulate draws.
# Usage: bench/fit_isolated_bench.sh BUILD_DIR [ROUNDS]
set -euo pipefail
build=$(cd "$1" && pwd)
rounds=${2:-3}
here=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

echo "| order | patches | years | wall time of each run (s) | maximised ln L |"
echo "|---|---|---|---|---|"
for order in simultaneous sequential; do
  "$build/programs/VELQUORN_simulate" -N 267 -Y 9 -j 3 -m 0 -e 0.3 -g 0.2 -f 0.6 -p 0.4 \
    --order "$order" --seed 5 -i input.txt -J J.txt > /dev/null 2>&1
  times=()
  for _ in $(seq "$rounds"); do
    start=$(date +%s.%N)
    "$here/scripts/mpirun-local" 1 "$build/programs/VELQUORN_fit" --method ml -i input.txt \
      -J J.txt -m 0 -c 0 --g-range 0,1 --p-range 0,1 --order "$order" --seed 1 > fit.txt \
      2> fit_err.txt
    end=$(date +%s.%N)
    times+=("$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.2f", b - a }')")
  done
  lnL=$(sed -n 's/^Maximised log-likelihood=//p' fit.txt)
  echo "| $order | 267 | 9 | ${times[*]} | $lnL |"
done

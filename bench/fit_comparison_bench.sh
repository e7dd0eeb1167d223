#!/usr/bin/env bash
# What the model comparison of VELQUORN_fit --method mcmc costs: the wall time of each of ROUNDS
# runs with --comparison loo and with --comparison none, on one process, 2 chains of 500 warm-up
# and 1000 kept draws, for terms by year (10 patches over 30 years, in both orders and with
# rescue) and by group (267 isolated patches over 9 years), on data VELQUORN_simulate draws.
# Usage: bench/fit_comparison_bench.sh BUILD_DIR [ROUNDS]
set -euo pipefail
build=$(cd "$1" && pwd)
rounds=${2:-3}
here=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

# Seconds of one run of VELQUORN_fit with these options.
run_seconds() {
  local start end
  start=$(date +%s.%N)
  "$here/scripts/mpirun-local" 1 "$build/programs/VELQUORN_fit" --chains 2 --warmup 500 \
    --samples 1000 --check-draws 0 --seed 1 "$@" > fit.txt 2> fit_err.txt
  end=$(date +%s.%N)
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.2f", b - a }'
}

# Each case: its name, the simulator's options, the fit's.
cases=("sequential|-N 10 -Y 30 -e 0.3 -c 0.1|"
       "simultaneous|-N 10 -Y 30 -e 0.3 -c 0.1 --order simultaneous|--order simultaneous"
       "simultaneous, rescue|-N 10 -Y 30 -e 0.3 -c 0.1 --order simultaneous --rescue 1|--order simultaneous --rescue 1"
       "isolated, sequential|-N 267 -Y 9 -m 0 -e 0.3 -g 0.2|-m 0 -c 0 --g-range 0,1")
echo "| model | data | terms | --comparison loo (s) | --comparison none (s) |"
echo "|---|---|---|---|---|"
for entry in "${cases[@]}"; do
  IFS='|' read -r name simulated fitted <<< "$entry"
  # shellcheck disable=SC2086
  "$build/programs/VELQUORN_simulate" $simulated -j 3 -f 0.6 -p 0.5 --seed 5 -i input.txt \
    -J J.txt > /dev/null 2>&1
  with=() without=()
  for _ in $(seq "$rounds"); do
    # shellcheck disable=SC2086
    with+=("$(run_seconds $fitted --comparison loo)")
    terms=$(sed -n 's/^Model comparison of [0-9]* draws by \([0-9]* terms, one an\{0,1\} [a-z ]*\):*.*/\1/p' fit.txt)
    # shellcheck disable=SC2086
    without+=("$(run_seconds $fitted --comparison none)")
  done
  echo "| $name | ${simulated} | ${terms} | ${with[*]} | ${without[*]} |"
done

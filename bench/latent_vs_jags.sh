#!/usr/bin/env bash
# The suite's sampler against JAGS on the same data, side by side in one run: for each patch count,
# the wall time each takes to reach a smallest bulk and tail ESS of the free parameters of 1000 and
# a largest R-hat below 1.01, 4 chains on one core each, warm-up included, both judged by the
# fit's own diagnostics (bench/draws_diagnostics). First it checks the JAGS model
# (bench/jags/metapop.jags) against the exact posterior of VELQUORN_fit --method mcmc at N = 6.
#
# Usage: bench/latent_vs_jags.sh BUILD_DIR [options]
#   BUILD_DIR built with -DBUILD_BENCHMARKS=ON (VELQUORN_fit, VELQUORN_simulate, draws_diagnostics)
#   --setup               install jags and r-cran-rjags with apt-get when they are missing
#   --method mcmc|latent  the suite's method of VELQUORN_fit ($VELQUORN_METHOD)          [mcmc]
#   --sizes LIST          patch counts, separated by commas                        [6,12,16,50,100]
#   --suite-max N         the largest N the suite's method runs at (the exact method's 2^N
#                         states; 0: no limit)                          [16 for mcmc, 0 for latent]
#   --jags-max N          the largest N JAGS runs at, so that the suite's method can run alone
#                         where JAGS is known to stay short of the targets; 0: no limit        [0]
#   --cap SECONDS         the longest one run may take; it is ended then and the size given up
#                                                                                            [900]
#   --samples N           the kept draws of each chain of the first run, doubled from run to run
#                         until the targets are met                                         [1000]
#   --check-samples N     the kept draws of each chain of the check at N = 6, whose runs may take
#                         4 times the cap; 0: no check                                     [50000]
#   --work DIR            keep every file there (default: a folder removed at the end)
# Each run's warm-up is half its kept draws and at least 1000 iterations; the suite's predictive
# check is left out (--check-draws 0), since JAGS has none. Data: VELQUORN_simulate -N N -Y 10 -j 3
# -e 0.3 -c 0.2 -f 0.6 -m 400 -d 100 --seed 3, the patches on a line 100 apart; from N = 100 on
# at random points instead, uniform in a square of side 400 sqrt(N), written by awk from a seed of
# its own into coordinates.txt: one patch per 400 x 400 on average, so that a patch amid occupied
# ones has about the connectivity it has on the line (2 pi m^2 / 400^2 = 6.3 against
# 2 sum exp(-100 k / m) = 7.0); at the line's density of one per 100 x 100 it would be 100, every
# empty patch colonised at once, and e hardly seen in the data. Both tools
# fit e, c and f under flat priors on [0, 1], m = 400 and p = 0.5 fixed, the fit's defaults.
# Without JAGS or rjags (and without --setup) it says so and ends with status 0, running nothing.
set -euo pipefail

usage() { awk 'NR >= 8 && /^#/ { sub(/^# ?/, ""); print; next } NR >= 8 { exit }' "$0" >&2; exit 1; }
[ $# -ge 1 ] || usage
build=$(cd "$1" 2> /dev/null && pwd) || { echo "latent_vs_jags.sh: $1: no such folder" >&2; exit 1; }
shift
here=$(cd "$(dirname "$0")/.." && pwd)
method=${VELQUORN_METHOD:-mcmc}
sizes=6,12,16,50,100
suite_max=
jags_max=0
cap=900
first_samples=1000
check_samples=50000
setup=0
work=
while [ $# -gt 0 ]; do
  case "$1" in
    --setup) setup=1; shift; continue ;;
    --method | --sizes | --suite-max | --jags-max | --cap | --samples | --check-samples | --work)
      [ $# -ge 2 ] || { echo "latent_vs_jags.sh: option $1 needs a value" >&2; exit 1; } ;;
    *) echo "latent_vs_jags.sh: unknown option \`$1'" >&2; usage ;;
  esac
  case "$1" in
    --method) method=$2 ;;
    --sizes) sizes=$2 ;;
    --suite-max) suite_max=$2 ;;
    --jags-max) jags_max=$2 ;;
    --cap) cap=$2 ;;
    --samples) first_samples=$2 ;;
    --check-samples) check_samples=$2 ;;
    --work) work=$2 ;;
  esac
  shift 2
done
whole() { [[ $2 =~ ^[0-9]+$ ]] || { echo "latent_vs_jags.sh: option $1 needs a whole number, not \`$2'" >&2; exit 1; }; }
[[ $sizes =~ ^[0-9]+(,[0-9]+)*$ ]] ||
  { echo "latent_vs_jags.sh: option --sizes needs patch counts separated by commas, not \`$sizes'" >&2; exit 1; }
whole --jags-max "$jags_max"; whole --cap "$cap"; whole --samples "$first_samples"; whole --check-samples "$check_samples"
[ "$method" = mcmc ] || [ "$method" = latent ] ||
  { echo "latent_vs_jags.sh: option --method needs mcmc or latent, not \`$method'" >&2; exit 1; }
if [ -z "$suite_max" ]; then
  if [ "$method" = mcmc ]; then suite_max=16; else suite_max=0; fi
fi
whole --suite-max "$suite_max"
[ "$first_samples" -ge 4 ] || { echo "latent_vs_jags.sh: option --samples needs 4 or more" >&2; exit 1; }

fit=$build/programs/VELQUORN_fit
simulate=$build/programs/VELQUORN_simulate
diagnostics=$build/bench/draws_diagnostics
for program in "$fit" "$simulate" "$diagnostics"; do
  [ -x "$program" ] || {
    echo "latent_vs_jags.sh: $program is missing: build with -DBUILD_BENCHMARKS=ON" >&2
    exit 1
  }
done
if [ "$method" = latent ] && ! "$fit" --help | grep -q -- 'latent'; then
  echo "latent_vs_jags.sh: $fit has no --method latent yet: use --method mcmc" >&2
  exit 1
fi

have_jags() { command -v jags > /dev/null && Rscript -e 'library(rjags)' > /dev/null 2>&1; }
if ! have_jags; then
  if [ "$setup" = 1 ]; then
    apt-get install -y jags r-cran-rjags || { apt-get update && apt-get install -y jags r-cran-rjags; }
  else
    echo "latent_vs_jags.sh: JAGS or the R package rjags is missing, so nothing is run" \
      "(give --setup to install jags and r-cran-rjags with apt-get)" >&2
    exit 0
  fi
fi
jags_version=$(Rscript -e 'cat(as.character(rjags::jags.version()))' 2> /dev/null)

if [ -z "$work" ]; then
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
else
  mkdir -p "$work"
  work=$(cd "$work" && pwd)
fi

# Runs a command in a session of its own, ended with everything it started once it has taken
# $cap seconds. Sets `seconds` to the wall time and `capped` to 1 when it was ended so.
run_capped() {
  local log=$1 start end status pid watchdog
  shift
  start=$(date +%s.%N)
  setsid "$@" > "$log" 2>&1 &
  pid=$!
  setsid bash -c "sleep $cap; kill -TERM -- -$pid 2> /dev/null; sleep 10; kill -KILL -- -$pid 2> /dev/null" \
    > /dev/null 2>&1 &
  watchdog=$!
  status=0
  wait "$pid" || status=$?
  end=$(date +%s.%N)
  kill -- -"$watchdog" 2> /dev/null || true
  wait "$watchdog" 2> /dev/null || true
  seconds=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.1f", b - a }')
  capped=$(awk -v s="$seconds" -v c="$cap" 'BEGIN { print (s >= c ? 1 : 0) }')
  if [ "$capped" = 0 ] && [ "$status" != 0 ]; then
    echo "latent_vs_jags.sh: this run failed (status $status); its output, $log:" >&2
    tail -5 "$log" >&2
    exit 1
  fi
}

# The data of N patches in folder data-N, and the landscape option both tools are given.
make_data() {
  local n=$1 dir
  dir=$work/data-$n
  mkdir -p "$dir"
  if [ "$n" -ge 100 ]; then
    awk -v n="$n" 'BEGIN { srand(3); side = 400 * sqrt(n); print "x,y";
      for (i = 0; i < n; ++i) printf "%.3f,%.3f\n", side * rand(), side * rand() }' \
      > "$dir/coordinates.txt"
    landscape=(--coordinates "$dir/coordinates.txt")
  else
    landscape=(-d 100)
  fi
  "$simulate" -N "$n" -Y 10 -j 3 -e 0.3 -c 0.2 -f 0.6 -m 400 "${landscape[@]}" --seed 3 \
    -i "$dir/input.txt" -J "$dir/J.txt" > "$dir/simulate.txt" 2>&1
  data=(-i "$dir/input.txt" -J "$dir/J.txt" "${landscape[@]}" -m 400 -p 0.5)
}

# One run of a tool at `samples` kept draws a chain, its draws in $draws.
run_tool() {
  local tool=$1 samples=$2 draws=$3 log=$4 warmup
  warmup=$((samples / 2 > 1000 ? samples / 2 : 1000))
  if [ "$tool" = JAGS ]; then
    run_capped "$log" Rscript "$here/bench/jags/run_jags.R" "${data[@]}" --chains 4 \
      --warmup "$warmup" --samples "$samples" --seed 1 --draws "$draws"
  else
    run_capped "$log" "$here/scripts/mpirun-local" 4 "$fit" --method "$method" "${data[@]}" \
      --chains 4 --warmup "$warmup" --samples "$samples" --seed 1 --check-draws 0 \
      --draws "$draws" --summary "${draws%.csv}_summary.csv"
  fi
}

suite="VELQUORN_fit --method $method"
echo "JAGS $jags_version against $suite; $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg)"

if [ "$check_samples" -gt 0 ]; then
  make_data 6
  echo
  echo "The check at N = 6: JAGS against the exact posterior of VELQUORN_fit --method mcmc, 4" \
    "chains of $check_samples kept draws each"
  check=$work/check
  mkdir -p "$check"
  saved_method=$method
  method=mcmc
  cap_saved=$cap
  cap=$((cap * 4))
  run_tool exact "$check_samples" "$check/exact.csv" "$check/exact.log"
  echo "exact ($seconds s):"
  "$diagnostics" "$check/exact.csv"
  run_tool JAGS "$check_samples" "$check/jags.csv" "$check/jags.log"
  echo "JAGS ($seconds s):"
  "$diagnostics" "$check/jags.csv"
  method=$saved_method
  cap=$cap_saved
  echo "A: exact, B: JAGS; each mean and 95 % interval end within 3 sqrt(MCSE_A^2 + MCSE_B^2):"
  if ! "$diagnostics" --compare "$check/exact.csv" "$check/jags.csv"; then
    echo "latent_vs_jags.sh: the JAGS model disagrees with the exact posterior: no timings" >&2
    exit 2
  fi
fi

echo
echo "Wall time to a smallest bulk and tail ESS of 1000 and a largest R-hat below 1.01 (4 chains," \
  "one core each; runs capped at $cap s):"
results=$work/results.txt
: > "$results"
IFS=, read -r -a counts <<< "$sizes"
for n in "${counts[@]}"; do
  make_data "$n"
  tools=()
  if [ "$suite_max" = 0 ] || [ "$n" -le "$suite_max" ]; then tools+=(suite); fi
  if [ "$jags_max" = 0 ] || [ "$n" -le "$jags_max" ]; then tools+=(JAGS); fi
  for tool in "${tools[@]}"; do
    samples=$first_samples
    last=
    while :; do
      draws=$work/data-$n/$tool-$samples.csv
      run_tool "$tool" "$samples" "$draws" "${draws%.csv}.log"
      label=$([ "$tool" = JAGS ] && echo JAGS || echo "$suite")
      if [ "$capped" = 1 ]; then
        echo "N = $n, $label, $samples draws a chain: ended at the cap of $cap s" >&2
        # The longest run that finished shows how far from the targets the tool stayed.
        [ -z "$last" ] || echo "$last|not reached" >> "$results"
        echo "$n|$tool|$samples|>$cap (capped)|-|-|" >> "$results"
        break
      fi
      brief=$("$diagnostics" --brief "$draws")
      read -r ess rhat <<< "$brief"
      echo "N = $n, $label, $samples draws a chain: $seconds s, smallest ESS $ess, largest R-hat $rhat" >&2
      if awk -v e="$ess" -v r="$rhat" 'BEGIN { exit !(e >= 1000 && r < 1.01) }'; then
        echo "$n|$tool|$samples|$seconds|$ess|$rhat|" >> "$results"
        break
      fi
      last="$n|$tool|$samples|$seconds|$ess|$rhat"
      samples=$((samples * 2))
    done
  done
done

echo "| N | tool | draws a chain | seconds | smallest ESS | largest R-hat | JAGS / suite |"
echo "|---|---|---|---|---|---|---|"
awk -F'|' -v suite="$suite" '
  $2 == "suite" && $7 == "" && $4 !~ />/ { base[$1] = $4 }
  {
    ratio = $7 == "" ? "-" : $7
    if ($7 == "" && $2 == "JAGS" && ($1 in base) && $4 !~ />/) ratio = sprintf("%.2f", $4 / base[$1])
    if ($7 == "" && $2 == "suite" && $4 !~ />/) ratio = "1"
    printf "| %s | %s | %s | %s | %s | %s | %s |\n", $1, ($2 == "suite" ? suite : "JAGS"), $3, $4, $5, $6, ratio
  }' "$results"
echo "load average at the end $(cut -d' ' -f1-3 /proc/loadavg)"

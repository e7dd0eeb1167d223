#!/usr/bin/env bash
# The difference in elpd between two models fitted to the same data, with its standard error,
# from the two runs' VELQUORN_fit --pointwise files. Each model's own SE holds the spread of the
# terms, which the models share; the difference's SE is that of the terms' differences, term by
# term, and is the one to judge a difference by. Each term's elpd is WAIC's (lppd_i - p_waic_i),
# which PSIS-LOO's equals closely where every Pareto k-hat is small (below 0.5, say).
set -euo pipefail

usage="Usage: examples/elpd_difference.sh POINTWISE_A.csv POINTWISE_B.csv"
if [ "${1-}" = --help ]; then echo "$usage"; exit 0; fi
if [ $# -ne 2 ]; then echo "$usage" >&2; exit 1; fi
for file in "$1" "$2"; do
  [ -r "$file" ] || { echo "elpd_difference.sh: cannot read $file" >&2; exit 1; }
done

# Each term's elpd_waic_i in one pass over the draws: ln mean exp(l) kept as a running maximum
# and a sum rescaled to it, the variance by Welford's updates.
terms() {
  awk -F, -v file="$1" '
    NR == 1 {
      if ($1 != "chain" || $2 != "draw" || NF < 3) {
        print "elpd_difference.sh: " file " is not a --pointwise file" > "/dev/stderr"
        bad = 1; exit 1
      }
      for (j = 3; j <= NF; j++) name[j] = $j
      columns = NF; next
    }
    NF != columns {
      print "elpd_difference.sh: " file ": line " NR " has " NF " cells, not " columns > "/dev/stderr"
      bad = 1; exit 1
    }
    {
      draws++
      for (j = 3; j <= NF; j++) {
        l = $j + 0
        if (draws == 1) { sum[j] = 0; top[j] = l }
        else if (l > top[j]) { sum[j] *= exp(top[j] - l); top[j] = l }
        sum[j] += exp(l - top[j])
        delta = l - mean[j]; mean[j] += delta / draws; square[j] += delta * (l - mean[j])
      }
    }
    END {
      if (bad) exit 1
      if (draws < 2) { print "elpd_difference.sh: " file " holds fewer than 2 draws" > "/dev/stderr"; exit 1 }
      for (j = 3; j <= columns; j++)
        printf "%s %.17g\n", name[j], top[j] + log(sum[j] / draws) - square[j] / (draws - 1)
    }' "$1"
}

a=$(terms "$1")
b=$(terms "$2")
awk -v first="$1" -v second="$2" '
  NR == FNR { name[FNR] = $1; value[FNR] = $2; n = FNR; next }
  {
    if ($1 != name[FNR]) {
      print "elpd_difference.sh: " first " and " second " hold other terms (" name[FNR] ", " $1 \
        "): fit the same data with terms of the same kind" > "/dev/stderr"
      failed = 1; exit 1
    }
    d = value[FNR] - $2; total += d; count++
    delta = d - mean; mean += delta / count; square += delta * (d - mean)
  }
  END {
    if (failed) exit 1
    if (count != n) {
      print "elpd_difference.sh: " first " holds " n " terms and " second " " count > "/dev/stderr"
      exit 1
    }
    printf "elpd difference, %s minus %s: %.2f, SE %.2f, over %d terms\n", first, second, total,
      sqrt(count * square / (count - 1)), count
  }' <(printf '%s\n' "$a") <(printf '%s\n' "$b")

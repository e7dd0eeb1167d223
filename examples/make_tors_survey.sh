#!/usr/bin/env bash
# Makes tors_survey.csv, a simulated stand-in for a field survey of rocky outcrops kept as a
# spreadsheet: one row per outcrop with its coordinates (metres), its habitat (natural or pasture)
# and the three visits of each of ten years. The same build gives the same bytes: every random
# number comes from the simulator's seed or from the minimal-standard generator below, written
# out in awk so that it is the same in every awk.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=$here/../build
out=$here/tors_survey.csv

usage() {
  cat <<'TEXT'
Usage: examples/make_tors_survey.sh [options]
  --build DIR   the build folder that holds programs/ [the repository's build]
  --out FILE    the spreadsheet to write [examples/tors_survey.csv]
TEXT
}

while [ $# -gt 0 ]; do
  case $1 in
    --build) build=$2; shift 2 ;;
    --out) out=$2; shift 2 ;;
    --help) usage; exit 0 ;;
    *) echo "make_tors_survey.sh: unknown option $1 (see --help)" >&2; exit 1 ;;
  esac
done

simulate=$build/programs/VELQUORN_simulate
[ -x "$simulate" ] || { echo "make_tors_survey.sh: no $simulate: build first" >&2; exit 1; }
# The simulator's files go beside the spreadsheet, and go once it is written.
work=$(mktemp -d "$(dirname "$out")/.make_tors_survey.XXXXXX")
trap 'rm -rf "$work"' EXIT

# The truths the data are simulated with. Habitat is a text column, natural its first level, so
# each coefficient is the change from natural to pasture: extinction e^1 = 2.7 times as likely,
# detection's logit lower by 1. Then the year of the first visit columns.
truth=(-e 0.15 -c 1 -m 100 -g 0.2 -f 0.7 -p 0.5 -j 3 -Y 10 -u 0.02
  --extinction-covariates habitat --extinction-coefficients 1
  --detection-covariates habitat --detection-coefficients -1)
first_year=2014

# The outcrops: localities of 6 to 16 outcrops within 2.5 km of their centre and at least 700 m
# apart, as many as 338 outcrops take, and among them L17, of 12 outcrops within 300 m of its
# centre and at least 60 m apart; the localities' centres at least 8 km apart. Each outcrop but a
# locality's first is in pasture with probability 0.4; the first is natural, so that natural is
# the first level, the baseline, of the whole table and of L17's rows alone.
awk -v sites=338 -v close_locality=17 -v close_size=12 '
  function uniform() { state = (16807 * state) % 2147483647; return state / 2147483647 }
  # 1 when (x, y) lies at least spacing from each of the n points of ax, ay
  function apart(x, y, ax, ay, n, spacing,    k) {
    for (k = 1; k <= n; k++)
      if ((x - ax[k]) ^ 2 + (y - ay[k]) ^ 2 < spacing ^ 2) return 0
    return 1
  }
  BEGIN {
    state = 20140610
    print "site,x,y,habitat"
    left = sites - close_size
    for (l = 1; left > 0 || l <= close_locality; l++) {
      do { cx[l] = 410000 + 90000 * uniform(); cy[l] = 5610000 + 70000 * uniform() }
      while (!apart(cx[l], cy[l], cx, cy, l - 1, 8000))
      if (l == close_locality) { n = close_size; radius = 300; spacing = 60 }
      else {
        n = 6 + int(11 * uniform())
        if (n > left) n = left
        left -= n; radius = 2500; spacing = 700
      }
      for (k = 1; k <= n; k++) {
        do {
          ox[k] = cx[l] + radius * (2 * uniform() - 1); oy[k] = cy[l] + radius * (2 * uniform() - 1)
        } while ((ox[k] - cx[l]) ^ 2 + (oy[k] - cy[l]) ^ 2 > radius ^ 2 ||
                 !apart(ox[k], oy[k], ox, oy, k - 1, spacing))
        habitat = (k > 1 && uniform() < 0.4) ? "pasture" : "natural"
        printf "L%02d-%02d,%d,%d,%s\n", l, k, int(ox[k] + 0.5), int(oy[k] + 0.5), habitat
      }
    }
  }' >"$work/patches.csv"

"$simulate" --patches "$work/patches.csv" "${truth[@]}" --seed 338 \
  -i "$work/input.txt" -J "$work/J.txt" >"$work/simulate.log" 2>&1 \
  || { cat "$work/simulate.log" >&2; exit 1; }

# The spreadsheet: each site-year's detections spread over its visits at random; a visit that
# was not made is NA (three of them where the site-year went unsurveyed), and about one visit in
# a hundred of the others was missed, whatever it would have found, so that the data stay a
# sample of the model.
awk -F'\t' -v first="$first_year" -v out="$out" '
  function uniform() { state = (16807 * state) % 2147483647; return state / 2147483647 }
  BEGIN { state = 3380101 }
  FILENAME ~ /patches.csv$/ { if (FNR > 1) row[FNR - 1] = $0; next }
  FILENAME ~ /input.txt$/ { for (i = 1; i <= NF; i++) found[FNR, i] = $i; years = FNR; next }
  { for (i = 1; i <= NF; i++) made[FNR, i] = $i; patches = NF }
  END {
    header = "site,x,y,habitat"
    for (t = 0; t < years; t++)
      for (v = 1; v <= 3; v++) header = header sprintf(",y%d.v%d", first + t, v)
    print header > out
    for (i = 1; i <= patches; i++) {
      line = row[i]
      for (t = 1; t <= years; t++) {
        if (made[t, i] == 0) { line = line ",NA,NA,NA"; continue }
        for (v = 1; v <= 3; v++) cell[v] = 0
        for (d = 0; d < found[t, i]; d++) {
          do v = 1 + int(3 * uniform()); while (cell[v] == 1)
          cell[v] = 1
        }
        for (v = 1; v <= 3; v++) {
          if (uniform() < 0.01) cell[v] = "NA"
          line = line "," cell[v]
        }
      }
      print line > out
    }
  }' "$work/patches.csv" "$work/input.txt" "$work/J.txt"
echo "make_tors_survey.sh: wrote $out"

#!/usr/bin/env bash
# Takes the example data through the whole suite: the field data files from the spreadsheet of
# visits, the likelihood over the (e, c) grid, its summary, the occupancy of the patches, the
# extinction forecast, the two scenario likelihoods, every parameter fitted from the data with
# the forecast from its draws, and a picture of each. Every command is
# printed before it runs; the console of each program is kept in STEP.log beside its table.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=$here/../build
out=
processes=4
step=0.01
replicates=10000
years=50
strengths=151
distances=20
factors=151
samples=2000
format=png

usage() {
  cat <<'TEXT'
Usage: examples/run_pipeline.sh [options]
  --build DIR        the build folder that holds programs/ [the repository's build]
  --out DIR          where the tables and pictures go [BUILD/pipeline]
  --processes P      MPI processes for the parallel programs [4]
  --step S           grid step of the (e, c) grid, 0 to 1 on both axes [0.01]
  --replicates N     forecast replicates [10000]
  --years A          years to forecast [50]
  --strengths S      habitat loss: source strengths, 0.1 to 100 [151]
  --distances V      habitat loss: source distances, 200 to 4000 [20]
  --factors S        die-off factors, 0.1 to 100 [151]
  --samples N        fit: kept draws of each of the 4 chains (after 1000 warm-up ones) [2000]
  --format png|svg   picture format [png]
The defaults are the programs' own; smaller values give a quick run (the test suite uses
--step 0.1 --replicates 200 --years 10 --strengths 4 --distances 3 --factors 5 --samples 500).
TEXT
}

while [ $# -gt 0 ]; do
  case $1 in
    --build) build=$2; shift 2 ;;
    --out) out=$2; shift 2 ;;
    --processes) processes=$2; shift 2 ;;
    --step) step=$2; shift 2 ;;
    --replicates) replicates=$2; shift 2 ;;
    --years) years=$2; shift 2 ;;
    --strengths) strengths=$2; shift 2 ;;
    --distances) distances=$2; shift 2 ;;
    --factors) factors=$2; shift 2 ;;
    --samples) samples=$2; shift 2 ;;
    --format) format=$2; shift 2 ;;
    --help) usage; exit 0 ;;
    *) echo "run_pipeline.sh: unknown option $1 (see --help)" >&2; exit 1 ;;
  esac
done

build=$(cd "$build" && pwd)
bin=$build/programs
mpirun=$here/../scripts/mpirun-local
out=${out:-$build/pipeline}
mkdir -p "$out"
out=$(cd "$out" && pwd)
cd "$out"

# Runs one step: prints its command, keeps its console in LOG.
step_to() {
  local log=$1
  shift
  echo "+ ${*#"$bin/"}" | sed "s|$bin/||g; s|$mpirun|mpirun-local|g"
  "$@" >"$log"
}

# The example's detection probability, mean dispersal distance and patch spacing (-f -m -d), and
# the grid of (e, c).
model=(-f 0.6 -m 400 -d 100)
grid=(-l 0 -u 1 -h 0 -v 1 -s "$step")

echo "== 0. The field data from the spreadsheet of visits"
step_to data.log "$bin/VELQUORN_data" "$here/survey_wide.csv" -i input.txt -J J.txt
tail -n 1 data.log

echo "== 1. Likelihood of the surveys over the (e, c) grid"
step_to estimate.log "$mpirun" "$processes" "$bin/VELQUORN_MPI" -i input.txt -J J.txt "${model[@]}" \
  "${grid[@]}" -o loglik.txt
tail -n 2 estimate.log

echo "== 2. Posterior summary, and the weights the forecast draws from"
step_to summary.txt "$bin/VELQUORN_summary" -q loglik.txt -i input.txt "${grid[@]}" \
  --csv posterior.csv --forecast-table weights.txt --json summary.json
cat summary.txt
# The maximum-posterior cell: the (e, c) of the imputation and the scenarios.
e=$(sed -n 's/^Maximum posterior: e=\([^ ]*\) c=\([^ ]*\) .*/\1/p' summary.txt)
c=$(sed -n 's/^Maximum posterior: e=\([^ ]*\) c=\([^ ]*\) .*/\2/p' summary.txt)

echo "== 3. Occupancy of every patch and year at e = $e, c = $c"
step_to impute.log "$bin/VELQUORN_impute_MPI" -i input.txt -J J.txt -e "$e" -c "$c" "${model[@]}" \
  -o counts.txt -q patches.txt --smoothed smoothed.txt --history history.txt

echo "== 4. Extinction risk in the $years years after the last survey"
step_to future.log "$mpirun" "$processes" "$bin/VELQUORN_future_MPI" -i patches.txt -q weights.txt \
  -u "$step" -n "$replicates" -a "$years" -m 400 -d 100 -o pext_future.txt --seed 7

echo "== 5. Habitat loss: a source lost 10 years before the first survey, after 20 years"
step_to loss.log "$mpirun" "$processes" "$bin/VELQUORN_loss_MPI" -i patches.txt -b 20 -a 10 \
  -e "$e" -c "$c" -m 400 -d 100 -s "$strengths" -l 0.1 -u 100 -v "$distances" -L 200 -U 4000 \
  -o lh_loss.txt

echo "== 6. Die-off: 10 years before the first survey, after 20 years of other dynamics"
step_to dieoff.log "$mpirun" "$processes" "$bin/VELQUORN_dieoff_MPI" -i patches.txt -b 20 -a 10 \
  -e "$e" -c "$c" -m 400 -d 100 -s "$factors" -l 0.1 -u 100 -o lh_dieoff.txt

echo "== 7. Detection too: e, c and f from the data, by maximum likelihood and by MCMC"
step_to fit_ml.txt "$mpirun" "$processes" "$bin/VELQUORN_fit" -i input.txt -J J.txt -d 100 \
  --method ml --seed 1
sed -n '/^Maximised/,/^p\t/p' fit_ml.txt
step_to fit.txt "$mpirun" "$processes" "$bin/VELQUORN_fit" -i input.txt -J J.txt -d 100 \
  --samples "$samples" --seed 1 --draws fit_draws.csv --summary fit_summary.csv
sed -n '/^parameter /,/^p\t/p' fit.txt
step_to impute_fit.log "$bin/VELQUORN_impute_MPI" -i input.txt -J J.txt \
  --posterior-draws fit_draws.csv -o counts_fit.txt -q patches_fit.txt 2>impute_fit.err
step_to future_fit.log "$mpirun" "$processes" "$bin/VELQUORN_future_MPI" -i patches_fit.txt \
  --posterior-draws fit_draws.csv -n "$replicates" -a "$years" -o pext_fit.txt --seed 7
echo "== 8. Pictures"
plot=$bin/VELQUORN_plot
step_to plot.log "$plot" posterior loglik.txt "${grid[@]}" -o "posterior.$format"
step_to plot.log "$plot" marginals loglik.txt "${grid[@]}" -o "marginals.$format"
step_to plot.log "$plot" occupancy patches.txt -i input.txt -J J.txt -o "occupancy.$format"
step_to plot.log "$plot" smoothed smoothed.txt -i input.txt -J J.txt -o "smoothed.$format"
step_to plot.log "$plot" risk pext_future.txt -n "$replicates" -o "risk.$format"
step_to plot.log "$plot" loss lh_loss.txt -s "$strengths" -l 0.1 -u 100 -v "$distances" -L 200 \
  -U 4000 -o "loss.$format"
step_to plot.log "$plot" dieoff lh_dieoff.txt -s "$factors" -l 0.1 -u 100 -o "dieoff.$format"
step_to plot.log "$plot" trace fit_draws.csv -o "trace.$format"
step_to plot.log "$plot" pairs fit_draws.csv -o "pairs.$format"

for picture in posterior marginals occupancy smoothed risk loss dieoff trace pairs; do
  [ -s "$picture.$format" ] || { echo "run_pipeline.sh: $picture.$format is missing" >&2; exit 1; }
done
echo "Tables and pictures are in $out"

#!/usr/bin/env bash
# Runs the grid estimator on the example data, on 2 processes, in a scratch folder.
# Usage: examples/run_demo.sh BUILD_DIR SCRATCH_DIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-build}" && pwd)
scratch=${2:-$build/demo}
mkdir -p "$scratch"
scratch=$(cd "$scratch" && pwd)
cp "$here/input.txt" "$here/J.txt" "$scratch/"
cd "$scratch"
# The example's detection probability, mean dispersal distance and patch spacing.
"$here/../scripts/mpirun-local" 2 "$build/programs/VELQUORN_MPI" -f 0.6 -m 400 -d 100 -o loglik.txt
echo
echo "The log-likelihood table is $scratch/loglik.txt (rows: e = 0, 0.01, ..., 1; columns: c)."

// The runs of the scenario programs. Each exact program and its A-variant share one driver: the
// options, the observation values, the grid, the dispersal matrix, the observation weights, the
// grid points shared out among the processes, the gather and the result file. They differ in
// where the state list comes from and in the last step of each grid point.
#pragma once

#include "run_frame.hpp"

namespace velquorn {

enum class StateListSource {
  // All 2^N occupancy vectors; the die-off program also reads a list with -r and echoes it.
  kEveryVector,
  // A list simulated from the unseeded generator and written to the state-list file (-w), or a
  // list read with -r; the values are written as natural logarithms.
  kSimulated,
};

// VELQUORN_dieoff_MPI and VELQUORNA_dieoff_MPI: the likelihood of the first survey year for each
// die-off factor. With kSimulated every process also prints "Lik[%d]=%lf" per factor.
int run_dieoff_driver(RunContext& ctx, int argc, char** argv, StateListSource source,
                      const char* help);

// VELQUORN_loss_MPI and VELQUORNA_loss_MPI: the likelihood of the first survey year for each
// source strength and distance. kSimulated scores the probability of reaching the list's final
// vector, with every product scaled by 100, and traces every grid point.
int run_loss_driver(RunContext& ctx, int argc, char** argv, StateListSource source,
                    const char* help);

}  // namespace velquorn

// The runs of the scenario programs. Each exact program and its A-variant share one driver: the
// options, the observation values, the grid, the dispersal matrix, the observation weights, and
// the row run (row_run.hpp) that shares the grid points out and writes the result file. They
// differ in where the state list comes from and in the kernel of a grid point, declared below.
#pragma once

#include <vector>

#include "matrix.hpp"
#include "run_frame.hpp"
#include "scenario.hpp"
#include "scenario_operators.hpp"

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

// The kernels of one grid point, on the dynamics of the scenario, reached without MPI.

// A vector times 2^exponent.
struct ScaledVector {
  std::vector<double> values;
  long exponent = 0;
};

// The likelihood 1' (E_r C_r)^b (E C)^a w of the die-off factor r = `factor`: the b = o.before
// years before the die-off with the extinction e / r (capped at 1) and the colonisation c r, after
// `after` = (E C)^a w, the a years since the die-off taken once for every factor. With
// `logValues` its natural logarithm, the recursion rescaled so that it stays finite.
double dieoff_factor_likelihood(ScenarioYear& year, const ScenarioOptions& o,
                                const ScaledVector& after, double factor, bool logValues);

// The likelihood 1' (E C_s)^b (E C)^a w of the habitat-loss point (strength, distance): the b
// years with a source of colonists of that strength at that distance beyond patch 0 (its weights
// written into the source row N of D), after `after` = (E C)^a w. With `logValues` its natural
// logarithm, as above.
double loss_point_likelihood(ScenarioYear& year, DoubleMatrix& D, const ScenarioOptions& o,
                             const ScaledVector& after, double strength, double distance,
                             bool logValues);

// The habitat-loss point over a state list, every year's matrix and the product of the two
// regimes scaled by 100: with r = 1' (100 E C_s)^b, the natural logarithm of 100 r (100 E C)^a
// e_final (the probability of reaching the list's last vector, offset by (1 + a + b) ln 100), and
// the sums the program traces.
struct ListLossPoint {
  double logValue = 0.0;
  double colonisationSum = 0.0;  // of all entries of C_s
  double yearSum = 0.0;          // of 100 E C_s
  double powerSum = 0.0;         // of r
  double totalSum = 0.0;         // 100 r (100 E C)^a 1
};
// reachAfter = (100 E C)^a e_final and totalAfter = (100 E C)^a 1, taken once for every point.
ListLossPoint list_loss_point(ListYear& year, DoubleMatrix& D, const ScenarioOptions& o,
                              const ScaledVector& reachAfter, const ScaledVector& totalAfter,
                              double strength, double distance);

}  // namespace velquorn

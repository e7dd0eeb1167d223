// One replicate of the extinction forecast: (e, c) drawn from a posterior table by the trapezoid
// walk, the present occupancy drawn from the last survey, and the years that follow simulated with
// simpij. Every draw comes from the C library generator, in a fixed order.
#pragma once

#include <cstdio>
#include <vector>

#include "matrix.hpp"
#include "state_simulation.hpp"  // uniform_draw

namespace velquorn {

// One year from `current` into `next` (distinct vectors of N ints): each occupied patch survives
// when its draw exceeds e / D (at most 1); then each patch that did not survive is colonised when
// (W[N][i] S + sum over the other survivors j of W[j][i] D) c (at most 1) exceeds its draw. W is
// the dispersal matrix with its source row. Returns the number of occupied patches in `next`.
int simpij(const int* current, int* next, const DoubleMatrix& W, int N, double e, double c,
           double D, double S);

// The trapezoid walk over a posterior table of non-negative weights, row by row: cell (i, j)
// weighs w(i, j) value(i, j), w being 0.25 at the corners, 0.5 on the other border cells and 1
// inside; row i stands for e = i u, column j for c = j u.
class ParameterDraw {
 public:
  ParameterDraw(const DoubleMatrix& posterior, double step);

  // The cell (row-major index) at which the running sum first exceeds X T / 2147483647.0,
  // T = (R - 1)(C - 1), for the rand() value X; -1 when the walk ends without one.
  long cell_for(int X) const;

  // Draws X with rand() and sets (e, c) from the cell found; leaves them as they were when none is.
  void draw(double& e, double& c) const;

 private:
  std::vector<double> runningSum_;  // the walk's sum after each cell, never decreasing
  std::size_t columns_ = 0;
  double total_ = 0.0;  // T, as a double
  double step_ = 0.0;
};

// Occupies patch k when its last-survey value is at least its draw (one draw per patch, in order),
// so that 1 is always occupied and -1 never.
void draw_present_occupancy(const std::vector<double>& lastSurvey, int* occupancy);

// What the replicates of one process share and what they carry from one to the next.
struct ForecastModel {
  ParameterDraw parameters;
  std::vector<double> lastSurvey;  // N values: occupancy probabilities, -1 unknown
  DoubleMatrix W;                  // dispersal matrix with its source row
  double D = 1.0;                  // divides e, multiplies the pressure from the patches
  double S = 0.0;                  // source strength
};
struct ReplicateState {
  double e = 0.0, c = 0.0;  // kept when a draw finds no cell
  std::vector<int> current, next;
  std::vector<int> tally;  // one entry per forecast year: replicates with no patch occupied
};
ReplicateState start_replicates(const ForecastModel& model, int years);

// One replicate: the (e, c) draw, echoed as "e=%lf,c=%lf\n" unless `echo` is null, the present
// occupancy, then one simpij year per tally entry, counting the years that end with no patch.
void run_replicate(const ForecastModel& model, ReplicateState& state, std::FILE* echo);

// The generator seed of one process, derived from the run seed: different for every rank of a run,
// never 0 (which srand takes as 1), and scrambled so that neighbouring ranks do not get
// neighbouring seeds.
unsigned rank_seed(unsigned runSeed, int rank);

}  // namespace velquorn

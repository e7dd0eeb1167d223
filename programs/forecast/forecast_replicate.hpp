// One replicate of the extinction forecast: (e, c) drawn from a posterior table by the trapezoid
// walk (or (e, c) and m from one of the fit's draws), the present occupancy drawn from the last
// survey, and the years that follow simulated under the model's further terms by forecast_year.
// Every draw comes from the C library generator, in a fixed order, each replicate's from a seed of
// its own.
#pragma once

#include <cstdio>
#include <optional>
#include <vector>

#include "dispersal.hpp"
#include "matrix.hpp"
#include "model_terms.hpp"
#include "posterior_draws.hpp"
#include "pressure_table.hpp"
#include "state_simulation.hpp"  // uniform_draw

namespace velquorn {

// The rules of one replicate's years. Patch i's connectivity from an occupancy z is
// W[N][i] S + sum over the other occupied patches j of W[j][i] D: the outside source adds its
// pressure before the form is applied, and D multiplies the patches' pressure in every form.
struct YearRules {
  const double* extinction = nullptr;  // N values: E_i, e a_i^-x / D at most 1
  const DoubleMatrix* W = nullptr;     // (N + 1) x N: the weights (times a_j^b), the source row
  ColonisationPressure pressure;       // the form, its c (or y) and g; no source of its own
  double D = 1.0;
  double S = 0.0;
  EventOrder order = EventOrder::kSequential;
  bool rescue = false;
  double* scratch = nullptr;       // N values, for the simultaneous order
  double* connectivity = nullptr;  // N values: each target's own, which its quality multiplies
};

// One year from `current` into `next` (distinct vectors of N ints). In the sequential order each
// occupied patch survives when its draw exceeds E_i; then each patch that did not survive is
// colonised when C_i from the survivors exceeds its draw. In the simultaneous order each patch
// draws once, with C_i from `current`: an occupied one stays when its draw exceeds
// simultaneous_loss(E_i, C_i, R), an empty one is colonised when C_i exceeds it. Returns the
// number of occupied patches in `next`.
int forecast_year(const int* current, int* next, int N, const YearRules& rules);

// forecast_year for the model without further terms: E = e / D (at most 1) for every patch, and C_i
// = (W[N][i] S + sum over the other survivors j of W[j][i] D) c (at most 1).
int simpij(const int* current, int* next, const DoubleMatrix& W, int N, double e, double c,
           double D, double S);

// The trapezoid walk over a posterior table of non-negative weights, row by row: cell (i, j)
// weighs w(i, j) value(i, j), w being 0.25 at the corners, 0.5 on the other border cells and 1
// inside; row i stands for e = i u, column j for c = j u. The walk runs up to the table's own
// trapezoid sum, so that every cell is drawn with its share of it whatever the table was
// normalised to; a table whose sum is T = (R - 1)(C - 1) up to rounding walks up to T itself, so
// that it draws exactly as a walk scaled to T always has.
class ParameterDraw {
 public:
  ParameterDraw(const DoubleMatrix& posterior, double step);

  // The cell (row-major index) at which the running sum first exceeds X total / 2147483647.0 for
  // the rand() value X; where rounding carries the target past the last cell, the last cell of
  // positive weight. -1 only for a table without one.
  long cell_for(int X) const;

  // Draws X with rand() and sets (e, c) from the cell found.
  void draw(double& e, double& c) const;

  double table_sum() const { return tableSum_; }          // the trapezoid sum of the table
  double specified_sum() const { return specifiedSum_; }  // T = (R - 1)(C - 1)
  // Whether the walk runs up to the table's sum because it is not T up to rounding.
  bool rescaled() const { return total_ != specifiedSum_; }

 private:
  std::vector<double> runningSum_;  // the walk's sum after each cell, never decreasing
  std::size_t columns_ = 0;
  double specifiedSum_ = 0.0;
  double tableSum_ = 0.0;
  double total_ = 0.0;  // what the target scales to: T or the table's sum
  long lastPositive_ = -1;
  double step_ = 0.0;
};

// Occupies patch k when its threshold is at least its draw (one draw per patch, in order): the
// last-survey value, or `unknownPrior` for a patch whose value is -1. So 1 is always occupied, and
// a last survey without -1 is drawn the same whatever the prior.
void draw_present_occupancy(const std::vector<double>& lastSurvey, double unknownPrior,
                            int* occupancy);

// The dispersal matrix of the forecast for 1 / m = `alpha`: the landscape's, with the source row
// of a source `sourceDistance` from patch 0, each patch's row weighted by a_j^b
// (emigration_weighted) when the terms have areas and b; refused first when this machine cannot
// hold it.
DoubleMatrix forecast_dispersal(const Landscape& landscape, double alpha, double sourceDistance,
                                const ModelTerms& terms = {});

// The fit's draws, of which each replicate takes one with its (e, c) and its m; the dispersal
// matrix of a draw's m is built on the landscape.
struct FitDraws {
  std::vector<PosteriorDraw> draws;
  Landscape landscape;
  double sourceDistance = 0.0;
  // With --posterior-states, each draw's last-year occupancy (N values 0 or 1), a replicate's
  // start; empty: drawn from the last survey.
  std::vector<std::vector<int>> states = {};
};

// The draw (0 .. count - 1) that the rand() value X chooses: X's share of RAND_MAX + 1, so that
// every draw has the same chance.
std::size_t draw_for(int X, std::size_t count);

// What the replicates of one process share and what they carry from one to the next.
struct ForecastModel {
  std::optional<ParameterDraw> parameters;  // the walk over a posterior table; null with fitDraws
  std::vector<double> lastSurvey;           // N values: occupancy probabilities, -1 unknown
  DoubleMatrix W;                           // dispersal matrix with its source row (the table's)
  double D = 1.0;                           // divides e, multiplies the pressure from the patches
  double S = 0.0;                           // source strength
  double unknownPrior = 0.5;         // occupancy probability of an unknown patch at the start
  std::optional<FitDraws> fitDraws;  // the fit's draws, instead of the table
  // The model's further terms (their detection by year and the covariates of detection and of the
  // first year not used: the replicates follow the true occupancy from the last survey), and each
  // patch's a_i^-x exp(beta_e . u_i) (empty: 1 for every patch). In the sigmoid form the
  // replicate's c is y.
  ModelTerms terms = {};
  std::vector<double> areaFactors = {};
};
struct ReplicateState {
  double e = 0.0, c = 0.0;
  std::vector<int> current, next;
  std::vector<int> tally;  // one entry per forecast year: replicates with no patch occupied
  // With the fit's draws: the m of the last replicate and its dispersal matrix, built again only
  // when a replicate's m differs.
  std::optional<double> m;
  DoubleMatrix W;
  // The replicate's E_i, and forecast_year's scratch and connectivities.
  std::vector<double> extinction, scratch, connectivity;
  // With the fit's draws, the replicate's own terms (a free x, b, g or coefficient varies from
  // draw to draw), and the a_i^(-x) exp(beta_e . u_i) of its x and beta_e; the matrix is built
  // again when its m or b differs.
  ModelTerms terms = {};
  std::vector<double> areaFactors = {};
  std::optional<double> b, x;
  std::vector<double> extinctionCoefficients;
};
ReplicateState start_replicates(const ForecastModel& model, int years);

// One replicate, drawn from its own stream: srand(streamSeed), the (e, c) draw (or the choice of
// one of the fit's draws, one rand() value either way), echoed as one "e=%lf,c=%lf\n" line unless
// `echo` is null (e=%lf,y=%lf in the sigmoid form), the present occupancy, then one forecast_year
// per tally entry, counting the years that end with no patch.
void run_replicate(const ForecastModel& model, ReplicateState& state, unsigned streamSeed,
                   std::FILE* echo);

// The replicates [firstReplicate, endReplicate) of a run, one after another, each from the
// stream replicate_seed(runSeed, its number), added to the tally of `state`. So the tallies of the
// blocks of any split of the replicates add up to the tally of all of them.
void run_replicate_block(const ForecastModel& model, ReplicateState& state, unsigned runSeed,
                         unsigned firstReplicate, unsigned endReplicate, std::FILE* echo);

// The stream seed of one replicate, from the run seed and the replicate's number (0 .. n - 1),
// whichever process runs it: different for every replicate of a run, never 0 (which srand takes
// as 1), and scrambled so that neighbouring replicates do not get neighbouring seeds.
unsigned replicate_seed(unsigned runSeed, unsigned replicate);

// A run seed from the clock for runs without --seed: the seconds, the nanoseconds and the process
// id mixed, so that runs started in the same second, even at once, take different seeds.
unsigned clock_seed(long long seconds, long nanoseconds, long processId);
unsigned clock_seed();

}  // namespace velquorn

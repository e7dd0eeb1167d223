// The tables the plots draw, read strictly: the imputation's patch table, the forecast's
// extinction tally and the two scenario tables, each refused with the file, the line and what is
// wrong when it is not what the program that writes it writes.
#pragma once

#include <string>
#include <vector>

#include "matrix.hpp"

namespace velquorn {

// One line per survey year of N occupancy probabilities (0 to 1; nan from a year that no state
// explains), every line ended by a newline, as VELQUORN_impute_MPI writes it with -q.
DoubleMatrix read_patch_table(const std::string& path);

// What the surveys of one patch in one year found, drawn over the occupancy maps.
enum class SurveyMark { kNotSurveyed, kNotDetected, kDetected };

// The observation file and the survey file of the imputation run (whole numbers, year by year and
// patch by patch, counted in their order as the programs read them), as `years` rows of `patches`
// marks; refused, naming the file, when they do not hold a number for every cell of the patch
// table or a patch was detected more often than it was surveyed.
std::vector<std::vector<SurveyMark>> read_survey_marks(const std::string& observationFile,
                                                       const std::string& surveyFile,
                                                       std::size_t years, std::size_t patches);

// The sites file: one site name a line, in patch order, `patches` lines.
std::vector<std::string> read_site_names(const std::string& path, std::size_t patches);

// One line of counts of replicates (0 to `replicates`), one per year, as VELQUORN_future_MPI
// writes it with -o.
std::vector<long> read_extinction_tally(const std::string& path, long replicates);

// How a scenario program's grid was given, for the checks and their messages.
struct ScenarioAxisOptions {
  char countOption, lowOption, highOption;  // -s -l -u, or -v -L -U
  const char* name;                         // "source strengths"
  int count;
  double low, high;
};

// How a scenario table holds its likelihoods: as they are, unless a value is negative or -inf,
// which only a logarithm can be (kSeen); or as natural logarithms (kLogarithms, --log), which
// the programs write with --log and the A-variants always.
enum class LikelihoodScale { kSeen, kLogarithms };

// The rows x columns likelihoods of VELQUORN_loss_MPI's table (a newline after every line).
// Logarithms come back as exp(value - largest): the likelihoods relative to the largest, all
// that a plot draws.
DoubleMatrix read_loss_table(const std::string& path, const ScenarioAxisOptions& rows,
                             const ScenarioAxisOptions& columns,
                             LikelihoodScale scale = LikelihoodScale::kSeen);
// The likelihoods of VELQUORN_dieoff_MPI's line, one per factor, read the same way.
std::vector<double> read_dieoff_line(const std::string& path, const ScenarioAxisOptions& factors,
                                     LikelihoodScale scale = LikelihoodScale::kSeen);

// The scenario programs' axis of those options (log10-spaced or linear), refusing an axis a plot
// cannot draw: fewer than two points, equal bounds, or a bound of 0 or less on a log axis.
std::vector<double> scenario_axis(const ScenarioAxisOptions& axis, bool logSpaced);

}  // namespace velquorn

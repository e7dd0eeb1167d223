// VELQUORN_loss_MPI: likelihood of the first survey year's per-patch values under the loss of an
// outside source of colonists (strength s, distance L) b years of source and a years without it
// before the survey, over an (s, L) grid, by exact transition matrices over all 2^N occupancy
// vectors. Rows (source strengths) are shared out among the processes.
#include <string>

#include "row_run.hpp"
#include "run_frame.hpp"
#include "scenario_driver.hpp"
#include "scenario_help.hpp"

namespace {

const char* const kPurpose = R"(Usage: mpirun -np P VELQUORN_loss_MPI -a A -e E -c C [options]
Habitat loss: an outside source of colonists beyond patch 0, with strength s at distance L,
added colonisation pressure for b years and was then lost a years before the first survey. For
every (s, L) of a grid, the likelihood of the first survey year's per-patch values, exact over
all 2^N occupancy vectors (N at most 30, as memory allows). Rows are shared out among the
processes.

)";

const char* const kOutput =
    R"(Writes S lines of V likelihoods (plain, not logarithms), each "%.20lf" and a tab, so that a value
below 5e-21 reads 0; with --log their natural logarithms, each "%.17g" and a tab, finite down to
the smallest likelihoods (-inf only for an impossible first year). A one-point axis uses its
lower bound.
)";

const std::string kHelp = velquorn::scenario_help(
    kPurpose,
    std::string(velquorn::kLossGridHelp) + velquorn::balance_help("source strengths (rows)") +
        R"(  -o FILE   output table                                                    [lh_loss.txt]
  --log     write natural logarithms instead of the likelihoods (takes no value)
)",
    kOutput);

}  // namespace

int main(int argc, char** argv) {
  return velquorn::run_program(argc, argv, [&](velquorn::RunContext& ctx) {
    return velquorn::run_loss_driver(ctx, argc, argv, velquorn::StateListSource::kEveryVector,
                                     kHelp.c_str());
  });
}

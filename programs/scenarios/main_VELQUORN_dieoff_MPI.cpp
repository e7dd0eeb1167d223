// VELQUORN_dieoff_MPI: likelihood of the first survey year's per-patch values under a die-off a
// years before the survey (before it, b years with extinction e / r and colonisation pressure
// times r), over a grid of die-off factors r, by exact transition matrices over all 2^N
// occupancy vectors or over a state list read from a file. Factors are shared out among the
// processes.
#include <string>

#include "row_run.hpp"
#include "run_frame.hpp"
#include "scenario_driver.hpp"
#include "scenario_help.hpp"

namespace {

const char* const kPurpose = R"(Usage: mpirun -np P VELQUORN_dieoff_MPI -a A -e E -c C [options]
Die-off: b years with extinction e / r and colonisation pressure times r, then, since a die-off,
a years with e and c before the first survey. For every die-off factor r of a grid, the
likelihood of the first survey year's per-patch values, exact over all 2^N occupancy vectors (N
at most 30, as memory allows) or over the vectors of a state-list file. Factors are shared out
among the processes.

)";

const char* const kOutput =
    R"(Writes the likelihoods of the factors on one line, each "%.20lf" and a tab, without a newline, so
that a value below 5e-21 reads 0; with --log their natural logarithms, each "%.17g" and a tab,
finite down to the smallest likelihoods (-inf only for an impossible first year).
)";

const std::string kHelp = velquorn::scenario_help(
    kPurpose,
    std::string(velquorn::kDieOffGridHelp) + velquorn::balance_help("die-off factors") +
        R"(  -o FILE   output file                                                     [lh_dieoff.txt]
  -r FILE   compute over the vectors of this state-list file (one vector of N values 0 or 1 per
            line, every line ending with a newline) instead of all 2^N
  --log     write natural logarithms instead of the likelihoods (takes no value)
)",
    kOutput);

}  // namespace

int main(int argc, char** argv) {
  return velquorn::run_program(argc, argv, [&](velquorn::RunContext& ctx) {
    return velquorn::run_dieoff_driver(ctx, argc, argv, velquorn::StateListSource::kEveryVector,
                                       kHelp.c_str());
  });
}

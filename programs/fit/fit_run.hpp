// A whole run of VELQUORN_fit on this process: the data and the likelihood, then maximum
// likelihood (the starts and the profile ends shared out among the processes) or the chains of the
// MCMC (shared out likewise), the predictive check, and the console and files on the root.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "fit_model.hpp"
#include "fit_options.hpp"
#include "maximum_likelihood.hpp"
#include "mcmc.hpp"
#include "predictive_check.hpp"
#include "run_frame.hpp"

namespace velquorn {

// Returns the exit status.
int run_fit(RunContext& ctx, const FitOptions& o);

// What the methods of the run share. The predictive check: the root gives the parameters of every
// replicate (`replicateValues`, the named values of each and its years' f, one replicate after
// another), each process simulates a block of them, and the root compares their counts with the
// data's; returns the check's lines on the root.
std::vector<CheckLine> predictive_check(RunContext& ctx, const FitModel& model,
                                        std::vector<double> replicateValues, unsigned seed);
// The fit's parameters at the natural values of the parameters `indices`, the others as `space`
// fixes them.
FitParameters parameters_at(const FitSpace& space, const std::vector<unsigned>& indices,
                            const std::vector<double>& natural);
// The named values of the predictive check's replicates (o.checkDraws of them), from draws evenly
// spaced over the chains (in index order) taken one after another.
std::vector<double> replicate_values(const FitOptions& o, const FitSpace& space,
                                     const std::vector<unsigned>& indices,
                                     const std::vector<Chain>& chains);
// Runs this process's chains (`runChains` returns their block), the processes agreeing on the
// outcome once every chain has ended (a failure on one ends every process with its message), and
// gathers every process's block on the root.
std::vector<std::vector<double>> gather_chain_blocks(
    RunContext& ctx, const FitOptions& o, const std::function<std::vector<double>()>& runChains);
// The fixed parameters of the model on standard output, one a line.
void print_fixed(const FitOptions& o, const FitSpace& space, unsigned years);
bool runs_check(const FitOptions& o);
// The check's table on standard output under `heading`, its warnings on standard error.
void print_check(const RunContext& ctx, const std::vector<CheckLine>& lines,
                 const std::string& heading);

// The warnings of free parameters whose posterior a bound cuts: one a bound that the model does not
// impose, when more than 1 % of the draws lie in the outer 1 % of the range next to it. `indices`
// gives each sampled parameter's place among the fit's (model_parameters).
std::vector<std::string> cut_posterior_warnings(const std::vector<SampledParameter>& sampled,
                                                const std::vector<unsigned>& indices,
                                                const std::vector<Chain>& chains);

}  // namespace velquorn

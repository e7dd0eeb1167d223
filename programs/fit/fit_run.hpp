// A whole run of VELQUORN_fit on this process: the data and the likelihood, then maximum
// likelihood (the starts and the profile ends shared out among the processes) or the chains of the
// MCMC (shared out likewise), the predictive check, and the console and files on the root.
#pragma once

#include <string>
#include <vector>

#include "fit_options.hpp"
#include "mcmc.hpp"
#include "run_frame.hpp"

namespace velquorn {

// Returns the exit status.
int run_fit(RunContext& ctx, const FitOptions& o);

// The warnings of free parameters whose posterior a bound cuts: one a bound that the model does not
// impose, when more than 1 % of the draws lie in the outer 1 % of the range next to it. `indices`
// gives each sampled parameter's place among the fit's (model_parameters).
std::vector<std::string> cut_posterior_warnings(const std::vector<SampledParameter>& sampled,
                                                const std::vector<unsigned>& indices,
                                                const std::vector<Chain>& chains);

}  // namespace velquorn

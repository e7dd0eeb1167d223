// Does the model fit? Data sets replicated from fitted parameters on the survey design of the
// field data, and the counts that compare them with the data: the posterior predictive check.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "fit_model.hpp"
#include "model_terms.hpp"

namespace velquorn {

// The counts of one data set, year by year, over its surveyed patch-years only: the detections
// (summed over the patches), the patches detected at least once, and the turnovers: a patch
// detected in one of its surveyed years and not detected in its next surveyed year, or the
// reverse, counted in the later year (so year 0 has none).
struct CheckCounts {
  std::vector<double> detections, detectedPatches, turnovers;  // one value a year each
};
CheckCounts check_counts(const IntMatrix& detections, const IntMatrix& surveys);

// Replicate `replicate` of a run seeded with `seed`: the data set simulated at `x` on the landscape
// and on the design of `data` (the same patches, years and surveys a patch-year), from a stream of
// (seed, replicate) alone, and its counts. Every patch is occupied in the first year with
// probability p, as the likelihood has it.
// The fitted model's further terms are `terms` (its areas, form, order, rescue and covariates)
// with x's own x, b, g, years' f and coefficients; each patch's first-year probability is p moved
// by its first-year covariates.
CheckCounts replicate_counts(const SurveyData& data, const Landscape& landscape,
                             const ModelTerms& terms, const FitParameters& x, std::uint64_t seed,
                             unsigned replicate);

// The draw that replicate r of R takes among T draws (the chains one after another): floor(r T /
// R), evenly spaced over all of them.
std::size_t replicate_draw(std::size_t replicate, std::size_t replicates, std::size_t draws);

// Counts as one block of doubles for a gather (the three series one after another), and back.
std::vector<double> pack_counts(const CheckCounts& counts);
CheckCounts unpack_counts(const double* values, unsigned yearCount);

// P(rep > obs) + P(rep = obs) / 2 over the replicated values: the Bayesian p-value P(rep >= obs)
// with the ties of these whole counts shared half and half (mid-p), so that a statistic the model
// reproduces has a p-value near 1/2 and not above it.
double predictive_p_value(double observed, const std::vector<double>& replicated);

// One line of the check: a statistic in one year (year -1 for the total over the years).
struct CheckLine {
  std::string statistic;  // "detections", "detected patches", "turnovers"
  int year = -1;
  double observed = 0.0;
  double low = 0.0, high = 0.0;  // the replicated 95 % range: the 2.5 % and 97.5 % points
  double mean = 0.0;             // of the replicated values
  double pValue = 0.0;
};
// Per statistic its years (turnovers from year 1), then its total, in that order. The 95 % range's
// ends are the smallest replicated values with at least 2.5 % and 97.5 % of the replicates at or
// below them.
std::vector<CheckLine> summarise_check(const CheckCounts& observed,
                                       const std::vector<CheckCounts>& replicates);

// A header, then one line a check line; "total" for the total's year.
std::string check_table(const std::vector<CheckLine>& lines);
// "statistic,year,observed,rep_2.5,rep_97.5,rep_mean,p_value", then one line a check line.
void write_check_csv(std::FILE* out, const std::vector<CheckLine>& lines);
// A line for standard error per p-value outside 0.025 to 0.975.
std::vector<std::string> check_warnings(const std::vector<CheckLine>& lines);

}  // namespace velquorn

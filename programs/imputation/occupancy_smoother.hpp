// Occupancy given all the surveys, before and after each year: the smoothed tables by a backward
// pass over the filtered weights, the most probable history (Viterbi, in logarithms), and whole
// histories drawn from their joint distribution (forward filtering, backward sampling). All work
// on the structured transition over the 2^N states; none forms the S x S matrix.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "matrix.hpp"
#include "model_terms.hpp"
#include "occupancy_filter.hpp"
#include "survey_data.hpp"
#include "transition_operators.hpp"
#include "uniform_stream.hpp"

namespace velquorn {

// The smoothed counterparts of the filtered tables, in their form (per-year sums, normalised by
// normalise_occupancy_tables): year t given the observations of all years. The backward pass
// carries the ratio of each year's smoothed to its predicted weights, renormalised every year, so
// no number of years can overflow or underflow it. The last year equals the filtered one
// exactly. Every year is NaN when the filtered pass found an unexplained year or undefined values.
OccupancyTables smoothed_occupancy_sums(const FilteredStates& filtered,
                                        const PressureTable& pressures, double e, double c,
                                        const ModelTerms& terms = {});

// The most probable occupancy history given all the surveys, by the Viterbi recursion in
// logarithms. Each year's maximum over the previous states is exact without the S x S matrix: in
// the sequential order the transition from x to z depends on x only through x n z and the patches
// of x outside z, so it is taken over those two parts separately (3^N patterns); in the
// simultaneous order by the maximising step of simultaneous_max_step.hpp.
struct OccupancyHistory {
  std::vector<StateId> states;  // Y state ids
  double logProbability = 0.0;  // ln P(history and observations); -inf when none explains them
};
OccupancyHistory most_probable_history(const SurveyData& data,
                                       const std::vector<float>& firstYearWeight,
                                       const PressureTable& pressures, double e, double c, double f,
                                       const ModelTerms& terms = {});
// The bytes most_probable_history takes beyond the pressure table.
double history_memory_bytes(unsigned patchCount, unsigned years, const ModelTerms& terms = {});

// `count` histories drawn independently from their joint distribution given all the surveys:
// the last year's state from its filtered weights, then each earlier year's from its filtered
// weights times the transition into the state drawn for the year after. Uniforms are the top 53
// bits of std::mt19937_64 seeded with `seed`, so a seed gives the same draws on every machine.
// take() receives each draw in turn, the state of every year. The filtered pass must have
// explained every year. The filtered states must be those of the same terms.
void draw_histories(const FilteredStates& filtered, const PressureTable& pressures, double e,
                    double c, unsigned count, std::uint64_t seed,
                    const std::function<void(const std::vector<StateId>& history)>& take,
                    const ModelTerms& terms = {});
// One history at a time from the same joint distribution, each on the uniforms it takes from the
// stream given: draw_histories is `count` of them on one stream of `seed`, and the groups of a
// landscape that splits draw theirs in turn from one stream.
class HistorySampler {
 public:
  HistorySampler(const FilteredStates& filtered, const PressureTable& pressures, double e, double c,
                 const ModelTerms& terms = {});
  ~HistorySampler();
  HistorySampler(const HistorySampler&) = delete;
  HistorySampler& operator=(const HistorySampler&) = delete;
  // history[t] is the state of year t (no year: none).
  void draw(UniformStream& uniform, std::vector<StateId>& history);

 private:
  struct Columns;
  const FilteredStates& filtered_;
  StateId states_;
  bool shared_;
  std::vector<double> weights_;
  std::vector<StateId> listed_;  // the sequential order's states in the order of weights_
  std::unique_ptr<Columns> columns_;
};

// The same draws kept: draws[k][t] is the state of year t in draw k.
std::vector<std::vector<StateId>> draw_histories(const FilteredStates& filtered,
                                                 const PressureTable& pressures, double e, double c,
                                                 unsigned count, std::uint64_t seed,
                                                 const ModelTerms& terms = {});

}  // namespace velquorn

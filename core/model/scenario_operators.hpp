// The yearly step E C of the scenario programs applied to vectors, so that their likelihoods
// (sums of P1^b P2^a w) take vector recursions instead of matrix powers: over all 2^N occupancy
// states by the structured operators, or over a state list by its nested pairs (extinction
// reaches only subsets, colonisation only supersets), found once per run; and how powers of the
// step are kept within the double range.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "matrix.hpp"
#include "transition_operators.hpp"

namespace velquorn {

// The dynamics of one year: e' (already capped, capped_extinction) and the colonisation pressure
// g_k = min((s_k + source[k]) x scale, 1). The caller keeps `source` alive while it is in use.
struct YearDynamics {
  double extinction = 0.0;
  ColonisationPressure colonisation;
};

class ScenarioYear {
 public:
  virtual ~ScenarioYear() = default;
  virtual std::size_t state_count() const = 0;
  // The dynamics every step takes until the next call.
  virtual void set_dynamics(const YearDynamics& dynamics) = 0;
  // v <- E C v (a column vector, backward) and v <- v E C (a row vector, forward), in place.
  virtual void backward(std::vector<double>& v) = 0;
  virtual void forward(std::vector<double>& v) = 0;
};

// Over all 2^N states in id order (patch 0 the most significant bit). D: rows 0 .. N-1 are used.
// The colonisation factors of the dynamics set last are multiplied out for all its steps within
// `tabulatedBytes` (the tables in groups that choose_colonisation picks for it: all of them up to
// 13 patches in the default 8 MiB, in part up to 16); beyond, each step multiplies out the factors
// of each group of source states as it reaches it, in a few KiB (the blocked steps).
class FullSpaceYear final : public ScenarioYear {
 public:
  FullSpaceYear(const DoubleMatrix& D, unsigned patchCount,
                double tabulatedBytes = ColonisationOperator::kDefaultTabulatedBytes);
  // The vectors of 2^N doubles beside the pressure table that a run with `vectors` vectors of
  // its own holds (for operator_memory_bytes).
  static unsigned vectors_needed(unsigned callerVectors) { return callerVectors + 1; }
  std::size_t state_count() const override { return pressures_.state_count(); }
  void set_dynamics(const YearDynamics& dynamics) override;
  void backward(std::vector<double>& v) override;
  void forward(std::vector<double>& v) override;

 private:
  PressureTable pressures_;
  ColonisationOperator colonisation_;
  YearDynamics dynamics_;
  double tabulatedBytes_;
  enum class Table { kNotTried, kKept, kTooLarge } table_ = Table::kNotTried;
  std::vector<double> work_;
  // Tabulates the colonisation factors on the first step after set_dynamics.
  bool tabulated();
};

// The nested pairs of a state list (n x N, one vector per row): (x, y) with y a subset of x, which
// carry the extinction factors, and with y a superset of x, the colonisation factors. Counted
// before a ListYear allocates anything for them, so that its caller can refuse what its machine
// cannot hold.
struct NestedPairs {
  std::size_t states = 0;  // n
  std::size_t extinction = 0;
  std::size_t colonisation = 0;
  double bytes = 0.0;  // what a ListYear over the list takes
};
// Refuses (InputError: `file`, `what`) a list of more states than a ListYear numbers.
NestedPairs count_nested_pairs(const IntMatrix& list, const std::string& file,
                               const std::string& what);

// Over a state list: set_dynamics fills only the factors of its nested pairs. The pressure sums
// of every vector are taken once.
class ListYear final : public ScenarioYear {
 public:
  // `pairs` are the list's, as count_nested_pairs gives them. D: rows 0 .. N-1 are used.
  ListYear(const IntMatrix& list, const DoubleMatrix& D, const NestedPairs& pairs);
  std::size_t state_count() const override { return n_; }
  void set_dynamics(const YearDynamics& dynamics) override;
  void backward(std::vector<double>& v) override;
  void forward(std::vector<double>& v) override;
  // The sums of all entries of C and of E C over the list, for the dynamics set last.
  double colonisation_sum() const;
  double year_sum() const;

 private:
  std::size_t n_;
  unsigned N_;
  const IntMatrix& list_;
  std::vector<double> sums_;  // n x N pressure sums
  // Row x of E: extinctionTarget_[extinctionStart_[x] .. extinctionStart_[x + 1]), with the
  // index (gone x (N + 1) + kept) of its factor in survival_.
  std::vector<std::size_t> extinctionStart_, colonisationStart_;
  std::vector<std::uint32_t> extinctionTarget_, extinctionCounts_, colonisationTarget_;
  std::vector<double> survival_, colonisationValue_;
  std::vector<double> work_;
};

// Brings the largest magnitude of m (a matrix or vector of `size` values) into [0.5, 1) by a
// power of 2 (exact) once it leaves [2^-256, 2^256], adding the power taken out to `exponent`.
// Within those bounds nothing changes, and the product of two such matrices stays far from the
// double range.
void keep_in_range(double* m, std::size_t size, long& exponent);

// The text of the refusal of a negative power.
extern const char* const kNegativePowerMessage;
// Throws InputError with that text for k < 0, before any work: a number of years is a power of
// the yearly step.
void require_non_negative_power(int k);

// v x 2^exponent <- (factor P)^years v, P = E C of `year`'s dynamics, by column (backward) or row
// (forward) steps. With `rescale`, whenever the largest magnitude of v leaves [2^-256, 2^256] it
// is brought back by an exact power of 2 added to `exponent` (keep_in_range);
// without it, exponent stays as it is. Negative years are refused (require_non_negative_power).
void backward_years(ScenarioYear& year, int years, double factor, bool rescale,
                    std::vector<double>& v, long& exponent);
void forward_years(ScenarioYear& year, int years, double factor, bool rescale,
                   std::vector<double>& v, long& exponent);

}  // namespace velquorn

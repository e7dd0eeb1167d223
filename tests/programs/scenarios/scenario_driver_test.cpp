// The kernels of the scenario programs, one grid point each, against the likelihoods carried
// forward one year at a time by the reference: over all 2^N vectors and over a state list, plain
// and as logarithms.
#include "scenario_driver.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "dispersal.hpp"
#include "scenario_reference.hpp"

namespace velquorn {
namespace {

using testing::Landscape;
using testing::Regime;
using testing::Vector;

// In the reference, neighbouring patches weigh exp(-150 / 300) = 0.61 on each other and the two
// end patches exp(-1) = 0.37. Three patches keep the full space at 8 vectors, few enough for its
// loops over start, intermediate and end vectors.
const Landscape kLand{3, 1.0 / 300, 150.0};
const std::vector<double> kValues = {0.8, 0.3, 0.55};  // of the first survey year

// alpha and spacing come from kLand, which the reference is given as well, so both sides compute
// on the same landscape.
ScenarioOptions scenario(int before, int after, double e, double c) {
  ScenarioOptions o("unused.txt");
  o.before = before;
  o.after = after;
  o.e = e;
  o.c = c;
  o.alpha = kLand.alpha;
  o.spacing = kLand.spacing;
  return o;
}

// The width is read from the first vector, so the list must not be empty and its vectors must
// share one length. Row x is vector x, the order weights_of follows too.
IntMatrix as_list(const std::vector<Vector>& vectors) {
  IntMatrix list(vectors.size(), vectors[0].size());
  for (std::size_t x = 0; x < vectors.size(); ++x)
    for (std::size_t j = 0; j < vectors[x].size(); ++j) list[x][j] = vectors[x][j];
  return list;
}

// The column recursion of the years after the change from `start`, as the drivers take it once
// for every point.
ScaledVector years_after(ScenarioYear& year, const ScenarioOptions& o, std::vector<double> start,
                         double scale, bool rescale) {
  // The exponent starts at 0, and backward_years updates values and exponent in place. The
  // dynamics are set on each call because the tests hand the same year object to the point kernels
  // between calls.
  ScaledVector after{std::move(start), 0};
  year.set_dynamics({capped_extinction(o.e), {o.c, nullptr}});
  backward_years(year, o.after, scale, rescale, after.values, after.exponent);
  return after;
}

// One weight per vector, in list order, by the rule that ends reference_likelihood. With kValues,
// {1, 0, 1} weighs 0.8 * 0.7 * 0.55 = 0.308, and the weights of all 8 vectors add up to 1.
std::vector<double> weights_of(const std::vector<Vector>& vectors, const std::vector<double>& q) {
  std::vector<double> w;
  for (const Vector& y : vectors) {
    double weight = 1.0;
    for (std::size_t j = 0; j < y.size(); ++j) weight *= y[j] == 1 ? q[j] : 1.0 - q[j];
    w.push_back(weight);
  }
  return w;
}

// A likelihood and its logarithm, the logarithm also where the likelihood is tiny.
void expect_likelihood(double value, double expected, bool logValues, const std::string& where) {
  // An absolute error of 1e-11 in a logarithm is a relative error of about 1e-11 in the
  // likelihood, so both branches bound the relative error. The expected value must be above 0 for
  // its logarithm to be finite.
  if (logValues)
    EXPECT_NEAR(value, std::log(expected), 1e-11) << where;
  else
    EXPECT_NEAR(value, expected, 1e-12 * expected) << where;
}

// At r = 1 both regimes are alike. At r = 7.5 extinction falls to 0.3 / 7.5 = 0.04, while c * r =
// 4.5 times one neighbour's 0.61 exceeds 1, so the cap on colonisation is reached as well.
TEST(DieOffFactor, IsTheLikelihoodOfTheTwoRegimesOverEveryVectorOrAList) {
  const std::vector<Vector> every = testing::every_vector(kLand.patches);
  const std::vector<Vector> some = {{0, 0, 0}, {0, 1, 1}, {1, 0, 1}, {1, 1, 1}, {1, 1, 0}};
  const IntMatrix list = as_list(some);
  const DoubleMatrix D = build_dispersal_matrix(3, kLand.alpha, kLand.spacing);
  FullSpaceYear full(D, 3);
  ListYear listed(list, D, count_nested_pairs(list, "list.txt", "the state list"));
  // e / r above 1 for r = 0.2: capped, so every path ends empty before the die-off.
  const ScenarioOptions o = scenario(4, 2, 0.3, 0.6);
  for (bool logValues : {false, true})
    for (const auto& [year, vectors] :
         {std::pair<ScenarioYear*, const std::vector<Vector>*>{&full, &every}, {&listed, &some}}) {
      // One vector serves all three r, as the years after the die-off use plain e and c. It is
      // redone for each year object, whose vectors differ, and for each logValues, which decides
      // the rescaling.
      const ScaledVector after =
          years_after(*year, o, weights_of(*vectors, kValues), 1.0, logValues);
      for (double r : {0.2, 1.0, 7.5}) {
        const double expected = testing::reference_likelihood(
            kLand, *vectors, kValues, testing::die_off(o.before, o.after, o.e, o.c, r));
        expect_likelihood(dieoff_factor_likelihood(*year, o, after, r, logValues), expected,
                          logValues,
                          std::to_string(vectors->size()) + " vectors, r = " + std::to_string(r));
      }
    }
}

// Strength 0 makes the source years ordinary years, whatever the distance. Strength 40 at distance
// 100 adds 40 * exp(-1/3) = 28.7 to patch 0, which times c = 0.4 is far above the cap of 1.
TEST(LossPoint, IsTheLikelihoodOfTheSourceYearsThenTheYearsWithoutIt) {
  const std::vector<Vector> every = testing::every_vector(kLand.patches);
  DoubleMatrix D = build_dispersal_matrix(3, kLand.alpha, kLand.spacing, true);
  FullSpaceYear year(D, 3);
  const ScenarioOptions o = scenario(3, 2, 0.25, 0.4);
  for (bool logValues : {false, true}) {
    const ScaledVector after = years_after(year, o, weights_of(every, kValues), 1.0, logValues);
    for (double strength : {0.0, 2.0, 40.0})
      for (double distance : {100.0, 900.0}) {
        // The second regime leaves the source fields at their default of 0, which is how the
        // source disappears after o.before years.
        const std::vector<Regime> regimes = {{o.before, o.e, o.c, strength, distance},
                                             {o.after, o.e, o.c}};
        expect_likelihood(loss_point_likelihood(year, D, o, after, strength, distance, logValues),
                          testing::reference_likelihood(kLand, every, kValues, regimes), logValues,
                          "s = " + std::to_string(strength) + ", L = " + std::to_string(distance));
      }
  }
}

TEST(ListLossPoint, ScoresReachingTheLastVectorWithEveryProductScaledBy100) {
  const std::vector<Vector> some = {{0, 0, 0}, {0, 1, 0}, {1, 1, 0}, {0, 1, 1}, {1, 1, 1}};
  const IntMatrix list = as_list(some);
  DoubleMatrix D = build_dispersal_matrix(3, kLand.alpha, kLand.spacing, true);
  ListYear year(list, D, count_nested_pairs(list, "list.txt", "the state list"));
  const ScenarioOptions o = scenario(3, 2, 0.2, 0.5);
  const std::size_t n = some.size();
  // A 1 at the last vector alone makes the recursion carry the chance of ending there; the
  // all-ones start of `total` accepts any end vector in the list.
  std::vector<double> final(n, 0.0);
  final[n - 1] = 1.0;
  const ScaledVector reach = years_after(year, o, final, 100.0, true);
  const ScaledVector total = years_after(year, o, std::vector<double>(n, 1.0), 100.0, true);
  // The reference weighs the end vectors by patch values: the last vector's own 0s and 1s pick it
  // alone; 0.5 everywhere weighs every end vector alike.
  const std::vector<double> last(some.back().begin(), some.back().end());
  const std::vector<double> even(3, 0.5);
  // With 0.5 for each patch every end vector weighs 0.5^3 = 0.125, so dividing by it turns the
  // weighted likelihood into a plain sum.
  const double alike = std::pow(0.5, 3);
  for (double strength : {1.0, 30.0})
    for (double distance : {200.0, 1500.0}) {
      SCOPED_TRACE("s = " + std::to_string(strength) + ", L = " + std::to_string(distance));
      const std::vector<Regime> source = {{o.before, o.e, o.c, strength, distance}};
      std::vector<Regime> both = source;
      both.push_back({o.after, o.e, o.c});
      const ListLossPoint point = list_loss_point(year, D, o, reach, total, strength, distance);
      // The factor 100 enters once per year and once more: 1 + 2 + 3 = 6 times, which adds 6 *
      // log(100) = 27.6 to the logarithm.
      EXPECT_NEAR(point.logValue,
                  std::log(testing::reference_likelihood(kLand, some, last, both)) +
                      (1 + o.after + o.before) * std::log(100.0),
                  1e-11);
      const double scale = std::pow(100.0, 1 + o.after + o.before);
      const double totalSum = testing::reference_likelihood(kLand, some, even, both) / alike;
      EXPECT_NEAR(point.totalSum, scale * totalSum, 1e-11 * scale * totalSum);
      // This sum stops after the source years, so it carries only o.before = 3 factors of 100.
      const double powerSum = testing::reference_likelihood(kLand, some, even, source) / alike;
      EXPECT_NEAR(point.powerSum, std::pow(100.0, o.before) * powerSum,
                  1e-11 * std::pow(100.0, o.before) * powerSum);
      // A single source year, hence the literal 1 in place of o.before and one factor of 100.
      const double yearSum =
          testing::reference_likelihood(kLand, some, even, {{1, o.e, o.c, strength, distance}}) /
          alike;
      EXPECT_NEAR(point.yearSum, 100.0 * yearSum, 1e-11 * 100.0 * yearSum);
    }
}

}  // namespace
}  // namespace velquorn

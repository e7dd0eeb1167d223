// The imputation's average over the fit's draws: the tables of each draw at its own parameters,
// and the thinning and first-year prior taken from the draws.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "dispersal.hpp"
#include "errors.hpp"
#include "imputation_run.hpp"
#include "occupancy_reference.hpp"
#include "state_space.hpp"

namespace velquorn {
namespace {

using namespace occupancy_reference;

// The model with an unsurveyed patch in year 0, so that the two first-year priors differ.
const Model& kModel = kSmallModels[1];

// Takes the parameters in the order e, c, f, m, p. Each draw gets chain 1 and draw number 1, so a
// test that looks at those numbers has to set them afterwards.
PosteriorDraw draw_of(double e, double c, double f, double m, double p) {
  return PosteriorDraw{1, 1, e, c, f, m, p, -1.0};
}

// The tables at one set of parameters, built as the single-parameter run builds them.
CellTables single_run(const SurveyData& data, double e, double c, double f, double m, float p,
                      FirstYearPrior prior, bool smoothing) {
  // p comes in as a float: 0.3f and the double 0.3 differ by about 1e-8, far more than the 1e-12
  // the tests allow, so the averaged tables agree with these only if a draw's p is narrowed to
  // float as well.
  const std::vector<float> weights = first_year_weights_by_id(data, p, prior);
  // m is the inverse of the dispersal matrix's rate: m = 250 gives 0.004, the alpha of kModel.
  const PressureTable pressures(build_dispersal_matrix(data.patchCount, 1.0 / m, kModel.spacing),
                                data.patchCount);
  return cell_tables(CellModel{data, weights, pressures, f}, e, c, smoothing);
}

// The average over `draws` as the program's rows make it.
CellTables average_of(const SurveyData& data, const std::vector<PosteriorDraw>& draws,
                      FirstYearPrior prior, bool smoothing) {
  const Landscape line = Landscape::on_line(data.patchCount, kModel.spacing);
  DrawTables tables(data, line, prior);
  // Each draw has its own row, zero at the start, and tables_from_row_sums gets the number of
  // draws as the total weight, so every draw counts alike.
  DoubleMatrix sums(static_cast<unsigned>(draws.size()),
                    cell_value_count(data.yearCount, data.patchCount, smoothing), 0.0);
  for (std::size_t k = 0; k < draws.size(); ++k)
    add_draw_row(tables, draws[k], smoothing, "draws.csv", sums[k]);
  return tables_from_row_sums(sums, static_cast<double>(draws.size()), data.yearCount,
                              data.patchCount, smoothing);
}

// Both arguments are copies, because table_parts hands out pointers through which the tables can
// be changed. Both must be built with smoothing and have the same shape, since the sizes are read
// from a alone. A failed ASSERT leaves only this helper; the calling test goes on.
void expect_near(CellTables a, CellTables b, double tolerance) {
  const std::vector<DoubleMatrix*> pa = table_parts(a, true), pb = table_parts(b, true);
  for (std::size_t part = 0; part < pa.size(); ++part)
    for (std::size_t k = 0; k < pa[part]->rows() * pa[part]->columns(); ++k)
      ASSERT_NEAR(pa[part]->data()[k], pb[part]->data()[k], tolerance)
          << "part " << part << ", " << k;
}

TEST(DrawTables, IdenticalDrawsAverageToTheSingleParameterTables) {
  const SurveyData data = make_data(kModel.detections, kModel.surveys);
  const double m = 1.0 / kModel.alpha;
  const std::vector<PosteriorDraw> draws(7, draw_of(kModel.e, kModel.c, kModel.f, m, kModel.p));
  // With only the draws to go by, equal values of p count as a fixed p.
  const FirstYearPrior prior = fitted_first_year_prior(draws);
  EXPECT_EQ(prior, FirstYearPrior::kUnsurveyedPatches);
  expect_near(average_of(data, draws, prior, true),
              single_run(data, kModel.e, kModel.c, kModel.f, m, kModel.p, prior, true), 1e-12);
}

// Where the fit lists its free parameters the list decides; without it the draws do, by whether
// their values of p agree.
TEST(DrawTables, TheFitsFreeLineSaysWhetherPWasFree) {
  PosteriorDraws read;
  read.draws.assign(3, draw_of(0.2, 0.4, 0.6, 400.0, 0.5));
  EXPECT_EQ(fitted_first_year_prior(read), FirstYearPrior::kUnsurveyedPatches);
  read.freeListed = true;
  read.freeParameters = {"e", "p"};  // a free p, even where its draws happen to agree
  EXPECT_EQ(fitted_first_year_prior(read), FirstYearPrior::kEveryPatch);
  read.freeParameters = {"e", "c"};
  read.draws[1].p = 0.7;  // a fixed p, whatever the draws hold
  EXPECT_EQ(fitted_first_year_prior(read), FirstYearPrior::kUnsurveyedPatches);
}

TEST(DrawTables, EachDrawHasItsOwnParametersAndAFreePWeighsEveryPatch) {
  const SurveyData data = make_data(kModel.detections, kModel.surveys);
  // The third draw differs from the first in p alone, so reusing the first draw's first-year
  // weights for it would show in the average.
  const std::vector<PosteriorDraw> draws{draw_of(0.15, 0.4, 0.45, 250.0, 0.3),
                                         draw_of(0.3, 0.8, 0.7, 900.0, 0.8),
                                         draw_of(0.15, 0.4, 0.45, 250.0, 0.6)};
  const FirstYearPrior prior = fitted_first_year_prior(draws);
  ASSERT_EQ(prior, FirstYearPrior::kEveryPatch);
  CellTables expected = single_run(data, 0.15, 0.4, 0.45, 250.0, 0.3f, prior, true);
  const std::vector<CellTables> others{single_run(data, 0.3, 0.8, 0.7, 900.0, 0.8f, prior, true),
                                       single_run(data, 0.15, 0.4, 0.45, 250.0, 0.6f, prior, true)};
  // These pointers lead into expected, so the loops below add to that object and divide it in
  // place.
  std::vector<DoubleMatrix*> sum = table_parts(expected, true);
  for (CellTables other : others) {
    const std::vector<DoubleMatrix*> add = table_parts(other, true);
    for (std::size_t part = 0; part < sum.size(); ++part)
      for (std::size_t k = 0; k < sum[part]->rows() * sum[part]->columns(); ++k)
        sum[part]->data()[k] += add[part]->data()[k];
  }
  for (DoubleMatrix* part : sum)
    for (std::size_t k = 0; k < part->rows() * part->columns(); ++k) part->data()[k] /= 3.0;
  expect_near(average_of(data, draws, prior, true), expected, 1e-12);

  // The prior's form matters here: with only the unsurveyed patches weighed the tables differ.
  CellTables unsurveyed = average_of(data, draws, FirstYearPrior::kUnsurveyedPatches, true);
  // Year 0 surveys patch 2 once without a detection. With f = 0.45 and no prior weight on it, its
  // occupancy is 0.55 / 1.55 = 0.355; weighed by p = 0.3 it is 0.165 / 0.865 = 0.191. One such gap
  // above 1e-3 is enough for the test.
  const DoubleMatrix& a = unsurveyed.filtered.patchOccupancy;
  const DoubleMatrix& b = expected.filtered.patchOccupancy;
  double largest = 0.0;
  for (std::size_t k = 0; k < a.rows() * a.columns(); ++k)
    largest = std::max(largest, std::fabs(a.data()[k] - b.data()[k]));
  EXPECT_GT(largest, 1e-3);
}

TEST(DrawTables, ThinningTakesDrawsEvenlyThroughTheFile) {
  std::vector<PosteriorDraw> draws;
  for (unsigned k = 0; k < 10; ++k) draws.push_back(PosteriorDraw{1, k + 1, 0, 0, 0, 1, 0, 0});
  auto numbers = [](const std::vector<PosteriorDraw>& taken) {
    std::vector<unsigned> n;
    for (const PosteriorDraw& d : taken) n.push_back(d.draw);
    return n;
  };
  // Four of ten lie 2.5 apart: positions 0, 2.5, 5 and 7.5 rounded down are 0, 2, 5 and 7, which
  // hold draws 1, 3, 6 and 8.
  EXPECT_EQ(numbers(thinned_draws(draws, 4)), (std::vector<unsigned>{1, 3, 6, 8}));
  EXPECT_EQ(numbers(thinned_draws(draws, 1)), (std::vector<unsigned>{1}));
  EXPECT_EQ(thinned_draws(draws, 10).size(), 10u);
  EXPECT_EQ(thinned_draws(draws, 100).size(), 10u);
}

TEST(DrawTables, ADrawWithoutDefinedTablesIsNamed) {
  // Seen, then missed with f = 1 and e = 0: no state explains year 1.
  const SurveyData data = make_data({{1, 0}, {0, 0}}, {{1, 1}, {1, 1}});
  const Landscape line = Landscape::on_line(2, 100.0);
  DrawTables tables(data, line, FirstYearPrior::kUnsurveyedPatches);
  PosteriorDraw draw = draw_of(0.0, 0.5, 1.0, 400.0, 0.5);
  // Numbers other than draw_of's 1 and 1 show that the message takes them from the draw.
  draw.chain = 3;
  draw.draw = 12;
  try {
    tables.tables(draw, false, "draws.csv");
    FAIL() << "the draw was taken";
  } catch (const InputError& error) {
    EXPECT_EQ(std::string(error.what()),
              "draws.csv: chain 3, draw 12 (e=0, c=0.5, f=1, m=400, p=0.5): under it no occupancy "
              "state explains the observations of year 1 (numbered from 0): was it fitted to "
              "these files?");
  }
}

}  // namespace
}  // namespace velquorn

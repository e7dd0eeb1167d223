/*
 * Checks the imputation's tables against sums over every hidden occupancy path, first for single
 * values of e and c, then averaged over a grid posterior. A reference model is turned into the
 * kernels' inputs, which go to cell_tables directly or to posterior_row one grid row at a time;
 * average_tables then joins the rows into a mean. Small posteriors with chosen mass, some cells
 * having none, also show that a cell without defined tables stops a row only when it carries mass.
 */
#include "imputation_run.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "dispersal.hpp"
#include "errors.hpp"
#include "occupancy_reference.hpp"
#include "state_space.hpp"

namespace velquorn {
namespace {

using namespace occupancy_reference;

// What the kernels take, built from a reference model.
struct Inputs {
  explicit Inputs(const Model& m)
      : data(make_data(m.detections, m.surveys)),
        firstYearWeight(first_year_weights_by_id(data, m.p, FirstYearPrior::kUnsurveyedPatches)),
        pressures(build_dispersal_matrix(data.patchCount, m.alpha, m.spacing), data.patchCount),
        model{data, firstYearWeight, pressures, m.f} {}

  // The fields are built in this order whatever the initialiser list says: firstYearWeight and
  // pressures read data, and model takes all three, so model has to stay last.
  SurveyData data;
  std::vector<float> firstYearWeight;
  PressureTable pressures;
  // Takes f but not e and c, which are passed to cell_tables at each call, so one Inputs serves a
  // whole grid of e and c.
  CellModel model;
};

class Cell : public ::testing::TestWithParam<Model> {};

TEST_P(Cell, TablesAreTheSumsOverHiddenPathsFilteredAndSmoothed) {
  const Model& m = GetParam();
  const Reference reference(m);
  const Inputs in(m);
  const CellTables alone = cell_tables(in.model, m.e, m.c, false);
  // The filtered tables are checked in this result too, since asking for smoothing must leave them
  // as they were.
  const CellTables both = cell_tables(in.model, m.e, m.c, true);
  const std::vector<std::vector<double>> smoothed = reference.smoothed_by_paths();
  for (int t = 0; t < static_cast<int>(m.detections.size()); ++t) {
    reference.expect_year(alone.filtered, t, reference.by_paths(t), 1e-12);
    reference.expect_year(both.filtered, t, reference.by_paths(t), 1e-12);
    reference.expect_year(both.smoothed, t, smoothed[t], 1e-12);
  }
}

INSTANTIATE_TEST_SUITE_P(ImputationRun, Cell, ::testing::ValuesIn(kSmallModels),
                         [](const auto& cell) { return cell.param.name; });

// A posterior from a table of log-likelihoods (-inf: no mass) over the grid of e from 0.1 in
// steps of eStep and c from cLow to cHigh.
GridPosterior small_posterior(const std::vector<std::vector<double>>& logLikelihood, double eStep,
                              double cLow, double cHigh) {
  const unsigned rows = static_cast<unsigned>(logLikelihood.size());
  const unsigned columns = static_cast<unsigned>(logLikelihood[0].size());
  ParameterGrid grid;
  grid.step = eStep;
  grid.rowCount = rows;
  grid.columnCount = columns;
  for (unsigned i = 0; i < rows; ++i) grid.eValues.push_back(0.1 + eStep * i);
  // Needs two columns or more, as the division is by columns - 1. Three columns from 0.2 to 0.6
  // give 0.2, 0.4 and 0.6.
  for (unsigned j = 0; j < columns; ++j)
    grid.cValues.push_back(cLow + (cHigh - cLow) * j / (columns - 1));
  DoubleMatrix table(rows, columns);
  // Each value is raised by 7 and the same 7 goes to compute_posterior. The largest log-likelihood
  // in each of these tests is 0, so 7 is also the table's maximum; -inf stays -inf.
  for (unsigned i = 0; i < rows; ++i)
    for (unsigned j = 0; j < columns; ++j) table[i][j] = logLikelihood[i][j] + 7.0;
  return compute_posterior(grid, table, 7.0, "table.txt");
}

// The grid step is left out, as a constant factor cancels in a weighted mean; three points weigh
// 0.5, 1 and 0.5.
double trapezoid(unsigned k, unsigned n) { return k == 0 || k + 1 == n ? 0.5 : 1.0; }

TEST(ImputationRun, PosteriorAverageIsTheMassWeightedMeanOfTheCellsOverHiddenPaths) {
  const double kMinusInf = -std::numeric_limits<double>::infinity();
  const std::vector<std::vector<double>> logLikelihood = {
      {-3.0, -1.5, kMinusInf}, {-0.5, 0.0, -2.0}, {-4.0, -1.0, -0.25}};
  const GridPosterior posterior = small_posterior(logLikelihood, 0.1, 0.2, 0.6);
  const Model& base = kSmallModels[0];
  const Inputs in(base);
  const unsigned Y = in.data.yearCount, N = in.data.patchCount;
  const int S = 1 << N;

  // Every row by itself, as each process computes its own.
  DoubleMatrix sums(3, cell_value_count(Y, N, true), 0.0);
  for (unsigned i = 0; i < 3; ++i)
    posterior_row(in.model, posterior, "table.txt", i, true, sums[i]);
  const CellTables average = average_tables(sums, posterior, Y, N, true);

  // The same mean formed from the sums over hidden paths of each cell, its weights the axes'
  // trapezoid weights times the likelihood.
  double total = 0.0;
  std::vector<std::vector<double>> mean[2] = {
      std::vector<std::vector<double>>(Y, std::vector<double>(S, 0.0)),
      std::vector<std::vector<double>>(Y, std::vector<double>(S, 0.0))};
  for (unsigned i = 0; i < 3; ++i)
    for (unsigned j = 0; j < 3; ++j) {
      const double w = trapezoid(i, 3) * trapezoid(j, 3) * std::exp(logLikelihood[i][j]);
      if (w == 0.0) continue;
      total += w;
      // Reference keeps a reference to its model, so m has to outlive it. Only e and c change; f,
      // p and alpha stay those that the kernels' inputs were built from.
      Model m = base;
      m.e = posterior.grid.eValues[i];
      m.c = posterior.grid.cValues[j];
      const Reference reference(m);
      const std::vector<std::vector<double>> allYears = reference.smoothed_by_paths();
      for (unsigned t = 0; t < Y; ++t) {
        // Each cell's state probabilities, normalised before they are weighted.
        const std::vector<double> byPaths = reference.by_paths(static_cast<int>(t));
        // These totals depend on the cell's own e and c, so without dividing by them the cells
        // would be weighted by that likelihood as well as by w.
        double forward = 0.0, backward = 0.0;
        for (int s = 0; s < S; ++s) forward += byPaths[s], backward += allYears[t][s];
        for (int s = 0; s < S; ++s) {
          mean[0][t][s] += w * byPaths[s] / forward;
          mean[1][t][s] += w * allYears[t][s] / backward;
        }
      }
    }
  // expect_year uses the patch and state counts of this object, not its parameters, and divides by
  // the sum of the weights it is given, so mean need not be divided by total first.
  const Reference reference(base);
  for (unsigned t = 0; t < Y; ++t) {
    reference.expect_year(average.filtered, static_cast<int>(t), mean[0][t], 1e-12);
    reference.expect_year(average.smoothed, static_cast<int>(t), mean[1][t], 1e-12);
  }
  EXPECT_GT(total, 0.0);
}

TEST(ImputationRun, APosteriorRowRefusesACellOfPositiveMassWithoutDefinedTables) {
  // Patch 0 seen in year 0, patch 1 surveyed and certainly empty (f = 1); patch 1 seen in year 1:
  // only a colonisation explains it, which c = 0 rules out.
  const Model m{"", {{1, 0}, {1, 1}}, {{1, 1}, {1, 1}}, 0.0, 0.0, 1.0, 0.5f};
  // The e and c that the kernels see come from the grids below, not from m: row 1 is e = 0.2, with
  // c = 0 and c = 0.5.
  const Inputs in(m);
  const double kMinusInf = -std::numeric_limits<double>::infinity();
  const std::size_t count = cell_value_count(2, 2, false);

  // Without mass at c = 0 the row is the sum of its other cells.
  const GridPosterior without =
      small_posterior({{kMinusInf, 0.0}, {kMinusInf, 0.0}}, 0.1, 0.0, 0.5);
  std::vector<double> row(count, 0.0);
  EXPECT_NO_THROW(posterior_row(in.model, without, "table.txt", 1, false, row.data()));
  CellTables cell = cell_tables(in.model, 0.2, 0.5, false);
  const double mass = without.eWeights[1] * without.cWeights[1] * without.density[1][1];
  // k runs on across the parts, as the row holds them end to end in the order of table_parts.
  std::size_t k = 0;
  for (const DoubleMatrix* part : table_parts(cell, false))
    for (std::size_t v = 0; v < part->rows() * part->columns(); ++v, ++k)
      EXPECT_DOUBLE_EQ(row[k], mass * part->data()[v]) << "value " << k;
  EXPECT_EQ(k, count);

  // With it, the cell is named.
  const GridPosterior with = small_posterior({{0.0, 0.0}, {0.0, 0.0}}, 0.1, 0.0, 0.5);
  std::vector<double> values(count, 0.0);
  try {
    posterior_row(in.model, with, "table.txt", 1, false, values.data());
    ADD_FAILURE() << "no error";
  } catch (const InputError& error) {
    EXPECT_STREQ(error.what(),
                 "table.txt: gives weight to e=0.2, c=0, under which no occupancy state explains "
                 "the observations of year 1 (numbered from 0): was it written by VELQUORN_MPI "
                 "from these files with these -p -m -d -f?");
  }
}

}  // namespace
}  // namespace velquorn

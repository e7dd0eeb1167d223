// The numbers the plots draw: the highest-posterior level, the shaded interval, the risk interval;
// the panels and data of the draws plots.
#include "plot_figures.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numeric>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "parameter_grid.hpp"
#include "posterior_summary.hpp"
#include "test_support.hpp"

namespace velquorn {
namespace {

// The level found the slow way: for every density value of the grid as a candidate, the mass of
// the cells at or above it, each cell weighing its trapezoid area; the highest candidate whose
// set holds the share.
double level_by_trying_every_value(const GridPosterior& p, double share) {
  const std::vector<double>& e = p.grid.eValues;
  const std::vector<double>& c = p.grid.cValues;
  auto area = [](const std::vector<double>& x, std::size_t k) {
    const double left = k > 0 ? x[k] - x[k - 1] : 0.0,
                 right = k + 1 < x.size() ? x[k + 1] - x[k] : 0.0;
    return (left + right) / 2;
  };
  std::set<double> candidates;
  double total = 0.0;
  for (std::size_t i = 0; i < e.size(); ++i)
    for (std::size_t j = 0; j < c.size(); ++j) {
      candidates.insert(p.density[i][j]);
      total += area(e, i) * area(c, j) * p.density[i][j];
    }
  double best = 0.0;
  for (double candidate : candidates) {
    double mass = 0.0;
    for (std::size_t i = 0; i < e.size(); ++i)
      for (std::size_t j = 0; j < c.size(); ++j)
        if (p.density[i][j] >= candidate) mass += area(e, i) * area(c, j) * p.density[i][j];
    if (mass >= share * total) best = std::max(best, candidate);
  }
  return best;
}

TEST(PlotFigures, HighestPosteriorLevelHoldsTheShareOnAnUnevenGrid) {
  // Step 0.3 up to 1: the last interval of each axis is 0.4 long, so the cells weigh unevenly.
  const ParameterGrid grid = build_parameter_grid({0.3, 0.0, 1.0, 0.0, 1.0});
  DoubleMatrix table(grid.rowCount, grid.columnCount);
  for (unsigned i = 0; i < grid.rowCount; ++i)
    for (unsigned j = 0; j < grid.columnCount; ++j) {
      const double e = grid.eValues[i], c = grid.cValues[j];
      table[i][j] = -8 * (e - 0.4) * (e - 0.4) - 3 * (c - 0.7) * (c - 0.7) + e * c;
    }
  const GridPosterior p = compute_posterior(grid, table, 0.0, "t.txt");
  for (double share : {0.5, 0.8, 0.95, 1.0})
    EXPECT_EQ(highest_posterior_level(p, share), level_by_trying_every_value(p, share)) << share;
}

GridPosterior peaked_posterior() {
  // Step 0.05: a peak at e = 0.3, c = 0.6, well inside the window.
  const ParameterGrid grid = build_parameter_grid({0.05, 0.0, 1.0, 0.0, 1.0});
  DoubleMatrix table(grid.rowCount, grid.columnCount);
  for (unsigned i = 0; i < grid.rowCount; ++i)
    for (unsigned j = 0; j < grid.columnCount; ++j) {
      const double e = grid.eValues[i] - 0.3, c = grid.cValues[j] - 0.6;
      table[i][j] = -(e * e) / 0.005 - (c * c) / 0.01;
    }
  return compute_posterior(grid, table, 0.0, "t.txt");
}

TEST(PlotFigures, ZoomHoldsTheRegionAndOneNodeMore) {
  const GridPosterior p = peaked_posterior();
  const double level = highest_posterior_level(p, 0.999);
  const GridWindow w = zoom_window(p, 0.999, std::nullopt);
  // Every cell of the region lies inside, and the region reaches the nodes next to each side.
  double inside = 0.0, total = 0.0;
  bool reaches[4] = {false, false, false, false};
  for (std::size_t i = 0; i < p.density.rows(); ++i)
    for (std::size_t j = 0; j < p.density.columns(); ++j) {
      const double mass = p.eWeights[i] * p.cWeights[j] * p.density[i][j];
      total += mass;
      const bool in = i >= w.firstRow && i <= w.lastRow && j >= w.firstColumn && j <= w.lastColumn;
      if (in) inside += mass;
      if (p.density[i][j] < level) continue;
      EXPECT_TRUE(in) << i << " " << j;
      reaches[0] |= i == w.firstRow + 1;
      reaches[1] |= i + 1 == w.lastRow;
      reaches[2] |= j == w.firstColumn + 1;
      reaches[3] |= j + 1 == w.lastColumn;
    }
  EXPECT_TRUE(reaches[0] && reaches[1] && reaches[2] && reaches[3]);
  EXPECT_GE(inside, 0.999 * total);
  EXPECT_GT(w.firstRow, 0u);
  EXPECT_LT(w.lastColumn, p.density.columns() - 1);

  // A true value off the peak widens the window to the node beyond it, and one more.
  const GridWindow withTruth = zoom_window(p, 0.999, std::make_pair(0.92, 0.6));
  EXPECT_EQ(withTruth.lastRow, 20u);  // 0.92 lies below the node 0.95 (row 19)
  EXPECT_EQ(withTruth.firstRow, w.firstRow);
  EXPECT_EQ(withTruth.firstColumn, w.firstColumn);
  // Off the grid it is not drawn and does not widen anything.
  const GridWindow offGrid = zoom_window(p, 0.999, std::make_pair(0.3, 1.5));
  EXPECT_EQ(offGrid.lastColumn, w.lastColumn);
}

TEST(PlotFigures, BorderSidesLeaveTheParametersOwnBounds) {
  using Sides = std::vector<std::string>;
  auto sides = [](double eLow, double eHigh, double cHigh, double eBest, double cBest) {
    const ParameterGrid grid = build_parameter_grid({0.25, eLow, eHigh, 0.0, cHigh});
    DoubleMatrix table(grid.rowCount, grid.columnCount);
    for (unsigned i = 0; i < grid.rowCount; ++i)
      for (unsigned j = 0; j < grid.columnCount; ++j)
        table[i][j] = -std::fabs(grid.eValues[i] - eBest) - std::fabs(grid.cValues[j] - cBest);
    return posterior_border_sides(compute_posterior(grid, table, 0.0, "t.txt"));
  };
  EXPECT_EQ(sides(0, 1, 1, 0.5, 0.5), Sides{});
  EXPECT_EQ(sides(0, 1, 1, 0, 0), Sides{});  // e = 0 and c = 0 are answers
  EXPECT_EQ(sides(0, 1, 1, 1, 0.5), Sides{});
  EXPECT_EQ(sides(0, 1, 1, 0.5, 1), Sides{"largest c"});
  EXPECT_EQ(sides(0.25, 0.75, 1, 0.1, 0.5), Sides{"smallest e"});
  EXPECT_EQ(sides(0.25, 0.75, 0.5, 0.9, 0.9), (Sides{"largest e", "largest c"}));
}

TEST(PlotFigures, IntervalOutlineInterpolatesItsEnds) {
  const std::vector<double> nodes{0, 1, 2, 4}, density{0, 2, 0, 1};
  using Points = std::vector<std::pair<double, double>>;
  EXPECT_EQ(interval_outline(nodes, density, 0.5, 1.5), (Points{{0.5, 1}, {1, 2}, {1.5, 1}}));
  EXPECT_EQ(interval_outline(nodes, density, 0, 3), (Points{{0, 0}, {1, 2}, {2, 0}, {3, 0.5}}));
  EXPECT_EQ(interval_outline(nodes, density, 1, 4), (Points{{1, 2}, {2, 0}, {4, 1}}));
}

TEST(PlotFigures, WilsonIntervalMatchesPublishedValues) {
  // 5 of 10: (0.2366, 0.7634); 0 of 10: (0, 0.2775); 10 of 10: (0.7225, 1).
  const ShareInterval half = wilson_interval(5, 10), none = wilson_interval(0, 10),
                      all = wilson_interval(10, 10);
  EXPECT_DOUBLE_EQ(half.share, 0.5);
  EXPECT_NEAR(half.low, 0.2366, 5e-5);
  EXPECT_NEAR(half.high, 0.7634, 5e-5);
  EXPECT_NEAR(none.low, 0.0, 1e-12);
  EXPECT_NEAR(none.high, 0.2775, 5e-5);
  EXPECT_NEAR(all.low, 0.7225, 5e-5);
  EXPECT_NEAR(all.high, 1.0, 1e-12);
}

// Two chains of five draws, m fixed; the second chain comes first in the file.
PosteriorDraws two_chains() {
  const double rows[][8] = {
      {2, 1, 0.40, 0.20, 0.50, 400, 0.45, -125.5},  {2, 2, 0.38, 0.19, 0.52, 400, 0.48, -124},
      {2, 3, 0.36, 0.17, 0.57, 400, 0.51, -122.5},  {2, 4, 0.34, 0.16, 0.59, 400, 0.49, -121.5},
      {2, 5, 0.32, 0.14, 0.62, 400, 0.53, -120.25}, {1, 1, 0.31, 0.12, 0.61, 400, 0.50, -120.5},
      {1, 2, 0.33, 0.15, 0.58, 400, 0.52, -119.25}, {1, 3, 0.29, 0.11, 0.64, 400, 0.47, -121},
      {1, 4, 0.35, 0.18, 0.55, 400, 0.55, -118.75}, {1, 5, 0.30, 0.13, 0.60, 400, 0.50, -120},
  };
  PosteriorDraws draws;
  draws.landscape = "-d 100";
  for (const auto& r : rows)
    draws.draws.push_back({static_cast<unsigned>(r[0]), static_cast<unsigned>(r[1]), r[2], r[3],
                           r[4], r[5], r[6], r[7]});
  return draws;
}

// The lines of a data file as numbers, the blocks that blank lines part counted by `blocks`.
std::vector<std::vector<double>> data_rows(const std::string& text, std::size_t* blocks = nullptr) {
  std::vector<std::vector<double>> rows;
  std::size_t parts = 1;
  bool blank = false;
  for (const std::string& line : testing::lines_of(text)) {
    if (line.empty()) {
      blank = true;
      continue;
    }
    if (blank && !rows.empty()) ++parts;
    blank = false;
    std::istringstream in(line);
    std::vector<double> row;
    for (double value; in >> value;) row.push_back(value);
    rows.push_back(row);
  }
  if (blocks != nullptr) *blocks = parts;
  return rows;
}

// The script's lines that start with `word`, a plot's continuation lines joined to it.
std::vector<std::string> commands(const std::string& script, const std::string& word) {
  std::vector<std::string> found;
  std::string joined;
  for (const std::string& line : testing::lines_of(script)) {
    joined += line;
    if (!joined.empty() && joined.back() == '\\') {
      joined.pop_back();
      continue;
    }
    if (joined.rfind(word, 0) == 0) found.push_back(joined);
    joined.clear();
  }
  return found;
}

TEST(DrawsPlots, OnlyTheParametersThatVaryAreShown) {
  const DrawColumns columns = draw_columns(two_chains());
  std::vector<std::string> names;
  for (const DrawColumn& column : columns.varying) names.push_back(column.name);
  EXPECT_EQ(names, (std::vector<std::string>{"e", "c", "f", "p"}));
  EXPECT_EQ(columns.varying[0].values[5], 0.31);  // in the file's order
  EXPECT_EQ(fixed_parameters_text(columns), "m = 400");
  PosteriorDraws more = two_chains();
  for (PosteriorDraw& d : more.draws) d.f = 0.1 + 0.2;
  EXPECT_EQ(fixed_parameters_text(draw_columns(more)), "f = 0.3 and m = 400");
}

// A free m sampled uniform in its logarithm is drawn on that scale, where its prior is flat.
TEST(DrawsPlots, ALogUniformMIsShownAsItsLogarithm) {
  PosteriorDraws draws = two_chains();
  for (std::size_t k = 0; k < draws.draws.size(); ++k) draws.draws[k].m = k % 2 ? 100.0 : 1000.0;
  const auto m_column = [](const DrawColumns& columns) {
    for (const DrawColumn& column : columns.varying)
      if (column.name == "m") return column;
    return DrawColumn{};
  };
  EXPECT_EQ(m_column(draw_columns(draws)).values[1], 100.0);
  draws.logUniformM = true;
  const DrawColumn m = m_column(draw_columns(draws));
  EXPECT_EQ(m.label, "log10 of dispersal distance m");
  EXPECT_EQ(m.values[0], 3.0);
  EXPECT_EQ(m.values[1], 2.0);
}

TEST(DrawsPlots, TraceHasAPanelPerVaryingParameterAndTheChainsInOrder) {
  testing::ScratchDir dir;
  const PlotFolder folder(dir.path());
  const PosteriorDraws draws = two_chains();
  const std::string script = trace_figure(folder, draws, draw_columns(draws));

  std::vector<std::string> labels;
  for (const std::string& line : commands(script, "set ylabel ")) labels.push_back(line.substr(11));
  EXPECT_EQ(labels,
            (std::vector<std::string>{"\"extinction e\"", "\"colonisation c\"", "\"detection f\"",
                                      "\"first-year occupancy p\"", "\"log-likelihood\""}));
  const std::vector<std::string> plots = commands(script, "plot ");
  ASSERT_EQ(plots.size(), 5u);
  for (std::size_t panel = 0; panel < plots.size(); ++panel) {
    const std::string column = "using 1:" + std::to_string(panel + 2) + " ";
    for (const char* chain : {"'trace.dat' index 0 ", "'trace.dat' index 1 "})
      EXPECT_NE(plots[panel].find(chain + column), std::string::npos) << plots[panel];
    EXPECT_NE(plots[panel].find("title \"chain 1\""), std::string::npos);
    EXPECT_NE(plots[panel].find("title \"chain 2\""), std::string::npos);
  }
  EXPECT_NE(script.find("Traces of 2 chains over their draws\\nm = 400 fixed"), std::string::npos);
  EXPECT_NE(script.find("set xrange [1:5]"), std::string::npos);
  EXPECT_EQ(commands(script, "set xlabel ").size(), 1u);  // under the last panel only

  // Chain 1 first, then chain 2, each in its draws' order: draw, e, c, f, p, log-likelihood.
  std::size_t blocks = 0;
  const auto rows = data_rows(testing::read_file(folder.file("trace.dat")), &blocks);
  EXPECT_EQ(blocks, 2u);
  // Two blank lines apart, as gnuplot's index counts blocks.
  EXPECT_NE(testing::read_file(folder.file("trace.dat")).find("\n\n\n1 "), std::string::npos);
  ASSERT_EQ(rows.size(), 10u);
  EXPECT_EQ(rows[0], (std::vector<double>{1, 0.31, 0.12, 0.61, 0.50, -120.5}));
  EXPECT_EQ(rows[4], (std::vector<double>{5, 0.30, 0.13, 0.60, 0.50, -120}));
  EXPECT_EQ(rows[5], (std::vector<double>{1, 0.40, 0.20, 0.50, 0.45, -125.5}));
  EXPECT_EQ(rows[9], (std::vector<double>{5, 0.32, 0.14, 0.62, 0.53, -120.25}));
  EXPECT_EQ(script.find("evenly spaced"), std::string::npos);

  // A long chain is thinned evenly, every chain on its own: draws 1 and 3 of each.
  testing::ScratchDir thinDir;
  const PlotFolder thin(thinDir.path());
  EXPECT_NE(trace_figure(thin, draws, draw_columns(draws), 2)
                .find("(at most 2 of each chain's draws, evenly spaced)"),
            std::string::npos);
  std::vector<double> kept;
  for (const auto& row : data_rows(testing::read_file(thin.file("trace.dat")), &blocks))
    kept.push_back(row[0]);
  EXPECT_EQ(blocks, 2u);
  EXPECT_EQ(kept, (std::vector<double>{1, 3, 1, 3}));
}

TEST(DrawsPlots, PairsHaveDensitiesOnTheDiagonalAndEveryPairBelowIt) {
  testing::ScratchDir dir;
  const PlotFolder folder(dir.path());
  const DrawColumns columns = draw_columns(two_chains());
  const std::string script = pairs_figure(folder, columns);

  // Row by row from the top, the columns left to right up to the diagonal.
  const std::vector<std::string> expected{"'density_e.dat' using 1:2:3 with boxes",
                                          "'scatter.dat' using 1:2 ",
                                          "'density_c.dat' using 1:2:3 with boxes",
                                          "'scatter.dat' using 1:3 ",
                                          "'scatter.dat' using 2:3 ",
                                          "'density_f.dat' using 1:2:3 with boxes",
                                          "'scatter.dat' using 1:4 ",
                                          "'scatter.dat' using 2:4 ",
                                          "'scatter.dat' using 3:4 ",
                                          "'density_p.dat' using 1:2:3 with boxes"};
  const std::vector<std::string> plots = commands(script, "plot ");
  ASSERT_EQ(plots.size(), expected.size());
  for (std::size_t k = 0; k < plots.size(); ++k)
    EXPECT_EQ(plots[k].rfind("plot " + expected[k], 0), 0u) << plots[k];
  EXPECT_EQ(commands(script, "set xlabel ").size(), 4u);  // the bottom row
  EXPECT_EQ(commands(script, "set ylabel ").size(), 3u);  // the left column below the diagonal
  EXPECT_NE(script.find("10 draws, 10 in each scatter; m = 400 fixed"), std::string::npos);

  // Every draw in the scatter, in the file's order; each density integrates to 1 over its bins.
  const auto scatter = data_rows(testing::read_file(folder.file("scatter.dat")));
  ASSERT_EQ(scatter.size(), 10u);
  EXPECT_EQ(scatter[0], (std::vector<double>{0.40, 0.20, 0.50, 0.45}));
  EXPECT_EQ(scatter[9], (std::vector<double>{0.30, 0.13, 0.60, 0.50}));
  for (const char* name : {"e", "c", "f", "p"}) {
    const auto bars =
        data_rows(testing::read_file(folder.file(std::string("density_") + name + ".dat")));
    ASSERT_EQ(bars.size(), 10u) << name;
    double mass = 0.0;
    for (const auto& bar : bars) mass += bar[1] * bar[2];
    EXPECT_NEAR(mass, 1.0, 1e-12) << name;
  }
  EXPECT_FALSE(testing::file_exists(folder.file("density_m.dat")));

  // Thinned evenly: 4 of the 10 draws, from the first.
  testing::ScratchDir thinDir;
  const PlotFolder thin(thinDir.path());
  EXPECT_NE(pairs_figure(thin, columns, 4).find("10 draws, 4 in each scatter"), std::string::npos);
  const auto kept = data_rows(testing::read_file(thin.file("scatter.dat")));
  const std::size_t picked[] = {0, 2, 5, 7};
  ASSERT_EQ(kept.size(), 4u);
  for (std::size_t k = 0; k < 4; ++k)
    EXPECT_EQ(kept[k][0], columns.varying[0].values[picked[k]]) << k;
}

TEST(DrawsPlots, ThinningAndHistogramsCountEveryValueOnce) {
  using Indices = std::vector<std::size_t>;
  EXPECT_EQ(even_thinning(3, 5), (Indices{0, 1, 2}));
  EXPECT_EQ(even_thinning(10, 4), (Indices{0, 2, 5, 7}));
  const Indices many = even_thinning(1000003, 3000);
  ASSERT_EQ(many.size(), 3000u);
  EXPECT_TRUE(std::adjacent_find(many.begin(), many.end(), std::greater_equal<std::size_t>()) ==
              many.end());
  EXPECT_GE(many.back(), 1000003u - 1000003u / 3000 - 1);  // within the last step

  // Width 1 from 0: [0, 1), [1, 2), [2, 3), [3, 4], the largest value in the last bin.
  const DensityHistogram h = density_histogram({4, 1, 0, 2, 3, 1}, 4);
  EXPECT_EQ(h.low, 0.0);
  EXPECT_EQ(h.width, 1.0);
  EXPECT_EQ(h.density, (std::vector<double>{1.0 / 6, 2.0 / 6, 1.0 / 6, 2.0 / 6}));
  EXPECT_EQ(histogram_bins(10), 10u);
  EXPECT_EQ(histogram_bins(8000), 40u);
  EXPECT_EQ(histogram_bins(10000000), 50u);
}

}  // namespace
}  // namespace velquorn

// End-to-end runs of VELQUORNA_MPI under mpirun, checked against a likelihood summed over every
// path of kept states written straight from the model.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <ostream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "test_support.hpp"

namespace velquorn::testing {
namespace {

using Counts = std::vector<std::vector<int>>;
using Table = std::vector<std::vector<double>>;

const double kLn10 = std::log(10.0);

std::string counts_text(const Counts& counts) {
  std::string text;
  for (const auto& year : counts) {
    for (std::size_t k = 0; k < year.size(); ++k)
      text += std::to_string(year[k]) + (k + 1 < year.size() ? "\t" : "\n");
  }
  return text;
}

// A row of posterior.txt ends in a tab, and std::getline gives no empty field after it, so 101
// numbers make 101 entries. std::strtod reads "-inf" as minus infinity, which stream extraction
// into a double would reject.
Table read_table(const std::string& path) {
  Table table;
  for (const std::string& line : lines_of(read_file(path))) {
    std::vector<double> row;
    std::istringstream fields(line);
    std::string field;
    while (std::getline(fields, field, '\t')) row.push_back(std::strtod(field.c_str(), nullptr));
    table.push_back(row);
  }
  return table;
}

// Holds one scratch folder for the length of a test. The constructor writes both inputs before a
// run, and runs share the folder, so a second run overwrites the posterior.txt of the first.
struct Fixture {
  ScratchDir dir;
  Fixture(const Counts& detections, const Counts& surveys) {
    write_file(dir.file("input.txt"), counts_text(detections));
    write_file(dir.file("J.txt"), counts_text(surveys));
  }
  RunResult run(int processes, const std::vector<std::string>& args, bool perRank = false) {
    return run_mpi(processes, "VELQUORNA_MPI", args, dir.path(), perRank);
  }
  RunResult run_other(const std::string& program, const std::vector<std::string>& args) {
    return run_mpi(1, program, args, dir.path());
  }
};

// Three patches, three years. With -f 0.6 the summed yearly detection likelihoods of the states
// are, by id: 0, 0.24, 0, 0.2976, 0, 0.1248, 0, 0.06144; so -t 0.05 keeps 1, 3, 5 and 7.
const Counts kDetections = {{1, 0, 2}, {0, 0, 1}, {0, 1, 1}};
// The middle patch has no survey in the second year, so there it gives the factor 1 whether it is
// occupied or empty.
const Counts kSurveys = {{2, 2, 2}, {2, 0, 2}, {2, 2, 2}};

// ---- the independent likelihood -------------------------------------------------------------

struct Model {
  Counts detections, surveys;
  double f;  // detection probability of one survey
  float p;   // first-year prior of every patch
  double meanDistance = 400.0, spacing = 100.0;
};

// Patch 0 is the highest bit: with three patches, id 1 is {0, 0, 1} and id 4 is {1, 0, 0}. The
// order of ids decides which states a limit keeps.
std::vector<int> vector_of(unsigned id, unsigned n) {
  std::vector<int> x(n);
  for (unsigned k = 0; k < n; ++k) x[k] = static_cast<int>((id >> (n - 1 - k)) & 1u);
  return x;
}

double year_probability(const Model& m, std::size_t t, const std::vector<int>& x) {
  double probability = 1.0;
  for (std::size_t k = 0; k < x.size(); ++k) {
    int y = m.detections[t][k], J = m.surveys[t][k];
    if (x[k] == 1)
      probability *= std::pow(m.f, y) * std::pow(1.0 - m.f, J - y);
    else if (y > 0)
      probability = 0.0;
  }
  return probability;
}

// Extinctions take `from` to `to`: every occupied patch dies out with probability e.
double extinction_step(const std::vector<int>& from, const std::vector<int>& to, double e) {
  double probability = 1.0;
  for (std::size_t k = 0; k < from.size(); ++k) {
    // Extinction cannot fill an empty patch. From {1, 0, 1} to {0, 0, 1} at e = 0.25 the result is
    // 0.25 x 0.75 = 0.1875.
    if (from[k] == 0 && to[k] == 1) return 0.0;
    if (from[k] == 1) probability *= to[k] == 1 ? 1.0 - e : e;
  }
  return probability;
}

// Colonisations take `from` to `to`, driven by the patches occupied in `from`.
double colonisation_step(const Model& m, const std::vector<int>& from, const std::vector<int>& to,
                         double c) {
  double probability = 1.0;
  const int n = static_cast<int>(from.size());
  for (int k = 0; k < n; ++k) {
    if (from[k] == 1) {
      if (to[k] == 0) return 0.0;
      continue;
    }
    double pressure = 0.0;
    // At a spacing of 100 and a mean distance of 400, a neighbour adds exp(-0.25) = 0.779 and a
    // patch two places away exp(-0.5) = 0.607.
    for (int l = 0; l < n; ++l)
      if (l != k && from[l] == 1)
        pressure += std::exp(-std::abs(k - l) * m.spacing / m.meanDistance);
    // Between two occupied neighbours the pressure is about 1.558, so at c = 1 the chance is
    // capped at 1 and staying empty gets probability 0.
    double g = std::min(1.0, c * pressure);
    probability *= to[k] == 1 ? g : 1.0 - g;
  }
  return probability;
}

// The probability of the data summed over every path that stays within `kept`, the state after
// each year's extinctions included.
double restricted_likelihood(const Model& m, const std::vector<std::vector<int>>& kept, double e,
                             double c) {
  const std::size_t years = m.detections.size();
  // Gives the probability of the data from year t to the end, given state x in year t. It is a
  // std::function because the lambda calls itself by name.
  std::function<double(std::size_t, const std::vector<int>&)> rest =
      [&](std::size_t t, const std::vector<int>& x) -> double {
    double here = year_probability(m, t, x);
    // The last year has no step after it. A state that the data rule out stops here too, which
    // cuts off all the paths beyond it.
    if (here == 0.0 || t + 1 == years) return here;
    double onward = 0.0;
    // The state between the two steps must be kept as well. With 1, 3, 5 and 7 kept, going from 5
    // (101) to 3 (011) can pass only through 1 (001), since the other way, 0, is not kept.
    for (const auto& between : kept) {
      double dying = extinction_step(x, between, e);
      if (dying == 0.0) continue;
      for (const auto& next : kept) {
        double arriving = colonisation_step(m, between, next, c);
        if (arriving != 0.0) onward += dying * arriving * rest(t + 1, next);
      }
    }
    return here * onward;
  };
  double total = 0.0;
  for (const auto& x : kept) {
    // The product is taken in float: for p = 0.3 its rounding can exceed the 1e-9 tolerance of the
    // cell comparison, so a product in double could miss the table's values.
    float weight = 1.0f;
    for (int occupied : x) weight *= occupied == 1 ? m.p : 1.0f - m.p;
    total += static_cast<double>(weight) * rest(0, x);
  }
  return total;
}

// The states whose yearly probabilities, summed, reach `threshold`; the first `limit` of them.
std::vector<std::vector<int>> screened(const Model& m, double threshold, std::size_t limit) {
  const unsigned n = static_cast<unsigned>(m.detections[0].size());
  std::vector<std::vector<int>> kept;
  // A limit of 0 means no limit. Otherwise the first passing ids win, not the best scores:
  // threshold 0 and limit 3 keep ids 0, 1 and 2.
  for (unsigned id = 0; id < (1u << n) && (limit == 0 || kept.size() < limit); ++id) {
    std::vector<int> x = vector_of(id, n);
    double score = 0.0;
    for (std::size_t t = 0; t < m.detections.size(); ++t) score += year_probability(m, t, x);
    if (score >= threshold) kept.push_back(x);
  }
  return kept;
}

// expectedKept pins the reference screening itself, so a mistake in screened cannot quietly agree
// with the program.
struct RestrictedCase {
  const char* name;
  Counts detections, surveys;
  double f;
  float p;
  double threshold;
  std::size_t limit;
  std::size_t expectedKept;
};

void PrintTo(const RestrictedCase& c, std::ostream* os) { *os << c.name; }

class RestrictedLikelihood : public ::testing::TestWithParam<RestrictedCase> {};

TEST_P(RestrictedLikelihood, EveryCellMatchesTheSumOverKeptPaths) {
  const RestrictedCase& rc = GetParam();
  Fixture fx(rc.detections, rc.surveys);
  char f[32], p[32], t[32];
  // 17 digits for a double and 9 for a float survive the trip through text, so the arguments carry
  // the very values the reference uses; std::to_string would cut them to six decimals.
  std::snprintf(f, sizeof f, "%.17g", rc.f);
  std::snprintf(p, sizeof p, "%.9g", static_cast<double>(rc.p));
  std::snprintf(t, sizeof t, "%.17g", rc.threshold);
  RunResult r =
      fx.run(1, {"-f", f, "-p", p, "-t", t, "-n", std::to_string(rc.limit), "-s", "0.25"});
  ASSERT_EQ(r.status, 0) << r.err;

  Model model{rc.detections, rc.surveys, rc.f, rc.p};
  const auto kept = screened(model, rc.threshold, rc.limit);
  ASSERT_EQ(kept.size(), rc.expectedKept);
  EXPECT_NE(r.out.find("Number of states to compute: " + std::to_string(kept.size()) + "\n"),
            std::string::npos);

  // The table holds the logarithm of the likelihood plus a constant of (24 x years - 8) powers of
  // ten: for three years 64 ln 10, about 147.37.
  const double offset = (24.0 * static_cast<double>(rc.detections.size()) - 8.0) * kLn10;
  Table table = read_table(fx.dir.file("posterior.txt"));
  ASSERT_EQ(table.size(), 5u);
  int finite = 0;
  for (int i = 0; i < 5; ++i) {
    ASSERT_EQ(table[i].size(), 5u);
    for (int j = 0; j < 5; ++j) {
      double expected = std::log(restricted_likelihood(model, kept, i * 0.25, j * 0.25)) + offset;
      // A zero likelihood gives minus infinity, and the offset leaves it so. It needs plain
      // equality, because the difference that EXPECT_NEAR takes would be NaN.
      if (std::isinf(expected)) {
        EXPECT_EQ(table[i][j], expected) << "e=" << i * 0.25 << " c=" << j * 0.25;
      } else {
        ++finite;
        EXPECT_NEAR(table[i][j], expected, 1e-9) << "e=" << i * 0.25 << " c=" << j * 0.25;
      }
    }
  }
  // Guards against a table that matches only by being minus infinity nearly everywhere: more than
  // 10 of the 25 cells must be finite.
  EXPECT_GT(finite, 10);
}

INSTANTIATE_TEST_SUITE_P(
    Screenings, RestrictedLikelihood,
    ::testing::Values(
        // Keeps 1, 3, 5, 7: the path from 5 to 3 must pass through kept states only.
        RestrictedCase{"Threshold", kDetections, kSurveys, 0.6, 0.5f, 0.05, 0, 4},
        // Keeps 0, 1, 2; colonisation into 3 and beyond is lost.
        RestrictedCase{"Limit",
                       {{0, 0, 1}, {0, 0, 0}, {0, 0, 0}},
                       {{2, 2, 2}, {2, 2, 2}, {1, 2, 2}},
                       0.6,
                       0.3f,
                       0.0,
                       3,
                       3}),
    [](const auto& instance) { return std::string(instance.param.name); });

// ---- single cells with known values -----------------------------------------------------------

struct CellCase {
  const char* name;
  Counts detections, surveys;
  std::vector<std::string> args;
  double expected;
};

void PrintTo(const CellCase& c, std::ostream* os) { *os << c.name; }

class KnownCell : public ::testing::TestWithParam<CellCase> {};

TEST_P(KnownCell, HasTheExpectedValue) {
  const CellCase& cc = GetParam();
  Fixture fx(cc.detections, cc.surveys);
  RunResult r = fx.run(1, cc.args);
  ASSERT_EQ(r.status, 0) << r.err;
  Table table = read_table(fx.dir.file("posterior.txt"));
  // In these cases -l and -u fix e while -h and -v fix c, so the table shrinks to one cell. With a
  // single patch there is no pressure from others, so the value of c does not affect the result.
  ASSERT_EQ(table.size(), 1u);
  ASSERT_EQ(table[0].size(), 1u);
  EXPECT_NEAR(table[0][0], cc.expected, 1e-10);
}

// The offsets follow the years: two give 24 x 2 - 8 = 40 powers of ten, and twenty give 472, past
// the largest double of about 1.8e308, so only the logarithm can be held.
INSTANTIATE_TEST_SUITE_P(
    Cells, KnownCell,
    ::testing::Values(
        // One patch surveyed twice a year, detected once in the first year, e = 0.2: the
        // likelihood is 0.5 x 0.25 x (0.2 + 0.8 x 0.25) = 0.05.
        CellCase{"Worked",
                 {{1}, {0}},
                 {{2}, {2}},
                 {"-f", "0.5", "-p", "0.5", "-l", "0.2", "-u", "0.2", "-h", "0", "-v", "0"},
                 std::log(0.05) + 40.0 * kLn10},
        // Twenty years never detected with -f 1: only the empty path explains them, L = 0.5. The
        // fixed factors would carry 10^472 here; the table holds the finite value all the same.
        CellCase{"TwentyYears",
                 Counts(20, std::vector<int>{0}),
                 Counts(20, std::vector<int>{2}),
                 {"-l", "0.5", "-u", "0.5", "-h", "0.3", "-v", "0.3"},
                 std::log(0.5) + (24.0 * 20 - 8.0) * kLn10}),
    [](const auto& instance) { return std::string(instance.param.name); });

// ---- against the grid estimator ---------------------------------------------------------------

TEST(VelquornaMpi, WithoutScreeningDiffersFromTheGridEstimatorOnlyByTheOffset) {
  // No patch is surveyed in the first year, so both priors weight every patch.
  Fixture fx({{0, 0, 0}, {1, 0, 1}, {1, 1, 0}}, {{0, 0, 0}, {2, 2, 2}, {2, 2, 2}});
  // Neither -t nor -n is passed, so no state is screened out and both programs should sum over the
  // same paths.
  const std::vector<std::string> args = {"-f", "0.6", "-p", "0.3", "-s", "0.25"};
  RunResult a = fx.run(1, args);
  ASSERT_EQ(a.status, 0) << a.err;
  std::vector<std::string> gridArgs = args;
  gridArgs.insert(gridArgs.end(), {"-o", "loglik.txt"});
  RunResult g = fx.run_other("VELQUORN_MPI", gridArgs);
  ASSERT_EQ(g.status, 0) << g.err;

  Table screened = read_table(fx.dir.file("posterior.txt"));
  Table grid = read_table(fx.dir.file("loglik.txt"));
  ASSERT_EQ(screened.size(), grid.size());
  for (std::size_t i = 0; i < grid.size(); ++i) {
    ASSERT_EQ(screened[i].size(), grid[i].size());
    for (std::size_t j = 0; j < grid[i].size(); ++j) {
      // Each table carries its own constant, 64 ln 10 here and 40 ln 10 for the grid estimator,
      // and both are taken off before comparing. Infinite cells are compared whole.
      if (std::isinf(grid[i][j]))  // e = 1: nothing survives to be detected
        EXPECT_EQ(screened[i][j], grid[i][j]);
      else
        EXPECT_NEAR(screened[i][j] - (24.0 * 3 - 8.0) * kLn10,
                    grid[i][j] - (15.0 * 3 - 5.0) * kLn10, 1e-10);
    }
  }
}

// ---- layout, process counts, console --------------------------------------------------------

TEST(VelquornaMpi, DefaultTableIsTheSameOnOneTwoAndFourProcesses) {
  Fixture fx(kDetections, kSurveys);
  std::string tables[3];
  const int processes[3] = {1, 2, 4};
  for (int k = 0; k < 3; ++k) {
    RunResult r = fx.run(processes[k], {"-f", "0.6", "-t", "0.05"});
    ASSERT_EQ(r.status, 0) << r.err;
    tables[k] = read_file(fx.dir.file("posterior.txt"));
  }
  EXPECT_EQ(tables[1], tables[0]);
  EXPECT_EQ(tables[2], tables[0]);

  std::vector<std::string> lines = lines_of(tables[0]);
  ASSERT_EQ(lines.size(), 101u);
  EXPECT_EQ(tables[0].back(), '\n');
  // Matches 101 fields, each with 20 decimals or -inf and each followed by a tab, the last
  // included; nan or a positive infinity would fail.
  const std::regex row("((-?[0-9]+\\.[0-9]{20}|-inf)\t){101}");
  for (const std::string& line : lines) EXPECT_TRUE(std::regex_match(line, row)) << line;
}

TEST(VelquornaMpi, EveryProcessPrintsTheStateCount) {
  Fixture fx({{0, 0, 1}, {0, 0, 0}}, {{2, 2, 2}, {0, 2, 2}});
  RunResult r = fx.run(2, {"-f", "0.6", "-n", "3", "-s", "0.5"}, true);
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(r.rankOut.size(), 2u);

  Table table = read_table(fx.dir.file("posterior.txt"));
  double total = 0.0;  // the trapezoid rule over the 3 x 3 grid
  const double weights[3] = {0.5, 1.0, 0.5};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) total += weights[i] * weights[j] * std::exp(table[i][j]);
  char totalLine[64];
  // The factor 0.25 is the area of one grid square, 0.5 x 0.5. Cells of minus infinity add
  // exp(-inf) = 0 to the total.
  std::snprintf(totalLine, sizeof totalLine, "Total log-likelihood=%.5lf\n",
                std::log(total * 0.25));

  // The expected text ends just before the elapsed minutes, which vary; the regular expression
  // below checks that remainder on its own.
  const std::string root = std::string(
                               "Parameters for numerical approximation of the posterior density:\n"
                               "\tWindow size=0.500000, number of steps=3x3\n"
                               "Reading observations from file input.txt... done\n"
                               "Number of habitat patches: 3\n"
                               "Number of sampled years: 2\n"
                               "Reading survey number from file J.txt... done\n"
                               "Dispersal matrix:\n"
                               "0.000 0.779 0.607 \n"
                               "0.779 0.000 0.779 \n"
                               "0.607 0.779 0.000 \n"
                               "Number of states to compute: 3\n"
                               "Input occupancy data:\n"
                               "Year 0: 0/2=0\t0/2=0\t1/2=1\t\n"
                               "Year 1: 0/0=-1\t0/2=0\t0/2=0\t\n"
                               "Number of states to compute: 3\n"
                               "Starting parallel likelihood computation process 1/2\n"
                               "50.00% done\n"
                               "100.00% done\n"
                               "end likelihood computation process 1/2\n"
                               "Gathering data from 1 proc... done\n") +
                           totalLine +
                           "Writing output in file posterior.txt... done\n Total running time: ";
  EXPECT_EQ(r.rankOut[0].substr(0, root.size()), root);
  EXPECT_TRUE(
      std::regex_match(r.rankOut[0].substr(root.size()), std::regex("[0-9]+\\.[0-9]{2} min\n")))
      << r.rankOut[0];
  // Process 1 prints no set-up, progress or timing lines, only the state count, its own start and
  // end, and the sending.
  EXPECT_EQ(r.rankOut[1],
            "Number of states to compute: 3\n"
            "Starting parallel likelihood computation process 2/2\n"
            "end likelihood computation process 2/2\n"
            "Sending data (proc 1)... done\n");
}

// ---- refusals ---------------------------------------------------------------------------------

struct RefusalCase {
  const char* name;
  std::string surveys;  // text of J.txt
  std::vector<std::string> args;
  // The text after the program name and "error: ", without the final newline.
  std::string message;
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class Refusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(Refusal, StopsEveryProcessWithOneMessageAndNoTable) {
  const RefusalCase& rc = GetParam();
  Fixture fx(kDetections, kSurveys);
  write_file(fx.dir.file("J.txt"), rc.surveys);
  RunResult r = fx.run(2, rc.args);
  EXPECT_NE(r.status, 0);
  const std::string line = "VELQUORNA_MPI: error: " + rc.message + "\n";
  const std::size_t at = r.err.find(line);
  ASSERT_NE(at, std::string::npos) << r.err;
  // Two processes run, yet the line must appear once: the second search starts just past the first
  // hit.
  EXPECT_EQ(r.err.find(line, at + 1), std::string::npos) << "printed twice:\n" << r.err;
  EXPECT_EQ(r.out.find("Starting parallel"), std::string::npos);
  // Exactly the two inputs remain, so a refused run leaves not even a partial posterior.txt. Byte
  // order puts the capital J first.
  EXPECT_EQ(list_dir(fx.dir.path()), (std::vector<std::string>{"J.txt", "input.txt"}));
}

// A year's probability is at most 1, so three years cannot score 3.5 whatever the data; the best
// score named, 0.2976, belongs to state 3 in the list above kDetections.
INSTANTIATE_TEST_SUITE_P(
    Inputs, Refusal,
    ::testing::Values(
        RefusalCase{"NoStatePasses",
                    counts_text(kSurveys),
                    {"-f", "0.6", "-t", "3.5"},
                    "input.txt: no occupancy state reaches the screening threshold (-t) 3.5: the "
                    "best score, a state's detection likelihood summed over the 3 years, is "
                    "0.2976"},
        RefusalCase{"SurveyFileShort",
                    "2 2 2\n2 0 2\n",
                    {},
                    "J.txt: holds 6 numbers, fewer than the 9 needed (3 years x 3 patches)"},
        RefusalCase{"SurveyFileNotNumbers",
                    "2 2 2\n2 zero 2\n2 2 2\n",
                    {},
                    "J.txt: line 2: 'zero' is not a whole number"}),
    [](const auto& instance) { return std::string(instance.param.name); });

}  // namespace
}  // namespace velquorn::testing

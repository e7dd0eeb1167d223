// The fit's likelihood against VELQUORN_MPI's cell, its maximum against the grid, its profile
// intervals, its answer on any process count, its recovery of simulated truths and its refusals.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "errors.hpp"
#include "fit_model.hpp"
#include "fit_options.hpp"
#include "fit_progress.hpp"
#include "fit_run.hpp"
#include "maximum_likelihood.hpp"
#include "number_text.hpp"
#include "parameter_grid.hpp"
#include "provenance.hpp"
#include "test_support.hpp"

namespace velquorn {
namespace {

using testing::lines_of;
using testing::read_file;
using testing::run_mpi;
using testing::run_single;
using testing::RunResult;
using testing::ScratchDir;
using testing::write_file;

const std::string kInput = std::string(VELQUORN_EXAMPLES_DIR) + "/input.txt";
const std::string kSurveys = std::string(VELQUORN_EXAMPLES_DIR) + "/J.txt";

std::unique_ptr<FitModel> example_model() {
  const RunContext ctx;
  SurveyData data = read_survey_data(ctx, kInput, kSurveys);
  const unsigned n = data.patchCount;
  return std::make_unique<FitModel>(std::move(data), Landscape::on_line(n, 100.0));
}

std::vector<std::string> with_words(std::vector<std::string> words,
                                    const std::vector<std::string>& more) {
  words.insert(words.end(), more.begin(), more.end());
  return words;
}

// The estimators weigh a patch surveyed in the first year 1 in both states; the fit weighs it p
// and 1 - p, so at p = 0.5 its ln L is theirs less ln 2 for each such patch.
double surveyed_first_year_share(const SurveyData& data) {
  unsigned surveyed = 0;
  for (unsigned k = 0; k < data.patchCount; ++k) surveyed += data.surveys[0][k] > 0;
  return surveyed * std::log(2.0);
}

// Runs the grid program on one process over the example data and parses its table: row i is the
// i-th value of e, column j the j-th of c. The table also stays in the scratch directory as
// loglik.txt, where a later command can read it.
std::vector<std::vector<double>> grid_table(const ScratchDir& dir,
                                            const std::vector<std::string>& options) {
  std::vector<std::string> args = {"-i", kInput, "-J", kSurveys, "-o", dir.file("loglik.txt")};
  args.insert(args.end(), options.begin(), options.end());
  const RunResult run = run_mpi(1, "VELQUORN_MPI", args, dir.path());
  // EXPECT rather than ASSERT, since a fatal assertion returns without a value and so cannot stand
  // in a function that returns one.
  EXPECT_EQ(run.status, 0) << run.err;
  std::vector<std::vector<double>> table;
  for (const std::string& line : lines_of(read_file(dir.file("loglik.txt")))) {
    std::istringstream in(line);
    std::vector<double> row;
    // Extraction stops at the first token that is not a number, so such a line yields a shorter
    // row.
    for (double value; in >> value;) row.push_back(value);
    table.push_back(row);
  }
  return table;
}

TEST(FitModel, IsTheGridCellLessItsOffsetAndTheFirstYearsSurveyedPatches) {
  ScratchDir dir;
  const auto table = grid_table(dir, {"-f", "0.6", "-m", "300", "-p", "0.5", "-l", "0.1", "-u",
                                      "0.3", "-h", "0.05", "-v", "0.25", "-s", "0.1"});
  ASSERT_EQ(table.size(), 3u);
  auto model = example_model();
  const double offset = table_offset(false, model->data().yearCount);
  const double share = surveyed_first_year_share(model->data());
  ASSERT_GT(share, 0.0) << "the example surveys patches in year 0";
  // Another m, f and p first, so that the cell's value comes from rebuilt parts.
  model->log_likelihood({0.2, 0.1, 0.7, 800.0, 0.3});
  for (unsigned i = 0; i < 3; ++i)
    for (unsigned j = 0; j < 3; ++j) {
      const FitParameters x{0.1 + 0.1 * i, 0.05 + 0.1 * j, 0.6, 300.0, 0.5};
      EXPECT_NEAR(model->log_likelihood(x), table[i][j] - offset - share, 1e-9) << i << " " << j;
    }
}

// A probability of the data: a survey that detects nothing (f = 0) gives the data of no
// detections probability 1, whatever the dynamics and the first-year prior.
TEST(FitModel, IsAProbabilityOfTheData) {
  ScratchDir dir;
  write_file(dir.file("input.txt"), "0\t0\t0\n0\t0\t0\n0\t0\t0\n");
  write_file(dir.file("J.txt"), "2 2 0\n1 0 2\n2 2 2\n");
  const RunContext ctx;
  SurveyData data = read_survey_data(ctx, dir.file("input.txt"), dir.file("J.txt"));
  FitModel model(std::move(data), Landscape::on_line(3, 100.0));
  for (const FitParameters& x :
       {FitParameters{0.2, 0.1, 0.0, 400.0, 0.5}, FitParameters{0.7, 0.9, 0.0, 50.0, 0.1}})
    EXPECT_NEAR(model.log_likelihood(x), 0.0, 1e-6);  // the first-year weights are floats
  // And below 0 once a survey can detect what is there.
  EXPECT_LT(model.log_likelihood({0.2, 0.1, 0.5, 400.0, 0.5}), 0.0);
}

// A free parameter is its index in the order e, c, f, m, p with its lower and upper bound.
// Parameters not listed stay at their entry in values, or at the defaults of FitParameters if none
// are passed.
FitSpace space_of(std::vector<FreeParameter> free, FitParameters values = {}) {
  FitSpace space;
  space.values = values;
  space.free = std::move(free);
  return space;
}

// Climbs from several starts, since one climb may end on a lower local maximum. The seed is fixed
// at 5, so a test gets the same starts on each run.
FitPoint best_of(FitModel& model, const FitSpace& space, unsigned starts) {
  FitPoint best;
  // Lets any finite result replace the initial one. The strict comparison below keeps the earlier
  // point on a tie and never takes a NaN.
  best.logLikelihood = -HUGE_VAL;
  for (unsigned k = 0; k < starts; ++k) {
    const FitPoint point = maximise(model, space, draw_start(space, 5, k));
    if (point.logLikelihood > best.logLikelihood) best = point;
  }
  return best;
}

TEST(MaximumLikelihood, LandsInTheGridsBestCellOrANeighbour) {
  ScratchDir dir;
  const double step = 0.02;
  const auto table = grid_table(dir, {"-f", "0.6", "-s", "0.02"});
  unsigned bi = 0, bj = 0;
  for (unsigned i = 0; i < table.size(); ++i)
    for (unsigned j = 0; j < table[i].size(); ++j)
      if (table[i][j] > table[bi][bj]) bi = i, bj = j;
  auto model = example_model();
  const FitPoint best =
      best_of(*model, space_of({{0, 0.0, 1.0}, {1, 0.0, 1.0}}, {0, 0, 0.6, 400.0, 0.5}), 4);
  EXPECT_LE(std::fabs(best.freeValues[0] - bi * step), step + 1e-12);
  EXPECT_LE(std::fabs(best.freeValues[1] - bj * step), step + 1e-12);
  EXPECT_GE(best.logLikelihood, table[bi][bj] - table_offset(false, model->data().yearCount) -
                                    surveyed_first_year_share(model->data()) - 1e-9);
}

// The maximum with free parameter `which` fixed at `value`: an independent check of a profile,
// from the estimate's other values and from a few starts anywhere.
double fixed_fit(FitModel& model, const FitSpace& space, const FitPoint& best, unsigned which,
                 double value) {
  FitSpace fixed = space;
  parameter(fixed.values, space.free[which].index) = value;
  fixed.free.erase(fixed.free.begin() + which);
  if (fixed.free.empty()) return model.log_likelihood(fixed.values);
  std::vector<double> others = best.freeValues;
  others.erase(others.begin() + which);
  double highest = maximise(model, fixed, others).logLikelihood;
  for (unsigned k = 0; k < 3; ++k)
    highest = std::fmax(highest, maximise(model, fixed, draw_start(fixed, 21, k)).logLikelihood);
  return highest;
}

TEST(MaximumLikelihood, ProfileEndsFallByTheChiSquarePoint) {
  auto model = example_model();
  const FitSpace space = space_of({{0, 0.0, 1.0}, {1, 0.0, 1.0}, {2, 0.0, 1.0}});
  const FitPoint best = best_of(*model, space, 3);
  const double target = best.logLikelihood - kProfileDrop;
  for (unsigned k = 0; k < 3; ++k) {
    const ProfileInterval interval = profile_interval(*model, space, best, k);
    for (const ProfileEnd& end : {interval.lower, interval.upper}) {
      EXPECT_FALSE(end.atBound) << k;
      EXPECT_TRUE(end.confirmed) << k;
      EXPECT_LE(end.highest.logLikelihood, best.logLikelihood + kHigherPointMargin) << k;
      EXPECT_NEAR(end.logLikelihood, target, 1e-6) << k;
      EXPECT_NEAR(fixed_fit(*model, space, best, k, end.value), target, kProfileEndTolerance)
          << k << " at " << end.value;
      // Half way out the profile has not yet fallen so far.
      const double halfway = 0.5 * (best.freeValues[k] + end.value);
      EXPECT_GT(fixed_fit(*model, space, best, k, halfway), target + 0.1) << k;
    }
    EXPECT_LT(interval.lower.value, best.freeValues[k]);
    EXPECT_GT(interval.upper.value, best.freeValues[k]);
  }
}

// An end whose profile stays above the target reaches the bound; one from a point below the
// maximum says so, and is not confirmed.
TEST(MaximumLikelihood, ProfileEndsAtABoundAndFromBelowTheMaximum) {
  auto model = example_model();
  const FitSpace space = space_of({{0, 0.0, 1.0}, {1, 0.08, 0.2}}, {0, 0, 0.6, 400.0, 0.5});
  const FitPoint best = best_of(*model, space, 2);
  const ProfileInterval c = profile_interval(*model, space, best, 1);
  for (const ProfileEnd& end : {c.lower, c.upper}) {
    EXPECT_TRUE(end.atBound);
    EXPECT_TRUE(end.confirmed);
    EXPECT_GT(end.logLikelihood, best.logLikelihood - kProfileDrop);
  }
  EXPECT_EQ(c.lower.value, 0.08);
  EXPECT_EQ(c.upper.value, 0.2);

  FitPoint below = best;
  below.freeValues[0] += 0.05;
  below.logLikelihood = model->log_likelihood(space.at(below.freeValues));
  const ProfileEnd end = profile_end(*model, space, below, 0, false);
  EXPECT_FALSE(end.confirmed);
  EXPECT_GT(end.highest.logLikelihood, below.logLikelihood + kHigherPointMargin);
  const FitPoint again = maximise_from(*model, space, end.highest);
  EXPECT_NEAR(again.logLikelihood, best.logLikelihood, 1e-6);
}

TEST(MaximumLikelihood, StartsDependOnTheSeedAndTheirNumberAlone) {
  // Only e and m are free, so a start has two entries in the order of this list: start[0] is e and
  // start[1] is m, although m has index 3.
  const FitSpace space = space_of({{0, 0.2, 0.4}, {3, 50.0, 5000.0}});
  const std::vector<double> start = draw_start(space, 9, 3);
  EXPECT_EQ(start, draw_start(space, 9, 3));
  EXPECT_NE(start, draw_start(space, 9, 4));
  EXPECT_NE(start, draw_start(space, 10, 3));
  EXPECT_TRUE(start[0] >= 0.2 && start[0] <= 0.4 && start[1] >= 50.0 && start[1] <= 5000.0);
}

// c and m over a wide range on a log scale (from a floor where the range starts at 0), the others
// and narrow ranges as they are; the bounds exactly at 0 and 1.
TEST(MaximumLikelihood, TheOptimisersCoordinates) {
  struct Case {
    FreeParameter q;
    double value, unit;
  };
  const Case cases[] = {
      {{0, 0.0, 1.0}, 0.25, 0.25},                               // e: linear
      {{1, 0.5, 2.0}, 1.25, 0.5},                                // c, narrow: linear
      {{3, 0.1, 1000.0}, 10.0, 0.5},                             // m: ln m
      {{3, 0.1, 10.0}, 1.0, 0.9 / 9.9},                          // m over a factor of 100: linear
      {{1, 0.0, 100.0}, 0.01, std::log(2.0) / std::log1p(1e4)},  // c from 0: ln(c + 0.01)
      {{1, 0.0, 100.0}, 100.0, 1.0},
      {{3, 0.0, 5000.0}, 0.0, 0.0},
      {{3, 1e-9, 100.0}, 0.01 + 1e-9, std::log(2.0) / std::log1p(1e4)},  // a floor above low
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(unit_of(c.q, c.value), c.unit, 1e-12) << c.q.index << " " << c.value;
    EXPECT_NEAR(value_of(c.q, c.unit), c.value, 1e-12 * c.q.high) << c.q.index << " " << c.value;
    EXPECT_EQ(value_of(c.q, 0.0), c.q.low);
    EXPECT_EQ(value_of(c.q, 1.0), c.q.high);
  }
}

// Every 2^j starts cover every 2^-j of the first parameter's coordinate, every 3^j every 3^-j
// of the second's, whatever the seed.
TEST(MaximumLikelihood, StartsTryEveryPartOfTheBounds) {
  const FitSpace space = space_of({{1, 0.0, 100.0}, {0, 0.0, 1.0}});
  for (std::uint64_t seed : {1u, 2u, 77u}) {
    std::vector<int> eighths(8), ninths(9);
    for (unsigned k = 8; k < 16; ++k)
      ++eighths[static_cast<int>(8 * unit_of(space.free[0], draw_start(space, seed, k)[0]))];
    for (unsigned k = 9; k < 18; ++k)
      ++ninths[static_cast<int>(9 * unit_of(space.free[1], draw_start(space, seed, k)[1]))];
    EXPECT_EQ(eighths, std::vector<int>(8, 1)) << seed;
    EXPECT_EQ(ninths, std::vector<int>(9, 1)) << seed;
  }
}

// The likelihood's refusal reaches the caller as itself, not as NLopt's "nlopt failure".
TEST(MaximumLikelihood, PassesOnTheLikelihoodsRefusal) {
  const RunContext ctx;
  SurveyData data = read_survey_data(ctx, kInput, kSurveys);
  std::vector<Point> points;
  for (unsigned k = 0; k < data.patchCount; ++k)
    points.push_back({k == 0 ? 0.0 : 100.0 * (k - 1), 0.0});
  FitModel model(std::move(data), Landscape::at_points(points, "points.txt", false, {}));
  const FitSpace space = space_of({{0, 0.0, 1.0}}, {0, 0.1, 0.6, 0.0, 0.5});
  try {
    maximise(model, space, {0.3});
    ADD_FAILURE() << "no refusal";
  } catch (const InputError& error) {
    EXPECT_NE(std::string(error.what()).find("points.txt: patches 0 and 1"), std::string::npos)
        << error.what();
  }
}

// The lines of the fit's answer: from "Maximised" on.
std::string answer(const std::string& out) {
  const std::size_t at = out.find("Maximised");
  return at == std::string::npos ? "" : out.substr(at);
}

// More processes than starts and than interval ends too: every process takes part in every
// agreement, and the answer is the same.
TEST(VELQUORNFit, SameSeedSameAnswerOnOneThreeAndFiveProcesses) {
  const std::vector<std::string> cases[] = {
      {"--seed", "7", "--starts", "5", "-m", "300"},
      {"--seed", "7", "--starts", "2", "-e", "0.2", "-f", "0.6"},
  };
  for (const std::vector<std::string>& options : cases) {
    std::vector<std::string> args = {"-i", kInput, "-J", kSurveys, "--method", "ml"};
    args.insert(args.end(), options.begin(), options.end());
    std::string first;
    for (int processes : {1, 3, 5}) {
      ScratchDir dir;
      const RunResult run = run_mpi(processes, "VELQUORN_fit", args, dir.path());
      ASSERT_EQ(run.status, 0) << run.err;
      if (first.empty()) first = answer(run.out);
      EXPECT_FALSE(first.empty()) << run.out;
      EXPECT_EQ(answer(run.out), first) << processes << " processes";
    }
  }
}

struct Estimate {
  // NaN marks a value that was not found. Comparisons with NaN are false, so a missing line fails
  // the tests' EXPECT_LE and EXPECT_GE instead of slipping through.
  double value = NAN, lower = NAN, upper = NAN;
};

// Reads the first line that starts with the name and a tab, followed by the estimate and the two
// ends of its interval. The tab in the match keeps the name e from matching a longer word that
// begins with e.
Estimate estimate_of(const std::string& out, const std::string& name) {
  for (const std::string& line : lines_of(out))
    if (line.rfind(name + "\t", 0) == 0) {
      Estimate e;
      std::istringstream in(line.substr(name.size() + 1));
      in >> e.value >> e.lower;
      // Skips what is left of the lower end's column, which may carry a mark: in "0.500000
      // (bound)" the number is read and " (bound)" dropped up to the tab, so that the upper end
      // can be parsed.
      in.ignore(64, '\t');
      in >> e.upper;
      return e;
    }
  return {};
}

RunResult fit_example(const ScratchDir& dir, const std::vector<std::string>& options) {
  std::vector<std::string> args = {"-i", kInput,          "-J", kSurveys, "--method",
                                   "ml", "--check-draws", "0"};
  args.insert(args.end(), options.begin(), options.end());
  return run_mpi(1, "VELQUORN_fit", args, dir.path());
}

double maximised_log_likelihood(const std::string& out) {
  double value = NAN;
  for (const std::string& line : lines_of(out))
    if (std::sscanf(line.c_str(), "Maximised log-likelihood=%lf", &value) == 1) return value;
  ADD_FAILURE() << "no maximum in\n" << out;
  return value;
}

// A wide range of c, searched from starts over its every decade, finds the maximum a narrow one
// finds, even from one start that ends far from it (a profile passes the maximum and the
// maximisation starts again from there).
TEST(VELQUORNFit, AWideRangeOfCFindsTheMaximumOfANarrowOne) {
  ScratchDir dir;
  const RunResult narrow = fit_example(dir, {"-f", "0.6", "--seed", "1", "--starts", "4"});
  ASSERT_EQ(narrow.status, 0) << narrow.err;
  const Estimate c = estimate_of(narrow.out, "c");
  ASSERT_LT(c.value, 0.5) << narrow.out;
  const std::vector<std::string> cases[] = {
      {"--c-range", "0,100", "--seed", "1", "--starts", "4", "--intervals", "none"},
      {"--c-range", "0,20", "--seed", "2", "--starts", "4", "--intervals", "none"},
      {"--c-range", "0,100", "--seed", "4", "--starts", "1"},
  };
  for (const std::vector<std::string>& options : cases) {
    std::vector<std::string> args = {"-f", "0.6"};
    args.insert(args.end(), options.begin(), options.end());
    const RunResult wide = fit_example(dir, args);
    ASSERT_EQ(wide.status, 0) << wide.err;
    EXPECT_NEAR(maximised_log_likelihood(wide.out), maximised_log_likelihood(narrow.out), 1e-5)
        << options[1] << " " << options[3] << "\n"
        << wide.out;
    EXPECT_NEAR(estimate_of(wide.out, "c").value, c.value, 1e-4) << wide.out;
  }
  // The one start: the interval as the narrow range's, found again from the new maximum.
  const RunResult once =
      fit_example(dir, {"-f", "0.6", "--c-range", "0,100", "--seed", "4", "--starts", "1"});
  EXPECT_NEAR(estimate_of(once.out, "c").lower, c.lower, 1e-5) << once.out;
  EXPECT_NEAR(estimate_of(once.out, "c").upper, c.upper, 1e-5) << once.out;
  EXPECT_NE(once.err.find("Warning: a profile passed a point above the best start's maximum"),
            std::string::npos)
      << once.err;
}

// The starts' agreement: a warning when fewer than two end near the best, none when they agree.
TEST(VELQUORNFit, WarnsWhenTheStartsDisagree) {
  const std::string warning = " ended within 0.01 of the maximised log-likelihood";
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"--starts", "1", "--seed", "1"}, "Warning: only 1 of the 1 starts" + warning},
      // One of these two ends on the plateau of a large c, far below the maximum.
      {{"--starts", "2", "--seed", "3", "--c-range", "0,100"},
       "Warning: only 1 of the 2 starts" + warning},
      {{"--starts", "4", "--seed", "1"}, ""},
  };
  for (const auto& [options, message] : cases) {
    ScratchDir dir;
    std::vector<std::string> args = {"-f", "0.6", "--intervals", "none"};
    args.insert(args.end(), options.begin(), options.end());
    const RunResult run = fit_example(dir, args);
    ASSERT_EQ(run.status, 0) << run.err;
    if (message.empty())
      EXPECT_EQ(run.err.find(warning), std::string::npos) << run.err;
    else
      EXPECT_NE(run.err.find(message), std::string::npos) << run.err;
  }
}

// Patches a distance 1 apart and m over ranges that NLopt once refused: the fit ends, m's lower
// end confirmed where a fit with m fixed there falls 1.92 below the maximum, and m = 5 well
// inside the interval.
TEST(VELQUORNFit, ProfilesOfMOverWideRanges) {
  for (const char* range : {"0.1,20", "0.1,50", "1,50", "0.1,10"}) {
    ScratchDir dir;
    const RunResult run = fit_example(dir, {"-d", "1", "--m-range", range, "--seed", "1"});
    ASSERT_EQ(run.status, 0) << range << "\n" << run.err;
    EXPECT_EQ(run.out.find("(unconfirmed)"), std::string::npos) << run.out;
    const double best = maximised_log_likelihood(run.out);
    const Estimate m = estimate_of(run.out, "m");
    EXPECT_TRUE(m.lower > 0.5 && m.lower < 2.0) << range << "\n" << run.out;
    const auto fixed_at = [&](double value) {
      const RunResult fixed = fit_example(dir, {"-d", "1", "-m", number_text(value), "--seed", "1",
                                                "--starts", "3", "--intervals", "none"});
      EXPECT_EQ(fixed.status, 0) << fixed.err;
      return maximised_log_likelihood(fixed.out);
    };
    EXPECT_NEAR(fixed_at(m.lower), best - kProfileDrop, 2e-3) << range << " at " << m.lower;
    EXPECT_GT(fixed_at(5.0), best - 1.0) << range;
  }
}

TEST(VELQUORNFit, NoIntervalsPrintsTheEstimatesAlone) {
  ScratchDir dir;
  const RunResult profiled = fit_example(dir, {"--seed", "2", "--starts", "3"});
  const RunResult bare = fit_example(dir, {"--seed", "2", "--starts", "3", "--intervals", "none"});
  ASSERT_EQ(profiled.status, 0) << profiled.err;
  ASSERT_EQ(bare.status, 0) << bare.err;
  EXPECT_EQ(maximised_log_likelihood(bare.out), maximised_log_likelihood(profiled.out));
  EXPECT_NE(bare.out.find("Maximum likelihood of e, c, f from 3 starts, seed 2, no intervals\n"),
            std::string::npos)
      << bare.out;
  EXPECT_NE(bare.out.find("\nparameter\testimate\t(no intervals: --intervals none)\n"),
            std::string::npos)
      << bare.out;
  for (const char* name : {"e", "c", "f"}) {
    const Estimate e = estimate_of(bare.out, name);
    EXPECT_EQ(e.value, estimate_of(profiled.out, name).value) << name;
    EXPECT_TRUE(std::isnan(e.lower)) << name << "\n" << bare.out;
  }
}

// The likelihood's refusal of a landscape, found by the optimiser, ends the run as one refusal on
// every process: no crash, no partial output.
TEST(VELQUORNFit, RefusesWhatTheOptimiserMeets) {
  for (int processes : {1, 2}) {
    ScratchDir dir;
    testing::write_file(dir.file("points.txt"),
                        "0 0\n0 0\n100 0\n200 0\n300 0\n400 0\n500 0\n600 0\n");
    const RunResult run =
        run_mpi(processes, "VELQUORN_fit",
                {"-i", kInput, "-J", kSurveys, "--method", "ml", "--coordinates", "points.txt",
                 "-m", "0", "-c", "0.1", "--seed", "1", "--check", "check.csv"},
                dir.path());
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_NE(run.err.find("VELQUORN_fit: error: points.txt: patches 0 and 1 (numbered from 0) "
                           "lie at one point"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(answer(run.out), "") << run.out;
    EXPECT_FALSE(testing::file_exists(dir.file("check.csv")));
    EXPECT_EQ(run.err.find("terminate called"), std::string::npos) << run.err;
  }
}

TEST(VELQUORNFit, RecoversSimulatedTruthsWithinTheirIntervals) {
  ScratchDir dir;
  const RunResult simulated = run_mpi(
      1, "VELQUORN_simulate",
      {"-N", "8", "-Y", "30", "-e", "0.3", "-c", "0.15", "-f", "0.6", "--seed", "11"}, dir.path());
  ASSERT_EQ(simulated.status, 0) << simulated.err;
  // No -i or -J is given: the fit reads the files the simulation left in the same directory, so
  // the two commands have to run in this order.
  const RunResult fit = run_mpi(2, "VELQUORN_fit", {"--method", "ml", "--seed", "3"}, dir.path());
  ASSERT_EQ(fit.status, 0) << fit.err;
  const std::pair<const char*, double> truths[] = {{"e", 0.3}, {"c", 0.15}, {"f", 0.6}};
  for (const auto& [name, truth] : truths) {
    const Estimate e = estimate_of(fit.out, name);
    EXPECT_LE(e.lower, truth) << name << "\n" << fit.out;
    EXPECT_GE(e.upper, truth) << name << "\n" << fit.out;
    EXPECT_LE(e.lower, e.value);
    EXPECT_GE(e.upper, e.value);
  }
}

TEST(VELQUORNFit, WarnsOfAnEstimateOnABound) {
  ScratchDir dir;
  // The maximum in e lies near 0.21, below these bounds.
  const RunResult run =
      run_mpi(1, "VELQUORN_fit",
              {"-i", kInput, "-J", kSurveys, "--method", "ml", "--seed", "1", "--starts", "2",
               "--e-range", "0.5,0.9", "-f", "0.6", "--check-draws", "0"},
              dir.path());
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out.find("Predictive check:"), std::string::npos) << run.out;
  EXPECT_NE(run.err.find("Warning: the estimate of e, 0.5, lies on its bound"), std::string::npos)
      << run.err;
  // c is free too but has its maximum inside its bounds, so a warning for it would be false.
  EXPECT_EQ(run.err.find("the estimate of c"), std::string::npos) << run.err;
  const Estimate e = estimate_of(run.out, "e");
  EXPECT_NEAR(e.value, 0.5, 1e-6);
  // Exact equality works because 0.5 has an exact binary form and survives being printed as
  // 0.500000 and read back.
  EXPECT_EQ(e.lower, 0.5);
  EXPECT_NE(run.out.find("0.500000 (bound)"), std::string::npos) << run.out;
}

// A bound the model does not impose, and that the posterior presses against, is named; a natural
// limit (e and f at 0 or 1, c at 0) is not. On the example data e lies near 0.2 and c near 0.1.
TEST(VELQUORNFit, ChainsSayWhenABoundCutsThePosterior) {
  const struct {
    std::vector<std::string> ranges;
    const char* warning;  // null: none
  } cases[] = {
      {{"--e-range", "0.02,0.1"},
       "% of the draws of e lie in the top 1 % of its range [0.02, 0.1]: the bound 0.1 cuts the "
       "posterior; give a wider --e-range"},
      {{"--c-range", "0,0.05"},
       "% of the draws of c lie in the top 1 % of its range [0, 0.05]: the bound 0.05 cuts the "
       "posterior; give a wider --c-range"},
      {{}, nullptr},
  };
  for (const auto& c : cases) {
    ScratchDir dir;
    std::vector<std::string> args = {
        "-i", kInput,     "-J",  kSurveys,    "-f",  "0.6",           "--seed",
        "3",  "--warmup", "300", "--samples", "300", "--check-draws", "0"};
    args.insert(args.end(), c.ranges.begin(), c.ranges.end());
    const RunResult run = run_mpi(2, "VELQUORN_fit", args, dir.path());
    ASSERT_EQ(run.status, 0) << run.err;
    if (c.warning == nullptr)
      EXPECT_EQ(run.err.find("cuts the posterior"), std::string::npos) << run.err;
    else
      EXPECT_NE(run.err.find(c.warning), std::string::npos) << run.err;
  }
}

// Data without extinctions: the estimate of e is 0, on its bound, and its interval reaches as far
// above it as a fit with e fixed there says, not 0 again.
TEST(VELQUORNFit, AnEstimateAtZeroHasTheUpperEndAFixedFitGives) {
  ScratchDir dir;
  const RunResult simulated = run_mpi(
      1, "VELQUORN_simulate",
      {"-N", "8", "-Y", "10", "-e", "0", "-c", "0.05", "-f", "0.6", "--seed", "3"}, dir.path());
  ASSERT_EQ(simulated.status, 0) << simulated.err;
  const std::vector<std::string> common = {"--method", "ml", "--seed",        "1",
                                           "--starts", "3",  "--check-draws", "0"};
  const RunResult fit = run_mpi(1, "VELQUORN_fit", common, dir.path());
  ASSERT_EQ(fit.status, 0) << fit.err;
  const Estimate e = estimate_of(fit.out, "e");
  ASSERT_EQ(e.value, 0.0) << fit.out;
  EXPECT_NE(fit.out.find("\t0.000000 (bound)\t"), std::string::npos) << fit.out;
  EXPECT_EQ(fit.out.find("(unconfirmed)"), std::string::npos) << fit.out;
  EXPECT_GT(e.upper, 0.01) << fit.out;
  const double best = maximised_log_likelihood(fit.out);
  const auto fixed_at = [&](double value) {
    std::vector<std::string> args = common;
    args.insert(args.end(), {"-e", number_text(value), "--intervals", "none"});
    const RunResult fixed = run_mpi(1, "VELQUORN_fit", args, dir.path());
    EXPECT_EQ(fixed.status, 0) << fixed.err;
    return maximised_log_likelihood(fixed.out);
  };
  EXPECT_NEAR(fixed_at(e.upper), best - kProfileDrop, 2e-3) << e.upper;
  // Half way up the profile has not yet fallen so far.
  EXPECT_GT(fixed_at(0.5 * e.upper), best - kProfileDrop + 0.1);
}

// A free parameter's line of the summary file: mean, sd, quantiles, MCSE and ESS.
struct PosteriorLine {
  // The grid's summary supplies only the first four, so for a grid the last three stay NaN.
  double mean = NAN, sd = NAN, q025 = NAN, q975 = NAN, mcse = NAN, rhat = NAN, essTail = NAN;
};

PosteriorLine posterior_line(const std::string& csv, const std::string& name) {
  for (const std::string& line : lines_of(csv)) {
    // Compares the name together with its comma, so "e" matches "e,..." but not a column or
    // parameter name that merely starts with e.
    if (line.compare(0, name.size() + 1, name + ",") != 0) continue;
    std::vector<double> v;
    std::istringstream in(line.substr(name.size() + 1));
    // A field that is not a number makes stod throw, and a missing column makes at() throw below,
    // so a changed file layout fails the test rather than shifting the values.
    for (std::string field; std::getline(in, field, ',');) v.push_back(std::stod(field));
    // mean,sd,q2.5,q50,q97.5,mcse_mean,rhat,rhat_bulk,rhat_tail,ess_bulk,ess_tail,acceptance
    return {v.at(0), v.at(1), v.at(2), v.at(4), v.at(5), v.at(6), v.at(10)};
  }
  ADD_FAILURE() << "no line of " << name << " in\n" << csv;
  return {};
}

// The grid summary's "e: mean=... sd=... 95% credible interval=[lo, hi]".
PosteriorLine grid_line(const std::string& console, const std::string& name) {
  // A line counts only if all four numbers are converted. The name opens the format, so sscanf
  // stops at once on other parameters' lines; the doubled percent sign matches a single one in the
  // text.
  PosteriorLine g;
  for (const std::string& line : lines_of(console))
    if (std::sscanf(line.c_str(),
                    (name + ": mean=%lf sd=%lf 95%% credible interval=[%lf, %lf]").c_str(), &g.mean,
                    &g.sd, &g.q025, &g.q975) == 4)
      return g;
  ADD_FAILURE() << "no line of " << name << " in\n" << console;
  return g;
}

// Two methods, one likelihood: with f, m and p fixed the chains' posterior of (e, c) is the
// grid's, within a few of the chains' own Monte Carlo errors.
TEST(VELQUORNFit, ChainsAgreeWithTheGridPosterior) {
  ScratchDir dir;
  grid_table(dir, {"-f", "0.6", "-s", "0.01"});
  const RunResult summary =
      run_single("VELQUORN_summary", {"-q", dir.file("loglik.txt"), "-i", kInput}, dir.path());
  ASSERT_EQ(summary.status, 0) << summary.err;
  const RunResult fit = run_mpi(2, "VELQUORN_fit",
                                {"-i", kInput, "-J", kSurveys, "-f", "0.6", "--seed", "5",
                                 "--warmup", "1000", "--samples", "4000"},
                                dir.path());
  ASSERT_EQ(fit.status, 0) << fit.err;
  const std::string csv = read_file(dir.file("fit_summary.csv"));
  for (const char* name : {"e", "c"}) {
    const PosteriorLine chains = posterior_line(csv, name), grid = grid_line(summary.out, name);
    EXPECT_LT(chains.rhat, 1.01) << name;
    EXPECT_NEAR(chains.mean, grid.mean, 4 * chains.mcse) << name;
    // A 2.5 % or 97.5 % quantile's Monte Carlo error is about 2.7 sd / sqrt(ESS) for a normal.
    const double quantileError = 2.7 * chains.sd / std::sqrt(chains.essTail);
    EXPECT_NEAR(chains.q025, grid.q025, 4 * quantileError) << name;
    EXPECT_NEAR(chains.q975, grid.q975, 4 * quantileError) << name;
  }
  const std::string draws = read_file(dir.file("fit_draws.csv"));
  EXPECT_EQ(draws.rfind("# format = 2\n# program = VELQUORN_fit\n# version = ", 0), 0u) << draws;
  const std::string shape = "\n# landscape = -d 100\n# patches = 8\n# years = 10\n# -i = ";
  const std::size_t at = draws.find(shape);
  ASSERT_NE(at, std::string::npos) << draws;
  // The name of the data is found from the draws file's folder, wherever the two lie.
  const std::size_t from = at + shape.size();
  const std::string recorded = draws.substr(from, draws.find('\n', from) - from);
  EXPECT_TRUE(
      std::filesystem::equivalent(recorded_path(dir.file("fit_draws.csv"), recorded), kInput))
      << recorded;
  EXPECT_NE(
      draws.find("\n# free = e c\n# first-year prior = every patch\nchain,draw,e,c,f,m,p,loglik\n"),
      std::string::npos)
      << draws;
}

// The lines of the predictive check's file.
struct CheckRow {
  // The year is kept as text because a statistic's last row has "total" in its place.
  std::string statistic, year;
  double pValue = NAN;
};

// Parses the file in its own order. A row without seven fields is reported and left out, so the
// callers' size checks see it as well, and fields[6] is never read from a short row.
std::vector<CheckRow> check_rows(const std::string& csv) {
  std::vector<CheckRow> rows;
  const std::vector<std::string> lines = lines_of(csv);
  EXPECT_FALSE(lines.empty());
  if (lines.empty()) return rows;
  EXPECT_EQ(lines[0], "statistic,year,observed,rep_2.5,rep_97.5,rep_mean,p_value");
  for (std::size_t k = 1; k < lines.size(); ++k) {
    std::vector<std::string> fields;
    std::istringstream in(lines[k]);
    for (std::string field; std::getline(in, field, ',');) fields.push_back(field);
    EXPECT_EQ(fields.size(), 7u) << lines[k];
    if (fields.size() == 7) rows.push_back({fields[0], fields[1], std::stod(fields[6])});
  }
  return rows;
}

TEST(VELQUORNFit, ChainsRecoverSimulatedTruthsWithinTheirIntervals) {
  ScratchDir dir;
  const RunResult simulated = run_mpi(
      1, "VELQUORN_simulate",
      {"-N", "8", "-Y", "30", "-e", "0.3", "-c", "0.15", "-f", "0.6", "--seed", "11"}, dir.path());
  ASSERT_EQ(simulated.status, 0) << simulated.err;
  const RunResult fit = run_mpi(
      2, "VELQUORN_fit",
      {"--seed", "3", "--warmup", "1000", "--samples", "2000", "--check", "check.csv"}, dir.path());
  ASSERT_EQ(fit.status, 0) << fit.err;
  const std::string csv = read_file(dir.file("fit_summary.csv"));
  const std::pair<const char*, double> truths[] = {{"e", 0.3}, {"c", 0.15}, {"f", 0.6}};
  for (const auto& [name, truth] : truths) {
    const PosteriorLine chains = posterior_line(csv, name);
    EXPECT_LE(chains.q025, truth) << name << "\n" << csv;
    EXPECT_GE(chains.q975, truth) << name << "\n" << csv;
  }
  // Data from the model pass the predictive check: the totals well inside their replicated
  // ranges, and no year beyond every replicate (among 89 yearly counts a few p-values outside
  // 0.025 to 0.975 arise by chance).
  const std::vector<CheckRow> rows = check_rows(read_file(dir.file("check.csv")));
  // Three statistics, each with its yearly rows and a total: two have a row for each of the 30
  // years and the third has 29, which makes 92 rows.
  ASSERT_EQ(rows.size(), 30u + 1 + 30 + 1 + 29 + 1);
  for (const CheckRow& row : rows) {
    EXPECT_TRUE(row.pValue > 0.001 && row.pValue < 0.999) << row.statistic << " " << row.year;
    if (row.year == "total") {
      EXPECT_TRUE(row.pValue >= 0.025 && row.pValue <= 0.975) << row.statistic;
      // A total within 0.025 to 0.975 must not raise the warning either, so the printed message
      // and the file have to agree.
      EXPECT_EQ(fit.err.find("of the " + row.statistic + " in total"), std::string::npos);
    }
  }
}

// A data set the model cannot give with f fixed low: every patch found in every survey of every
// year. The check says so, on standard error.
TEST(VELQUORNFit, ThePredictiveCheckFlagsDataTheModelCannotGive) {
  ScratchDir dir;
  // Both files hold the same 16 entries of 3, so the detections equal the surveys throughout: 48
  // out of 48, far above what f = 0.3 leads to.
  testing::write_file(dir.file("input.txt"), "3\t3\t3\t3\n3\t3\t3\t3\n3\t3\t3\t3\n3\t3\t3\t3\n");
  testing::write_file(dir.file("J.txt"), "3\t3\t3\t3\n3\t3\t3\t3\n3\t3\t3\t3\n3\t3\t3\t3\n");
  const RunResult fit = run_mpi(
      2, "VELQUORN_fit",
      {"-f", "0.3", "--seed", "4", "--warmup", "300", "--samples", "300", "--check-draws", "100"},
      dir.path());
  ASSERT_EQ(fit.status, 0) << fit.err;
  EXPECT_NE(fit.out.find("Posterior predictive check: 100 replicates of the data on its survey "
                         "design, from draws of the posterior\n"),
            std::string::npos)
      << fit.out;
  // The p-value is near 0 when the data exceed the replicates, so a surplus of detections shows at
  // the low end, and the message has to name that direction.
  EXPECT_NE(fit.err.find("VELQUORN_fit: warning: the predictive p-value of the detections in "
                         "total is 0, outside 0.025 to 0.975: the data have more of them than "
                         "the fitted model's replicates; the model may not fit\n"),
            std::string::npos)
      << fit.err;
}

// Five processes for three chains: two have none, and take part in every agreement all the same;
// with m free, each process rebuilds its dispersal matrix as often as its chains move m.
TEST(VELQUORNFit, ASeedGivesTheSameDrawsAndCheckOnAnyProcessCount) {
  std::string first, firstCheck, firstTable;
  for (int processes : {1, 3, 5}) {
    ScratchDir dir;
    const RunResult fit = run_mpi(processes, "VELQUORN_fit",
                                  {"-i", kInput, "-J", kSurveys, "--seed", "9", "--chains", "3",
                                   "--warmup", "200", "--samples", "100", "--m-range", "100,1000",
                                   "--check-draws", "50", "--check", "check.csv"},
                                  dir.path());
    ASSERT_EQ(fit.status, 0) << fit.err;
    const std::string draws = read_file(dir.file("fit_draws.csv"));
    const std::string check = read_file(dir.file("check.csv"));
    const std::string table = fit.out.substr(fit.out.find("Posterior predictive check"));
    if (first.empty()) first = draws, firstCheck = check, firstTable = table;
    EXPECT_EQ(draws, first) << processes << " processes";
    EXPECT_EQ(check, firstCheck) << processes << " processes";
    EXPECT_EQ(table, firstTable) << processes << " processes";
  }
  EXPECT_EQ(check_rows(firstCheck).size(), 10u + 1 + 10 + 1 + 9 + 1);
}

TEST(VELQUORNFit, RefusesWhatTheModelCannotTake) {
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"-f", "1.5"}, "Option -f needs a number from 0 to 1, not `1.5'."},
      {{"-m", "-3"}, "Option -m needs a number of 0 or more, not `-3'."},
      {{"--c-range", "0.5,0.2"},
       "Option --c-range needs two numbers LOW,HIGH of 0 or more, LOW below HIGH, not `0.5,0.2'."},
      {{"--e-range", "0,1.2"},
       "Option --e-range needs two numbers LOW,HIGH from 0 to 1, LOW below HIGH, not `0,1.2'."},
      {{"--p-range", "0.3"},
       "Option --p-range needs two numbers LOW,HIGH from 0 to 1, LOW below HIGH, not `0.3'."},
      {{"-f", "0.5", "--f-range", "0,1"},
       "Options -f and --f-range cannot go together: the first fixes f, the second frees it "
       "within bounds."},
      {{"-e", "0.1", "-c", "0.1", "-f", "0.5"},
       "Every parameter is fixed: free at least one with --e-range, --c-range, --f-range, "
       "--m-range or --p-range."},
      {{"--m-range", "0,100", "--m-prior", "log-uniform", "--method", "ml"},
       "Option --m-prior log-uniform needs a free m with a lower bound above 0 (--m-range)."},
      {{"--method", "newton"}, "Option --method needs ml, mcmc, latent or auto, not `newton'."},
      {{"--chains", "1"}, "Option --chains needs a whole number from 2 to 1000, not `1'."},
      {{"--draws", "input.txt"}, "input.txt: the output file (--draws) is the input file (-i"},
      {{"--check-draws", "100001"},
       "Option --check-draws needs a whole number from 0 to 100000, not `100001'."},
      {{"--check", "check.csv", "--check-draws", "0"},
       "Option --check needs the predictive check, which --check-draws 0 turns off."},
      {{"--method", "ml", "--draws", "d.csv"},
       "Option --draws belongs to --method mcmc: --method ml would not use it."},
      {{"--summary", "s.csv", "--method", "ml"},
       "Option --summary belongs to --method mcmc: --method ml would not use it."},
      {{"--method", "ml", "--chains", "4"},
       "Option --chains belongs to --method mcmc: --method ml would not use it."},
      {{"--method", "ml", "--samples", "100", "--warmup", "10"},
       "Option --samples belongs to --method mcmc: --method ml would not use it."},
      {{"--warmup", "10", "--method", "ml"},
       "Option --warmup belongs to --method mcmc: --method ml would not use it."},
      {{"--intervals", "none"},
       "Option --intervals belongs to --method ml: --method mcmc would not use it."},
      {{"--method", "ml", "--intervals", "wald"},
       "Option --intervals needs profile or none, not `wald'."},
  };
  ScratchDir dir;
  testing::write_file(dir.file("input.txt"), read_file(kInput));
  for (const auto& [args, message] : cases) {
    const RunResult run = run_single("VELQUORN_fit", args, dir.path());
    EXPECT_EQ(run.status, 1) << message;
    EXPECT_NE(run.err.find(message), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "") << message;
  }
}

// SIGTERM to mpirun during the chains: mpirun passes it on and kills the processes at once, which
// leaves them no time to clean up, so no temporary file may exist while the chains run. The
// earlier outputs stay as they were.
TEST(VELQUORNFit, ASignalDuringTheChainsUnderMpirunLeavesNoTemporaryFile) {
  ScratchDir dir, logs;
  for (const char* name : {"fit_draws.csv", "fit_summary.csv", "chk.csv"})
    write_file(dir.file(name), std::string("earlier ") + name + "\n");
  const pid_t mpirun = testing::start_mpi(2, "VELQUORN_fit",
                                          {"-i", kInput, "-J", kSurveys, "--warmup", "1000000",
                                           "--samples", "1000000", "--check", "chk.csv"},
                                          dir.path(), logs.path());
  ASSERT_GT(mpirun, 0);
  // The chains have begun once the root has said so.
  int status = 0;
  bool ended = false;
  for (int k = 0; k < 3000 && !ended; ++k) {
    if (testing::file_exists(logs.file("out")) &&
        read_file(logs.file("out")).find("MCMC of") != std::string::npos)
      break;
    ended = waitpid(mpirun, &status, WNOHANG) == mpirun;
    usleep(10000);
  }
  ASSERT_FALSE(ended) << read_file(logs.file("err"));
  usleep(300000);
  ASSERT_EQ(kill(mpirun, SIGTERM), 0);
  ASSERT_EQ(waitpid(mpirun, &status, 0), mpirun);
  EXPECT_EQ(testing::list_dir(dir.path()),
            (std::vector<std::string>{"chk.csv", "fit_draws.csv", "fit_summary.csv"}));
  for (const char* name : {"fit_draws.csv", "fit_summary.csv", "chk.csv"})
    EXPECT_EQ(read_file(dir.file(name)), std::string("earlier ") + name + "\n");
}

// Standard error while `step` runs.
std::string standard_error_of(const std::function<void()>& step) {
  ScratchDir dir;
  std::fflush(stderr);
  const int saved = dup(2);
  std::FILE* file = std::fopen(dir.file("err").c_str(), "w");
  dup2(fileno(file), 2);
  step();
  std::fflush(stderr);
  dup2(saved, 2);
  close(saved);
  std::fclose(file);
  return read_file(dir.file("err"));
}

TEST(FitProgress, SaysWhatIsDoneAndWhatIsLeftFromTheRootOnly) {
  RunContext root;
  root.program = "VELQUORN_fit";
  RunContext other = root;
  other.rank = 1;
  const std::string lines = standard_error_of([&] {
    FitProgress progress(root, "chains: iterations", 400, 0.0);
    usleep(20000);
    progress.update(100);
    FitProgress quiet(other, "chains: iterations", 400, 0.0);
    quiet.update(100);
    FitProgress slow(root, "starts", 10, 3600.0);
    slow.update(5);  // within its interval: nothing
  });
  ASSERT_EQ(lines_of(lines).size(), 1u) << lines;
  EXPECT_EQ(lines.rfind("VELQUORN_fit: chains: iterations: 100 of 400 done (25 %), about ", 0), 0u)
      << lines;
  EXPECT_NE(lines.find(" s left\n"), std::string::npos) << lines;
  EXPECT_EQ(duration_text(42.4), "42 s");
  EXPECT_EQ(duration_text(210.0), "3.5 min");
  EXPECT_EQ(duration_text(7560.0), "2.1 h");
}

// The run function alone, in this process without mpirun, writes the draws file the program
// writes on two processes.
TEST(FitRun, InThisProcessWritesTheProgramsFiles) {
  ScratchDir dir;
  const std::vector<std::string> args = {
      "-i",       kInput, "-J",        kSurveys, "--seed",        "4", "--chains", "2",
      "--warmup", "40",   "--samples", "20",     "--check-draws", "0", "--draws"};
  const RunResult program =
      run_mpi(2, "VELQUORN_fit", with_words(args, {dir.file("program.csv")}), dir.path());
  ASSERT_EQ(program.status, 0) << program.err;
  testing::CommandLine line("VELQUORN_fit", with_words(args, {dir.file("here.csv"), "--summary",
                                                              dir.file("here_summary.csv")}));
  RunContext ctx;
  ctx.program = "VELQUORN_fit";
  const FitOptions o = parse_fit_options(line.argc(), line.argv());
  EXPECT_EQ(run_fit(ctx, o), 0);
  // The files name the draws file's own data relative to it; both lie in one folder.
  EXPECT_EQ(read_file(dir.file("here.csv")), read_file(dir.file("program.csv")));
}

}  // namespace
}  // namespace velquorn

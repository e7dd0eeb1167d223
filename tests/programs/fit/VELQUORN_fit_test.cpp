// The fit's likelihood against VELQUORN_MPI's cell, its maximum against the grid, its profile
// intervals, its answer on any process count, its recovery of simulated truths and its refusals.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "fit_model.hpp"
#include "fit_progress.hpp"
#include "grid_estimation.hpp"
#include "maximum_likelihood.hpp"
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

// The estimators weigh a patch surveyed in the first year 1 in both states; the fit weighs it p
// and 1 - p, so at p = 0.5 its ln L is theirs less ln 2 for each such patch.
double surveyed_first_year_share(const SurveyData& data) {
  unsigned surveyed = 0;
  for (unsigned k = 0; k < data.patchCount; ++k) surveyed += data.surveys[0][k] > 0;
  return surveyed * std::log(2.0);
}

std::vector<std::vector<double>> grid_table(const ScratchDir& dir,
                                            const std::vector<std::string>& options) {
  std::vector<std::string> args = {"-i", kInput, "-J", kSurveys, "-o", dir.file("loglik.txt")};
  args.insert(args.end(), options.begin(), options.end());
  const RunResult run = run_mpi(1, "VELQUORN_MPI", args, dir.path());
  EXPECT_EQ(run.status, 0) << run.err;
  std::vector<std::vector<double>> table;
  for (const std::string& line : lines_of(read_file(dir.file("loglik.txt")))) {
    std::istringstream in(line);
    std::vector<double> row;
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

FitSpace space_of(std::vector<FreeParameter> free, FitParameters values = {}) {
  FitSpace space;
  space.values = values;
  space.free = std::move(free);
  return space;
}

FitPoint best_of(FitModel& model, const FitSpace& space, unsigned starts) {
  FitPoint best;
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

TEST(MaximumLikelihood, ProfileEndsFallByTheChiSquarePoint) {
  auto model = example_model();
  const FitSpace space = space_of({{0, 0.0, 1.0}, {1, 0.0, 1.0}, {2, 0.0, 1.0}});
  const FitPoint best = best_of(*model, space, 3);
  for (unsigned k = 0; k < 3; ++k) {
    const ProfileInterval interval = profile_interval(*model, space, best, k);
    ASSERT_FALSE(interval.lowerAtBound || interval.upperAtBound) << k;
    EXPECT_LT(interval.lower, best.freeValues[k]);
    EXPECT_GT(interval.upper, best.freeValues[k]);
    for (double end : {interval.lower, interval.upper})
      EXPECT_NEAR(profile_log_likelihood(*model, space, best, k, end),
                  best.logLikelihood - kProfileDrop, 1e-4)
          << k << " at " << end;
  }
}

TEST(MaximumLikelihood, StartsDependOnTheSeedAndTheirNumberAlone) {
  const FitSpace space = space_of({{0, 0.2, 0.4}, {3, 50.0, 5000.0}});
  const std::vector<double> start = draw_start(space, 9, 3);
  EXPECT_EQ(start, draw_start(space, 9, 3));
  EXPECT_NE(start, draw_start(space, 9, 4));
  EXPECT_NE(start, draw_start(space, 10, 3));
  EXPECT_TRUE(start[0] >= 0.2 && start[0] <= 0.4 && start[1] >= 50.0 && start[1] <= 5000.0);
}

// The lines of the fit's answer: from "Maximised" on.
std::string answer(const std::string& out) {
  const std::size_t at = out.find("Maximised");
  return at == std::string::npos ? "" : out.substr(at);
}

TEST(VELQUORNFit, SameSeedSameAnswerOnOneAndThreeProcesses) {
  ScratchDir dir;
  const std::vector<std::string> args = {"-i",     kInput, "-J",       kSurveys, "--method", "ml",
                                         "--seed", "7",    "--starts", "5",      "-m",       "300"};
  const RunResult one = run_mpi(1, "VELQUORN_fit", args, dir.path());
  const RunResult three = run_mpi(3, "VELQUORN_fit", args, dir.path());
  ASSERT_EQ(one.status, 0) << one.err;
  ASSERT_EQ(three.status, 0) << three.err;
  EXPECT_FALSE(answer(one.out).empty()) << one.out;
  EXPECT_EQ(answer(one.out), answer(three.out));
}

struct Estimate {
  double value = NAN, lower = NAN, upper = NAN;
};

Estimate estimate_of(const std::string& out, const std::string& name) {
  for (const std::string& line : lines_of(out))
    if (line.rfind(name + "\t", 0) == 0) {
      Estimate e;
      std::istringstream in(line.substr(name.size() + 1));
      in >> e.value >> e.lower;
      in.ignore(64, '\t');
      in >> e.upper;
      return e;
    }
  return {};
}

TEST(VELQUORNFit, RecoversSimulatedTruthsWithinTheirIntervals) {
  ScratchDir dir;
  const RunResult simulated = run_mpi(
      1, "VELQUORN_simulate",
      {"-N", "8", "-Y", "30", "-e", "0.3", "-c", "0.15", "-f", "0.6", "--seed", "11"}, dir.path());
  ASSERT_EQ(simulated.status, 0) << simulated.err;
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
  EXPECT_EQ(run.err.find("the estimate of c"), std::string::npos) << run.err;
  const Estimate e = estimate_of(run.out, "e");
  EXPECT_NEAR(e.value, 0.5, 1e-6);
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

// A free parameter's line of the summary file: mean, sd, quantiles, MCSE and ESS.
struct PosteriorLine {
  double mean = NAN, sd = NAN, q025 = NAN, q975 = NAN, mcse = NAN, rhat = NAN, essTail = NAN;
};

PosteriorLine posterior_line(const std::string& csv, const std::string& name) {
  for (const std::string& line : lines_of(csv)) {
    if (line.compare(0, name.size() + 1, name + ",") != 0) continue;
    std::vector<double> v;
    std::istringstream in(line.substr(name.size() + 1));
    for (std::string field; std::getline(in, field, ',');) v.push_back(std::stod(field));
    // mean,sd,q2.5,q50,q97.5,mcse_mean,rhat,rhat_bulk,rhat_tail,ess_bulk,ess_tail,acceptance
    return {v.at(0), v.at(1), v.at(2), v.at(4), v.at(5), v.at(6), v.at(10)};
  }
  ADD_FAILURE() << "no line of " << name << " in\n" << csv;
  return {};
}

// The grid summary's "e: mean=... sd=... 95% credible interval=[lo, hi]".
PosteriorLine grid_line(const std::string& console, const std::string& name) {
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
  std::string statistic, year;
  double pValue = NAN;
};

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
  ASSERT_EQ(rows.size(), 30u + 1 + 30 + 1 + 29 + 1);
  for (const CheckRow& row : rows) {
    EXPECT_TRUE(row.pValue > 0.001 && row.pValue < 0.999) << row.statistic << " " << row.year;
    if (row.year == "total") {
      EXPECT_TRUE(row.pValue >= 0.025 && row.pValue <= 0.975) << row.statistic;
      EXPECT_EQ(fit.err.find("of the " + row.statistic + " in total"), std::string::npos);
    }
  }
}

// A data set the model cannot give with f fixed low: every patch found in every survey of every
// year. The check says so, on standard error.
TEST(VELQUORNFit, ThePredictiveCheckFlagsDataTheModelCannotGive) {
  ScratchDir dir;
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
      {{"--method", "newton"}, "Option --method needs ml or mcmc, not `newton'."},
      {{"--chains", "1"}, "Option --chains needs a whole number from 2 to 1000, not `1'."},
      {{"--draws", "input.txt"}, "input.txt: the output file (--draws) is the input file (-i"},
      {{"--check-draws", "100001"},
       "Option --check-draws needs a whole number from 0 to 100000, not `100001'."},
      {{"--check", "check.csv", "--check-draws", "0"},
       "Option --check needs the predictive check, which --check-draws 0 turns off."},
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

}  // namespace
}  // namespace velquorn

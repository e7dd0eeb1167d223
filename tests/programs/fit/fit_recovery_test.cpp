// The fit recovers the terms a data set was simulated with: 10 patches with areas on extinction
// and emigration, the sigmoid form and the simultaneous order with rescue, simulated and fitted by
// the programs themselves with fixed seeds (so the same numbers on every machine and process
// count), each posterior mean within 3.3 posterior sd of its truth.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "test_support.hpp"

namespace velquorn {
namespace {

using testing::lines_of;
using testing::read_file;
using testing::run_mpi;
using testing::RunResult;
using testing::ScratchDir;

// A free parameter's line of the fit's summary file: its name, mean, sd and R-hat.
struct SummaryRow {
  std::string line, name;
  double mean = 0.0, sd = 0.0, rhat = 0.0;
};
std::vector<SummaryRow> summary_rows(const std::string& path) {
  std::vector<SummaryRow> rows;
  const std::vector<std::string> lines = lines_of(read_file(path));
  for (std::size_t i = 1; i < lines.size(); ++i) {
    std::stringstream cells(lines[i]);
    std::vector<std::string> fields;
    for (std::string field; std::getline(cells, field, ',');) fields.push_back(field);
    // The model comparison's rows follow the parameters'.
    if (!fields.empty() && fields[0] == "elpd_loo") break;
    if (fields.size() < 8) {
      ADD_FAILURE() << "a short line: " << lines[i];
      continue;
    }
    rows.push_back(
        {lines[i], fields[0], std::stod(fields[1]), std::stod(fields[2]), std::stod(fields[7])});
  }
  return rows;
}

TEST(FitRecovery, TheIncidenceFunctionTermsComeBackWithinTheirPosteriorSpread) {
  ScratchDir dir;
  const std::map<std::string, double> truth = {
      {"e", 0.3}, {"f", 0.6}, {"x", 0.5}, {"b", 0.5}, {"y", 0.8}};
  const std::vector<std::string> model = {
      "-d",      "100",     "-m",           "200",      "--colonisation",
      "sigmoid", "--order", "simultaneous", "--rescue", "1"};
  std::vector<std::string> simulate = {
      "-N", "10",  "-Y",           "100",         "-j",          "3",         "-e",     "0.3",
      "-y", "0.8", "-f",           "0.6",         "-p",          "0.5",       "-x",     "0.5",
      "-b", "0.5", "--draw-areas", "lognormal:1", "--areas-out", "areas.txt", "--seed", "7"};
  simulate.insert(simulate.end(), model.begin(), model.end());
  const RunResult data = run_mpi(1, "VELQUORN_simulate", simulate, dir.path());
  ASSERT_EQ(data.status, 0) << data.err;

  // The posterior has long ridges (a high e made up for by rescue from large patches), which the
  // chains cross only after a long warm-up.
  std::vector<std::string> fit = {"--areas", "areas.txt", "--method",      "mcmc",      "--chains",
                                  "4",       "--warmup",  "10000",         "--samples", "5000",
                                  "--seed",  "3",         "--check-draws", "0"};
  fit.insert(fit.end(), model.begin(), model.end());
  const RunResult run = run_mpi(4, "VELQUORN_fit", fit, dir.path());
  ASSERT_EQ(run.status, 0) << run.err;

  const std::vector<SummaryRow> rows = summary_rows(dir.file("fit_summary.csv"));
  ASSERT_EQ(rows.size(), truth.size());
  for (const SummaryRow& row : rows) {
    ASSERT_EQ(truth.count(row.name), 1u) << row.line;
    EXPECT_LT(std::fabs(row.mean - truth.at(row.name)) / row.sd, 3.3) << row.line;
    EXPECT_LT(row.rhat, 1.05) << row.name << ": the chains have not mixed";
  }
}

// A two-level habitat on extinction and detection of 200 isolated sites over 10 years, simulated
// from a patches file and fitted from it with g and c fixed at their truths: both coefficients
// within 3.3 posterior sd of theirs, and e and f too.
TEST(FitRecovery, TheCovariatesOfExtinctionAndDetectionComeBackWithinTheirPosteriorSpread) {
  ScratchDir dir;
  std::string patches = "site,habitat\n", sites;
  for (unsigned i = 0; i < 200; ++i) {
    patches += "S" + std::to_string(i) + (i % 2 == 0 ? ",natural\n" : ",pasture\n");
    sites += "S" + std::to_string(i) + "\n";
  }
  testing::write_file(dir.file("p.csv"), patches);
  testing::write_file(dir.file("sites.txt"), sites);
  const std::map<std::string, double> truth = {
      {"e", 0.35}, {"f", 0.5}, {"beta_e:habitat=pasture", -0.7}, {"beta_f:habitat=pasture", -1.0}};
  const std::vector<std::string> model = {"-m",
                                          "0",
                                          "-g",
                                          "0.2",
                                          "--patches",
                                          "p.csv",
                                          "--extinction-covariates",
                                          "habitat",
                                          "--detection-covariates",
                                          "habitat"};
  std::vector<std::string> simulate = {"-Y",
                                       "10",
                                       "-j",
                                       "3",
                                       "-e",
                                       "0.35",
                                       "-f",
                                       "0.5",
                                       "-p",
                                       "0.5",
                                       "--seed",
                                       "5",
                                       "--extinction-coefficients",
                                       "-0.7",
                                       "--detection-coefficients",
                                       "-1"};
  simulate.insert(simulate.end(), model.begin(), model.end());
  const RunResult data = run_mpi(1, "VELQUORN_simulate", simulate, dir.path());
  ASSERT_EQ(data.status, 0) << data.err;

  std::vector<std::string> fit = {"-c",        "0.1",  "--chains", "4", "--warmup",      "10000",
                                  "--samples", "5000", "--seed",   "7", "--check-draws", "0"};
  fit.insert(fit.end(), model.begin(), model.end());
  const RunResult run = run_mpi(4, "VELQUORN_fit", fit, dir.path());
  ASSERT_EQ(run.status, 0) << run.err;

  const std::vector<SummaryRow> rows = summary_rows(dir.file("fit_summary.csv"));
  ASSERT_EQ(rows.size(), truth.size());
  for (const SummaryRow& row : rows) {
    ASSERT_EQ(truth.count(row.name), 1u) << row.line;
    EXPECT_LT(std::fabs(row.mean - truth.at(row.name)) / row.sd, 3.3) << row.line;
  }
}

}  // namespace
}  // namespace velquorn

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

  const std::vector<std::string> lines = lines_of(read_file(dir.file("fit_summary.csv")));
  ASSERT_EQ(lines.size(), 1 + truth.size());
  for (std::size_t i = 1; i < lines.size(); ++i) {
    std::stringstream row(lines[i]);
    std::string name, mean, sd, rest;
    std::getline(row, name, ',');
    std::getline(row, mean, ',');
    std::getline(row, sd, ',');
    for (int skip = 0; skip < 4; ++skip) std::getline(row, rest, ',');
    std::string rhat;
    std::getline(row, rhat, ',');
    ASSERT_EQ(truth.count(name), 1u) << lines[i];
    const double distance = std::fabs(std::stod(mean) - truth.at(name)) / std::stod(sd);
    EXPECT_LT(distance, 3.3) << name << ": " << lines[i];
    EXPECT_LT(std::stod(rhat), 1.05) << name << ": the chains have not mixed";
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

  const std::vector<std::string> lines = lines_of(read_file(dir.file("fit_summary.csv")));
  ASSERT_EQ(lines.size(), 1 + truth.size());
  for (std::size_t i = 1; i < lines.size(); ++i) {
    std::stringstream row(lines[i]);
    std::string name, mean, sd;
    std::getline(row, name, ',');
    std::getline(row, mean, ',');
    std::getline(row, sd, ',');
    ASSERT_EQ(truth.count(name), 1u) << lines[i];
    const double distance = std::fabs(std::stod(mean) - truth.at(name)) / std::stod(sd);
    EXPECT_LT(distance, 3.3) << name << ": " << lines[i];
  }
}

}  // namespace
}  // namespace velquorn

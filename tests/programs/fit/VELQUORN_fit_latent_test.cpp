// VELQUORN_fit --method latent end to end: on 6 patches, under each term of the model and with
// covariates on extinction and detection, its posterior against the exact fit's (--method mcmc)
// within their Monte Carlo errors; the same files on 1, 2 and 3 processes and 3 threads; its
// occupancy table against the imputation's and its last states into the forecast; its draws file
// read back; its predictive check, replicated from its own draws (their coefficients too) in the
// exact fit's layout; --method auto; its refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "fit_model.hpp"
#include "fit_options.hpp"
#include "model_options.hpp"
#include "posterior_draws.hpp"
#include "predictive_check.hpp"
#include "run_frame.hpp"
#include "survey_data.hpp"
#include "test_support.hpp"

namespace velquorn {
namespace {

using testing::lines_of;
using testing::read_file;
using testing::run_mpi;
using testing::run_single;
using testing::RunResult;
using testing::ScratchDir;

// One free parameter's posterior as a run's files give it: the mean with its MCSE, and the
// 2.5 % and 97.5 % quantiles of the draws with theirs, sqrt(q (1 - q) / tail ESS) on the
// probability scale carried to the draws' scale by their own quantiles.
struct Posterior {
  // The summary's own mean and Monte Carlo standard error, taken over as printed.
  double mean = 0.0, meanError = 0.0;
  // Index 0 is the 2.5 % end and index 1 the 97.5 % end in both arrays.
  double ends[2] = {0.0, 0.0}, endErrors[2] = {0.0, 0.0};
};

// Interpolates linearly between neighbouring order statistics. `sorted` must be in ascending order
// and hold at least one value. For {1, 2, 3, 4, 5} and q = 0.975 the place is 0.975 * 4 = 3.9, so
// the result is 4 + 0.9 * (5 - 4) = 4.9.
double quantile(const std::vector<double>& sorted, double q) {
  const double place = q * static_cast<double>(sorted.size() - 1);
  const std::size_t below = static_cast<std::size_t>(place);
  // At q = 1, or with a single value, there is no next element to interpolate towards.
  if (below + 1 >= sorted.size()) return sorted.back();
  return sorted[below] + (sorted[below + 1] - sorted[below]) * (place - static_cast<double>(below));
}

// Reads a fit's two files in turn. The summary decides which parameters count and gives their
// mean, MCSE and tail ESS; the draws file then gives the values from which the two ends and their
// errors are computed. Both files must carry the same stem.
std::map<std::string, Posterior> posteriors(const ScratchDir& dir, const std::string& stem) {
  std::map<std::string, Posterior> result;
  std::map<std::string, double> tailEss;
  const std::vector<std::string> summary = lines_of(read_file(dir.file(stem + "_summary.csv")));
  // Starts at 1 to pass over the column names. Of the cells, 0 is the name, 1 the mean, 6 the MCSE
  // and 11 the tail ESS, so a change in the summary's columns has to be followed here.
  for (std::size_t k = 1; k < summary.size(); ++k) {
    std::vector<std::string> cells;
    std::stringstream row(summary[k]);
    for (std::string cell; std::getline(row, cell, ',');) cells.push_back(cell);
    // The parameters alone: not the occupied counts, nor the exact fit's model comparison.
    if (cells[0].rfind("occupied_", 0) == 0 || cells[6] == "NA") continue;
    Posterior& p = result[cells[0]];
    p.mean = std::stod(cells[1]);
    p.meanError = std::stod(cells[6]);
    tailEss[cells[0]] = std::stod(cells[11]);
  }
  std::vector<std::string> header;
  std::map<std::string, std::vector<double>> draws;
  for (const std::string& line : lines_of(read_file(dir.file(stem + "_draws.csv")))) {
    // The settings at the head of the draws file begin with '#'. The first line without it names
    // the columns, and the lines after that are draws.
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> cells;
    std::stringstream row(line);
    for (std::string cell; std::getline(row, cell, ',');) cells.push_back(cell);
    if (header.empty()) {
      header = cells;
      continue;
    }
    // Starts after chain and draw and stops before the last column, loglik: for
    // chain,draw,e,c,f,m,p,loglik it visits columns 2 to 6. A column that the summary pass skipped
    // is not in `result` and is left out here too.
    for (std::size_t c = 2; c + 1 < header.size(); ++c)
      if (result.count(header[c])) draws[header[c]].push_back(std::stod(cells[c]));
  }
  for (auto& [name, p] : result) {
    std::vector<double>& v = draws[name];
    // quantile() needs ascending values, and the order of the draws no longer matters once the
    // tail ESS has been read from the summary.
    std::sort(v.begin(), v.end());
    const double qs[2] = {0.025, 0.975};
    for (int side = 0; side < 2; ++side) {
      // The standard error of the estimated probability at this end. With q = 0.025 and a tail ESS
      // of 1000 it is sqrt(0.024375 / 1000), about 0.0049, so the error of the end is half the
      // distance between the quantiles at about 0.0201 and 0.0299.
      const double q = qs[side], spread = std::sqrt(q * (1 - q) / tailEss[name]);
      p.ends[side] = quantile(v, q);
      // The clamps keep the probabilities within 0 and 1. They take effect when the tail ESS is
      // below 39, where the spread at either end exceeds 0.025.
      p.endErrors[side] =
          0.5 * (quantile(v, std::min(1.0, q + spread)) - quantile(v, std::max(0.0, q - spread)));
    }
  }
  return result;
}

// One variant of the model: the options that simulate its data and those that fit it. They are
// kept apart because the simulation takes true values where the fit takes ranges.
struct TermCase {
  const char* name;
  std::vector<std::string> simulate;  // beyond -N -Y -j -f --seed
  std::vector<std::string> fit;       // beyond -i -J, the method and its settings
};

// The ranges given to the fit contain the simulated values, for example y = 0.5 in 0.05 to 3 and m
// = 300 in 50 to 1000. In "isolated" the fit holds m and c at 0 and leaves g a range. In
// "detection by year" the data have one f for all years, while the fit lets it differ between
// them.
const std::vector<TermCase> kCases = {
    {"plain", {"-e", "0.3", "-c", "0.3", "-m", "400"}, {}},
    {"areas",
     {"-e", "0.3", "-c", "0.3", "-x", "0.5", "-b", "0.5", "--draw-areas", "lognormal:1",
      "--areas-out", "areas.txt"},
     {"--areas", "areas.txt", "--x-range", "0,2", "--b-range", "0,2"}},
    {"exponential",
     {"-e", "0.3", "-c", "0.3", "--colonisation", "exponential"},
     {"--colonisation", "exponential"}},
    {"sigmoid",
     {"-e", "0.3", "-y", "0.5", "--colonisation", "sigmoid"},
     {"--colonisation", "sigmoid", "--y-range", "0.05,3"}},
    {"outside", {"-e", "0.3", "-c", "0.2", "-g", "0.1"}, {"--g-range", "0,0.5"}},
    {"simultaneous rescue",
     {"-e", "0.4", "-c", "0.3", "--order", "simultaneous", "--rescue", "1"},
     {"--order", "simultaneous", "--rescue", "1"}},
    {"detection by year", {"-e", "0.3", "-c", "0.3"}, {"--detection-by-year", "free"}},
    {"isolated", {"-e", "0.3", "-m", "0", "-g", "0.2"}, {"-m", "0", "-c", "0", "--g-range", "0,1"}},
    {"m free", {"-e", "0.3", "-c", "0.3", "-m", "300"}, {"--m-range", "50,1000"}},
};

// Runs VELQUORN_fit in `dir` on the input.txt and J.txt that a simulation left there, and names
// its files after `stem`, as posteriors() expects. The predictive check is turned off.
RunResult fit(const ScratchDir& dir, int processes, const std::string& method,
              const std::string& stem, const std::vector<std::string>& extra) {
  std::vector<std::string> args = {"--method",      method,
                                   "--seed",        "5",
                                   "--draws",       stem + "_draws.csv",
                                   "--summary",     stem + "_summary.csv",
                                   "--check-draws", "0",
                                   "--warmup",      "1000",
                                   "--samples",     "3000"};
  // `extra` goes last so that a caller can repeat an option and replace the setting above: tests
  // with shorter runs pass --warmup and --samples again, and two chains with --samples 20 then
  // give 40 draws.
  args.insert(args.end(), extra.begin(), extra.end());
  return run_mpi(processes, "VELQUORN_fit", args, dir.path());
}

// Data of `patches` patches over 4 years simulated into dir, then a short latent fit of two
// chains on one process, its files named "wide".
RunResult simulate_and_fit_wide(const ScratchDir& dir, const std::string& patches,
                                const std::string& warmup, const std::string& samples) {
  const RunResult data =
      run_mpi(1, "VELQUORN_simulate", {"-N", patches, "-Y", "4", "--seed", "4"}, dir.path());
  // EXPECT and not ASSERT: a fatal assertion returns without a value, which this function,
  // returning a RunResult, cannot do.
  EXPECT_EQ(data.status, 0) << data.err;
  return fit(dir, 1, "latent", "wide", {"--chains", "2", "--warmup", warmup, "--samples", samples});
}

// The exact fit's and the latent fit's posteriors of every free parameter, files exact_* and
// latent_*: means and both 95 % ends within 3 of their combined Monte Carlo errors.
void expect_same_posterior(const ScratchDir& dir, const std::string& name) {
  const std::map<std::string, Posterior> a = posteriors(dir, "exact"),
                                         b = posteriors(dir, "latent");
  // Equal sizes together with the lookup of each name below mean that the two fits have the same
  // set of free parameters.
  ASSERT_EQ(a.size(), b.size()) << name;
  for (const auto& [parameter, p] : a) {
    // Comes before b.at(), which would throw on a missing name and end the test without saying
    // which parameter it was. As a fatal assertion it leaves this helper only, and the calling
    // test goes on.
    ASSERT_EQ(b.count(parameter), 1u) << name << ": " << parameter;
    const Posterior& q = b.at(parameter);
    // The two fits are separate estimates, so their errors add in quadrature: errors of 0.003 and
    // 0.004 combine to 0.005 and allow a difference of 0.015.
    EXPECT_NEAR(p.mean, q.mean, 3 * std::hypot(p.meanError, q.meanError))
        << name << ": the mean of " << parameter;
    for (int side = 0; side < 2; ++side)
      EXPECT_NEAR(p.ends[side], q.ends[side], 3 * std::hypot(p.endErrors[side], q.endErrors[side]))
          << name << ": the " << (side ? "97.5" : "2.5") << " % point of " << parameter;
  }
}

TEST(VELQUORNFitLatent, AgreesWithTheExactFitWithinTheirMonteCarloErrors) {
  for (const TermCase& k : kCases) {
    ScratchDir dir;
    // Six patches are well within the exact fit's limit of 12 in a group. The simulation's seed
    // here and the fits' seed in fit() are fixed, so that the outcome does not change from one run
    // to the next.
    std::vector<std::string> simulate = {"-N", "6",  "-Y",  "10",     "-j",
                                         "2",  "-f", "0.6", "--seed", "11"};
    simulate.insert(simulate.end(), k.simulate.begin(), k.simulate.end());
    const RunResult data = run_mpi(1, "VELQUORN_simulate", simulate, dir.path());
    ASSERT_EQ(data.status, 0) << k.name << ": " << data.err;
    const RunResult exact = fit(dir, 2, "mcmc", "exact", k.fit);
    ASSERT_EQ(exact.status, 0) << k.name << ": " << exact.err;
    // Same data, same model options and same folder as the exact fit; only the method and the stem
    // differ, which keeps the first fit's files for the comparison.
    const RunResult latent = fit(dir, 2, "latent", "latent", k.fit);
    ASSERT_EQ(latent.status, 0) << k.name << ": " << latent.err;
    expect_same_posterior(dir, k.name);
  }
}

// Each patch's E moved by a numeric covariate and each patch-year's f by a two-level one, their
// coefficients free with e, c and f: the walks that replace the Beta draws against the sum over
// every hidden state.
TEST(VELQUORNFitLatent, AgreesWithTheExactFitWithCovariatesOnExtinctionAndDetection) {
  ScratchDir dir;
  testing::write_file(dir.file("p.csv"),
                      "site,x,y,elevation,habitat\nA,0,0,120,wet\nB,150,40,300,dry\n"
                      "C,320,0,210,wet\nD,80,260,90,dry\nE,400,300,410,wet\nF,250,180,260,dry\n");
  testing::write_file(dir.file("sites.txt"), "A\nB\nC\nD\nE\nF\n");
  // The options that the simulation and the fits share. The coefficients are not among them, since
  // the simulation is given their values and the fits have to estimate them.
  std::vector<std::string> model = {"--patches",
                                    "p.csv",
                                    "--sites",
                                    "sites.txt",
                                    "--extinction-covariates",
                                    "elevation",
                                    "--detection-covariates",
                                    "habitat"};
  std::vector<std::string> simulate = {"-Y",
                                       "10",
                                       "-j",
                                       "2",
                                       "-f",
                                       "0.6",
                                       "--seed",
                                       "11",
                                       "-e",
                                       "0.3",
                                       "-c",
                                       "0.3",
                                       "--extinction-coefficients",
                                       "0.5",
                                       "--detection-coefficients",
                                       "-0.6"};
  // Appended before --coefficient-range joins `model`: the range is for the fits alone, and it
  // contains the simulated 0.5 and -0.6.
  simulate.insert(simulate.end(), model.begin(), model.end());
  const RunResult data = run_mpi(1, "VELQUORN_simulate", simulate, dir.path());
  ASSERT_EQ(data.status, 0) << data.err;
  model.insert(model.end(), {"--coefficient-range", "-3,3"});
  const RunResult exact = fit(dir, 2, "mcmc", "exact", model);
  ASSERT_EQ(exact.status, 0) << exact.err;
  const RunResult latent = fit(dir, 2, "latent", "latent", model);
  ASSERT_EQ(latent.status, 0) << latent.err;
  // A numeric covariate makes one column under its own name. The two-level habitat makes one for
  // dry, measured against wet, so the column carries the level's name as well.
  EXPECT_NE(read_file(dir.file("latent_draws.csv"))
                .find("chain,draw,e,c,f,m,p,beta_e:elevation,beta_f:habitat=dry,loglik\n"),
            std::string::npos);
  expect_same_posterior(dir, "covariates");

  // The predictive check of the same fit replicates each draw with its own coefficients: its file
  // is that of the replicates simulated again here, the terms and landscape the fit's options give.
  std::vector<std::string> check = {"--method",      "latent",
                                    "--seed",        "5",
                                    "--warmup",      "200",
                                    "--samples",     "300",
                                    "--check-draws", "40",
                                    "--check",       "check.csv",
                                    "--draws",       "check_draws.csv",
                                    "--summary",     "check_summary.csv"};
  check.insert(check.end(), model.begin(), model.end());
  const RunResult checked = run_mpi(2, "VELQUORN_fit", check, dir.path());
  ASSERT_EQ(checked.status, 0) << checked.err;
  // The options are parsed again inside the test process, which does not run in the scratch
  // folder, so the file names among them need their full paths.
  std::vector<std::string> here = {"-i", dir.file("input.txt"), "-J", dir.file("J.txt")};
  for (const std::string& word : model)
    here.push_back(word == "p.csv" || word == "sites.txt" ? dir.file(word) : word);
  testing::CommandLine line("VELQUORN_fit", here);
  // Parsing with the program's own function makes the terms and the landscape below follow from
  // the same options as the fit's, covariates included.
  const FitOptions o = parse_fit_options(line.argc(), line.argv());
  const RunContext ctx;
  const SurveyData survey = read_survey_data(ctx, dir.file("input.txt"), dir.file("J.txt"));
  // 6 and 10 are the patches of p.csv and the years given by -Y.
  const ModelTerms terms = resolve_model_terms(o.terms, 6, 10, dir.file("input.txt"));
  const Landscape landscape =
      model_landscape(o.model.layout, o.model.spacing, o.terms, 6, dir.file("input.txt"));
  // The draws come back from their text file, so the byte comparison at the end also needs the
  // printed digits to be enough to repeat the simulated counts.
  const PosteriorDraws draws = read_posterior_draws(dir.file("check_draws.csv"));
  std::vector<CheckCounts> replicates;
  for (unsigned r = 0; r < 40; ++r) {
    // The count of 40 must be that of --check-draws, because replicate_draw() uses it with the
    // number of draws to choose the draw for replicate r.
    const PosteriorDraw& d = draws.draws[replicate_draw(r, 40, draws.draws.size())];
    FitParameters x{d.e, d.c, d.f, d.m, d.p};
    // Set separately from the five scalar parameters. Without this line the replicates would be
    // simulated with no covariate effect and the files would differ.
    x.coefficients = d.coefficients;
    // 5 is the fit's --seed and r the replicate's number. The replicate depends on these and not
    // on a running generator, so it can be repeated here outside the parallel run.
    replicates.push_back(replicate_counts(survey, landscape, terms, x, 5, r));
  }
  const std::string again = dir.file("again.csv");
  std::FILE* out = std::fopen(again.c_str(), "w");
  ASSERT_NE(out, nullptr);
  write_check_csv(out,
                  summarise_check(check_counts(survey.detections, survey.surveys), replicates));
  // Must come before the file is read back, as buffered output may not have reached it until then.
  std::fclose(out);
  EXPECT_EQ(read_file(dir.file("check.csv")), read_file(again));
}

TEST(VELQUORNFitLatent, WritesTheSameFilesOnOneTwoAndThreeProcessesAndThreads) {
  ScratchDir dir;
  const RunResult data = run_mpi(1, "VELQUORN_simulate",
                                 {"-N", "5", "-Y", "6", "-e", "0.3", "-c", "0.4", "--seed", "2",
                                  "--draw-areas", "lognormal:1", "--areas-out", "areas.txt"},
                                 dir.path());
  ASSERT_EQ(data.status, 0) << data.err;
  // Three chains divide evenly over 1 and 3 processes but not over 2, so the files are also
  // compared when the processes have unequal shares.
  const std::vector<std::string> terms = {"--areas",
                                          "areas.txt",
                                          "--colonisation",
                                          "sigmoid",
                                          "--g-range",
                                          "0,0.3",
                                          "--detection-by-year",
                                          "free",
                                          "--chains",
                                          "3",
                                          "--warmup",
                                          "200",
                                          "--samples",
                                          "300"};
  // The draws file must stay first: the check of the method line below reads files[0].
  const std::vector<std::string> kinds = {"_draws.csv", "_summary.csv", "_occupancy.txt",
                                          "_last.csv"};
  std::vector<std::string> first;
  // 0: one process with three threads, which share each exact ln L.
  for (int processes : {1, 2, 3, 0}) {
    const std::string stem = "p" + std::to_string(processes);
    std::vector<std::string> args = terms;
    if (processes == 0) args.insert(args.end(), {"--threads", "3"});
    args.insert(args.end(),
                {"--occupancy", stem + "_occupancy.txt", "--last-states", stem + "_last.csv"});
    // The threaded run has the label 0 but still needs one process; its files keep the stem p0,
    // apart from those of p1.
    const RunResult run = fit(dir, std::max(processes, 1), "latent", stem, args);
    ASSERT_EQ(run.status, 0) << run.err;
    std::vector<std::string> files;
    for (const std::string& kind : kinds) files.push_back(read_file(dir.file(stem + kind)));
    if (processes == 1) {
      first = files;
      // Checked once only: the other runs' draws files have to equal this one, so the line is in
      // them too.
      EXPECT_NE(files[0].find("# method = latent\n"), std::string::npos);
      continue;
    }
    // No file names itself, so each is the same to the byte.
    for (std::size_t k = 0; k < kinds.size(); ++k)
      EXPECT_EQ(files[k], first[k]) << kinds[k] << " on " << processes << " processes";
  }
}

// The posterior occupancy of every patch-year against the imputation's smoothed table averaged
// over the same draws, which sums over every hidden path; the last year's states against the
// summary's count of occupied patches in the last year.
TEST(VELQUORNFitLatent, WritesTheOccupancyTheImputationSmoothsAndEachDrawsLastStates) {
  ScratchDir dir;
  const RunResult data = run_mpi(
      1, "VELQUORN_simulate",
      {"-N", "6", "-Y", "8", "-j", "2", "-e", "0.3", "-c", "0.3", "-f", "0.5", "--seed", "11"},
      dir.path());
  ASSERT_EQ(data.status, 0) << data.err;
  // The default of four chains with 3000 samples gives 12000 draws, the number that the
  // last-states file and the average at the end rely on.
  const RunResult run =
      fit(dir, 2, "latent", "fit", {"--occupancy", "occupancy.txt", "--last-states", "last.csv"});
  ASSERT_EQ(run.status, 0) << run.err;
  // Smooths over 2000 of those 12000 draws, with both hidden-state computations resting on the
  // same fit.
  const RunResult smooth =
      run_mpi(2, "VELQUORN_impute_MPI",
              {"--posterior-draws", "fit_draws.csv", "--draws-used", "2000", "--smoothed",
               "smoothed.txt", "-o", "counts.txt", "-q", "patches.txt"},
              dir.path());
  ASSERT_EQ(smooth.status, 0) << smooth.err;
  const std::vector<std::string> ours = lines_of(read_file(dir.file("occupancy.txt")));
  const std::vector<std::string> theirs = lines_of(read_file(dir.file("smoothed.txt")));
  ASSERT_EQ(ours.size(), 8u);
  ASSERT_EQ(theirs.size(), 8u);
  // A line is a year and a column a patch in both tables, so the values are paired by position.
  for (std::size_t t = 0; t < ours.size(); ++t) {
    std::stringstream a(ours[t]), b(theirs[t]);
    for (int k = 0; k < 6; ++k) {
      double p = -1, q = -1;
      a >> p;
      b >> q;
      // Both are averages over correlated draws: 0.04 is about three of the states' errors.
      EXPECT_NEAR(p, q, 0.04) << "year " << t << ", patch " << k;
    }
  }
  const std::vector<std::string> last = lines_of(read_file(dir.file("last.csv")));
  // One header line and one line for each of the 4 * 3000 draws.
  ASSERT_EQ(last.size(), 1u + 4u * 3000u);
  EXPECT_EQ(last[0], "chain,draw,patch_0,patch_1,patch_2,patch_3,patch_4,patch_5");
  // The first and last lines show the order, by chain and then by draw within it.
  EXPECT_EQ(last[1].substr(0, 4), "1,1,");
  EXPECT_EQ(last.back().substr(0, 7), "4,3000,");
  double occupied = 0.0;
  for (std::size_t k = 1; k < last.size(); ++k) {
    const std::string& line = last[k];
    // Finds the second comma, so that digits of the chain and draw numbers are not counted as
    // occupied patches. In "1,11,0,1,0,0,0,1" it is at index 4, and the count from there is 2,
    // where the whole line would give 5.
    const std::size_t states = line.find(',', line.find(',') + 1);
    occupied +=
        static_cast<double>(std::count(line.begin() + static_cast<long>(states), line.end(), '1'));
  }
  std::string lastYearMean;
  // The years count from 0, so occupied_7 is the last of eight. The name and its comma take 11
  // characters, and the mean runs from there to the next comma.
  for (const std::string& line : lines_of(read_file(dir.file("fit_summary.csv"))))
    if (line.rfind("occupied_7,", 0) == 0) lastYearMean = line.substr(11, line.find(',', 11) - 11);
  ASSERT_FALSE(lastYearMean.empty());
  // Both numbers average the same 12000 states, so no Monte Carlo error is allowed for and the
  // tolerance covers only printing and summing.
  EXPECT_NEAR(occupied / 12000.0, std::stod(lastYearMean), 1e-9);
}

// The forecast from the fit's draws, each replicate started from its draw's last-year states:
// the same tally on 1 and 2 processes; from states that are all empty (no colonist from
// outside) every replicate is extinct in every year; what it refuses.
TEST(VELQUORNFitLatent, StartsTheForecastFromEachDrawsLastStates) {
  ScratchDir dir;
  const RunResult data =
      run_mpi(1, "VELQUORN_simulate",
              {"-N", "6", "-Y", "6", "-e", "0.3", "-c", "0.3", "--seed", "8"}, dir.path());
  ASSERT_EQ(data.status, 0) << data.err;
  const RunResult run = fit(dir, 1, "latent", "fit",
                            {"--chains", "2", "--samples", "200", "--last-states", "last.csv"});
  ASSERT_EQ(run.status, 0) << run.err;
  // Holds all six patches occupied, quite unlike the empty states used further down, so a forecast
  // that started from this file could not pass for one that started from the draws' states.
  testing::write_file(dir.file("present.txt"), "1\t1\t1\t1\t1\t1\n");
  // An empty `states` or `draws` leaves its option out, which lets the first refusal ask for
  // states without any draws.
  const auto forecast = [&](int processes, const std::string& states, const std::string& draws,
                            const std::string& out) {
    std::vector<std::string> args = {"-i", "present.txt", "-n", "500", "-a",
                                     "8",  "--seed",      "3",  "-o",  out};
    if (!draws.empty()) args.insert(args.end(), {"--posterior-draws", draws});
    if (!states.empty()) args.insert(args.end(), {"--posterior-states", states});
    return run_mpi(processes, "VELQUORN_future_MPI", args, dir.path());
  };
  for (int processes : {1, 2}) {
    const RunResult future =
        forecast(processes, "last.csv", "fit_draws.csv", "tally" + std::to_string(processes));
    ASSERT_EQ(future.status, 0) << future.err;
  }
  EXPECT_EQ(read_file(dir.file("tally1")), read_file(dir.file("tally2")));

  // Rewrites last.csv with its header and its chain and draw numbers unchanged, so that the rows
  // still match the draws and only the states differ.
  std::string empty;
  for (const std::string& line : lines_of(read_file(dir.file("last.csv")))) {
    if (line.rfind("chain", 0) == 0) {
      empty += line + "\n";
      continue;
    }
    const std::size_t states = line.find(',', line.find(',') + 1);
    empty += line.substr(0, states) + ",0,0,0,0,0,0\n";
  }
  testing::write_file(dir.file("empty.csv"), empty);
  const RunResult extinct = forecast(1, "empty.csv", "fit_draws.csv", "extinct");
  ASSERT_EQ(extinct.status, 0) << extinct.err;
  std::stringstream tally(read_file(dir.file("extinct")));
  int years = 0;
  // The tally holds the number of extinct replicates by year: all 500 of -n, in the 8 years of -a.
  // Counting the values read makes a short or empty file fail at the check below.
  for (int count; tally >> count; ++years) EXPECT_EQ(count, 500);
  EXPECT_EQ(years, 8);

  // short.csv and exact_draws.csv are named here but written only below, before the loop that uses
  // them.
  const struct {
    std::string states, draws, message;
  } refusals[] = {
      {"last.csv", "",
       "Option --posterior-states needs --posterior-draws: the states are those of the fit's "
       "draws."},
      {"empty.csv", "exact_draws.csv",
       "exact_draws.csv: records no \"# method = latent\": --posterior-states takes the states "
       "of the draws of VELQUORN_fit --method latent"},
      {"short.csv", "fit_draws.csv",
       "short.csv: holds no states of chain 2, draw 200 of fit_draws.csv: give the --last-states "
       "file of the fit that wrote it"},
  };
  // A very short run is enough, since only the missing "# method = latent" line of its draws file
  // matters.
  const RunResult exact =
      fit(dir, 1, "mcmc", "exact", {"--chains", "2", "--samples", "20", "--warmup", "20"});
  ASSERT_EQ(exact.status, 0) << exact.err;
  const std::string all = read_file(dir.file("last.csv"));
  // The last row belongs to chain 2, draw 200. Cutting the text where that row begins leaves a
  // file that lacks the states of exactly one draw.
  testing::write_file(dir.file("short.csv"), all.substr(0, all.rfind("2,200,")));
  for (const auto& k : refusals) {
    const RunResult refused = forecast(1, k.states, k.draws, "refused");
    EXPECT_NE(refused.status, 0) << k.message;
    EXPECT_NE(refused.err.find(k.message), std::string::npos) << refused.err;
    // A refused forecast must not leave its output behind, not even an empty file.
    EXPECT_FALSE(testing::file_exists(dir.file("refused")));
  }
}

// The check of a latent fit is that of its draws: each replicate simulated again here from the
// draw the exact fit would take at its place, with the fit's seed, gives its file to the byte;
// and the file and console lines are laid out as the exact fit's, cell names and observed counts
// the same.
TEST(VELQUORNFitLatent, ChecksItsDrawsAsTheExactFitDoesInTheSameLayout) {
  ScratchDir dir;
  const RunResult data =
      run_mpi(1, "VELQUORN_simulate",
              {"-N", "5", "-Y", "6", "-e", "0.3", "-c", "0.4", "--seed", "2"}, dir.path());
  ASSERT_EQ(data.status, 0) << data.err;
  std::map<std::string, RunResult> runs;
  for (const std::string method : {"mcmc", "latent"}) {
    // The two methods get the same data, seed and settings, and the file names carry the method,
    // so neither run overwrites the other's.
    runs[method] = run_mpi(2, "VELQUORN_fit",
                           {"--method", method, "--seed", "3", "--warmup", "200", "--samples",
                            "300", "--check-draws", "50", "--check", method + "_check.csv",
                            "--draws", method + "_draws.csv", "--summary", method + "_summary.csv"},
                           dir.path());
    ASSERT_EQ(runs[method].status, 0) << method << ": " << runs[method].err;
  }

  const PosteriorDraws draws = read_posterior_draws(dir.file("latent_draws.csv"));
  const RunContext ctx;
  const SurveyData survey = read_survey_data(ctx, dir.file("input.txt"), dir.file("J.txt"));
  std::vector<CheckCounts> replicates;
  for (unsigned r = 0; r < 50; ++r) {
    // 50 is the number given by --check-draws. It has to be the same here, in the loop and in the
    // command for the choice of draws to agree.
    const PosteriorDraw& d = draws.draws[replicate_draw(r, 50, draws.draws.size())];
    // The fit ran without options for the model or the landscape, so the defaults are spelled out
    // below: five patches on a line with spacing 100 and ModelTerms as constructed. The 3 is the
    // fit's --seed.
    const FitParameters x{d.e, d.c, d.f, d.m, d.p};
    replicates.push_back(
        replicate_counts(survey, Landscape::on_line(5, 100.0), ModelTerms{}, x, 3, r));
  }
  const std::string again = dir.file("again.csv");
  std::FILE* out = std::fopen(again.c_str(), "w");
  ASSERT_NE(out, nullptr);
  write_check_csv(out,
                  summarise_check(check_counts(survey.detections, survey.surveys), replicates));
  std::fclose(out);
  EXPECT_EQ(read_file(dir.file("latent_check.csv")), read_file(again));

  // Every line's statistic, year and observed count; on the console, every line up to its
  // replicated values, which differ by the draws alone.
  const auto leading = [](const std::string& text, std::size_t cells, char separator) {
    // Keeps the first `cells` fields of a line, joined by '|', and one entry for each line, so
    // that comparing two results also compares their number of lines.
    std::vector<std::string> kept;
    for (const std::string& line : lines_of(text)) {
      std::stringstream row(line);
      std::string cell, head;
      for (std::size_t k = 0; k < cells && std::getline(row, cell, separator); ++k)
        head += cell + '|';
      kept.push_back(head);
    }
    return kept;
  };
  EXPECT_EQ(leading(read_file(dir.file("mcmc_check.csv")), 3, ','),
            leading(read_file(dir.file("latent_check.csv")), 3, ','));
  const auto console = [](const std::string& text) {
    // The newline in the search text ties the title to the start of a line; from + 1 steps over it
    // to the title itself.
    const std::size_t from = text.find("\nPosterior predictive check: 50 replicates");
    std::vector<std::string> kept;
    // An empty result means that the section was not printed. Two empty results would be equal,
    // which is why the latent one is checked for content before the comparison.
    if (from == std::string::npos) return kept;
    for (const std::string& line : lines_of(text.substr(from + 1)))
      kept.push_back(line.substr(0, std::min<std::size_t>(line.size(), 39)));
    return kept;
  };
  EXPECT_FALSE(console(runs["latent"].out).empty()) << runs["latent"].out;
  EXPECT_EQ(console(runs["mcmc"].out), console(runs["latent"].out));
}

TEST(VELQUORNFitLatent, LeavesTheLogLikelihoodEmptyBeyondTheExactComputationAndIsReadBack) {
  ScratchDir dir;
  // 14 patches are two more than the exact ln L takes. The fit has to succeed all the same,
  // leaving the column empty and giving the reason on standard error.
  const RunResult run = simulate_and_fit_wide(dir, "14", "50", "20");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.err.find("the loglik column of the draws is empty: the exact ln L of a draw takes "
                         "isolated groups of at most 12 patches, and the largest has 14"),
            std::string::npos)
      << run.err;
  // The count of occupied patches in the last of the four years is still reported, as it comes
  // from the sampled states and not from the exact computation.
  EXPECT_NE(run.out.find("occupied_3"), std::string::npos) << run.out;
  const PosteriorDraws read = read_posterior_draws(dir.file("wide_draws.csv"));
  EXPECT_TRUE(read.latent);
  // Two chains of 20 samples. The empty cells must not make the reader drop or refuse the rows; it
  // gives NaN for them, which isnan() has to test because NaN is not equal to itself.
  ASSERT_EQ(read.draws.size(), 40u);
  for (const PosteriorDraw& d : read.draws) EXPECT_TRUE(std::isnan(d.logLikelihood));
}

// Beyond the exact computation the imputation refuses a latent fit's draws and points to the
// fit's own table.
TEST(VELQUORNFitLatent, TheImputationPointsBeyondItsLimitToTheOccupancyTable) {
  ScratchDir dir;
  // The limit is 30 patches in a group here, higher than the 12 of the exact ln L, so this test
  // needs more patches than the one before.
  const RunResult run = simulate_and_fit_wide(dir, "40", "20", "10");
  ASSERT_EQ(run.status, 0) << run.err;
  const RunResult impute =
      run_mpi(1, "VELQUORN_impute_MPI",
              {"--posterior-draws", "wide_draws.csv", "--smoothed", "s.txt"}, dir.path());
  EXPECT_NE(impute.status, 0);
  EXPECT_NE(impute.err.find("wide_draws.csv: the draws of VELQUORN_fit --method latent on 40 "
                            "patches (40 patches in one group) are beyond the imputation, whose "
                            "exact computation takes at most 30 patches in a group: the fit's "
                            "--occupancy table holds the posterior occupancy of every patch and "
                            "year"),
            std::string::npos)
      << impute.err;
  EXPECT_FALSE(testing::file_exists(dir.file("s.txt")));
}

TEST(VELQUORNFitLatent, AutoTakesTheExactFitUpToTwelvePatchesInAGroupAndTheLatentBeyond) {
  // 12 and 13 lie on the two sides of the limit, where a comparison off by one would show.
  const struct {
    const char* patches;
    const char* line;
    bool latent;
  } cases[] = {
      {"12", "--method auto: the largest isolated group has 12 patches, at most 12: --method mcmc",
       false},
      {"13",
       "--method auto: the largest isolated group has 13 patches, more than 12: --method latent",
       true},
  };
  for (const auto& k : cases) {
    ScratchDir dir;
    const RunResult data =
        run_mpi(1, "VELQUORN_simulate", {"-N", k.patches, "-Y", "3", "--seed", "4"}, dir.path());
    ASSERT_EQ(data.status, 0) << data.err;
    // The first "auto" is the method and the second the stem of the files.
    const RunResult run =
        fit(dir, 1, "auto", "auto", {"--chains", "2", "--warmup", "10", "--samples", "10"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find(k.line), std::string::npos) << run.err;
    const std::string draws = read_file(dir.file("auto_draws.csv"));
    // The message tells what was chosen; the method line in the draws file tells what was run, and
    // both have to agree.
    EXPECT_EQ(draws.find("# method = latent\n") != std::string::npos, k.latent) << k.patches;
  }
}

TEST(VELQUORNFitLatent, RefusesWhatItWouldNotUse) {
  ScratchDir dir;
  // No data are written into the folder in this test: the options alone must bring about the
  // refusals.
  const RunResult intervals =
      run_single("VELQUORN_fit", {"--method", "latent", "--intervals", "none"}, dir.path());
  EXPECT_NE(intervals.status, 0);
  EXPECT_NE(intervals.err.find(
                "Option --intervals belongs to --method ml: --method latent would not use it."),
            std::string::npos)
      << intervals.err;
  const RunResult comparison =
      run_single("VELQUORN_fit", {"--method", "latent", "--comparison", "loo"}, dir.path());
  EXPECT_NE(comparison.status, 0);
  EXPECT_NE(comparison.err.find("Option --comparison belongs to --method mcmc: --method latent "
                                "makes no model comparison."),
            std::string::npos)
      << comparison.err;
  // No --method is given, yet the message speaks of --method mcmc, so this also fixes which method
  // is the default.
  const RunResult occupancy = run_single("VELQUORN_fit", {"--occupancy", "o.txt"}, dir.path());
  EXPECT_NE(occupancy.status, 0);
  EXPECT_NE(occupancy.err.find(
                "Option --occupancy belongs to --method latent: --method mcmc would not use it."),
            std::string::npos)
      << occupancy.err;
}

}  // namespace
}  // namespace velquorn

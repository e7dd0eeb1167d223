// The model comparison: the generalized Pareto fit and the smoothed weights on cases with known
// answers, the fit's terms (each isolated site's ln L against its own two-state chain, each
// group's and year's against the sum over every hidden path, with and without the sites'
// covariates), the program's estimates against an independent computation of them from its
// pointwise file (model_comparison_check.py), each kept draw's terms those of the draw, the Pareto
// k warning of an outlying site, one answer on 1, 2 and 4 processes, and the refusals.
#include "model_comparison.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "covariate_cases.hpp"
#include "dispersal.hpp"
#include "fit_model.hpp"
#include "independent_sites.hpp"
#include "model_options.hpp"
#include "model_terms.hpp"
#include "path_sum.hpp"
#include "posterior_draws.hpp"
#include "survey_fixture.hpp"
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

// --- The estimates ---

// The generalized Pareto's quantiles (i - 1/2) / n of a known shape: the fit finds it, pulled
// towards 0.5 as 10 more draws there would pull it.
TEST(ModelComparison, TheParetoFitFindsTheShapeOfItsQuantiles) {
  const unsigned n = 2000;
  for (double k : {-0.2, 0.3, 0.8}) {
    const double sigma = 2.5;
    std::vector<double> x;
    for (unsigned i = 1; i <= n; ++i) {
      const double p = (i - 0.5) / n;
      x.push_back(sigma * (std::pow(1.0 - p, -k) - 1.0) / k);
    }
    const ParetoFit fit = fit_generalized_pareto(x);
    EXPECT_NEAR(fit.k, (n * k + 5.0) / (n + 10.0), 0.02) << k;
    EXPECT_NEAR(fit.sigma, sigma, 0.05 * sigma) << k;
  }
  const ParetoFit none = fit_generalized_pareto({0.0, 0.0, 0.0, 0.0, 1.0});
  EXPECT_TRUE(std::isnan(none.k) && std::isnan(none.sigma));
}

// Of 100 ratios the 20 largest are smoothed, in their order and none above the largest; the
// others keep their place below it. Below 5 smoothed draws nothing is fitted.
TEST(ModelComparison, SmoothsTheTailAlone) {
  std::vector<double> ratios;
  for (unsigned s = 0; s < 100; ++s) ratios.push_back(std::sin(7.0 * s) + 0.01 * s);
  ratios[37] = 9.0;  // one far above the others
  const SmoothedWeights w = pareto_smoothed_weights(ratios);
  std::vector<std::size_t> order(100);
  for (std::size_t s = 0; s < 100; ++s) order[s] = s;
  std::sort(order.begin(), order.end(), [&](auto a, auto b) { return ratios[a] < ratios[b]; });
  for (std::size_t r = 0; r < 80; ++r)
    EXPECT_EQ(w.logWeights[order[r]], ratios[order[r]] - 9.0) << r;
  for (std::size_t r = 80; r < 100; ++r) {
    EXPECT_LE(w.logWeights[order[r]], 0.0);
    EXPECT_GT(w.logWeights[order[r]], w.logWeights[order[79]]);
    if (r > 80) {
      EXPECT_GE(w.logWeights[order[r]], w.logWeights[order[r - 1]]);
    }
  }
  // The outlier's raw weight is 1 and the next one's e^-7.6: the smoothed tail is heavy.
  EXPECT_GT(w.k, 0.7);
  EXPECT_TRUE(std::isinf(pareto_smoothed_weights(std::vector<double>(20, 1.0)).k));
  EXPECT_TRUE(std::isnan(pareto_smoothed_weights(std::vector<double>(40, 1.0)).k));
}

// A term the same at every draw is its own leave-one-out value, with nothing to penalise.
TEST(ModelComparison, ConstantTermsAreTheirOwnPrediction) {
  DoubleMatrix pointwise(1000, 3);
  for (std::size_t s = 0; s < 1000; ++s) {
    pointwise[s][0] = -2.0;
    pointwise[s][1] = -3.5;
    pointwise[s][2] = -1.25;
  }
  const ModelComparison c = compare_models(pointwise);
  EXPECT_NEAR(c.elpdLoo.estimate, -6.75, 1e-12);
  EXPECT_NEAR(c.elpdWaic.estimate, -6.75, 1e-12);
  EXPECT_NEAR(c.pLoo.estimate, 0.0, 1e-12);
  EXPECT_EQ(c.pWaic.estimate, 0.0);
  EXPECT_NEAR(c.looic.estimate, 13.5, 1e-12);
  // sqrt(3 var(-2, -3.5, -1.25)) = sqrt(3 x 1.3125)
  EXPECT_NEAR(c.elpdLoo.se, std::sqrt(3.9375), 1e-12);
  EXPECT_NEAR(c.looic.se, 2.0 * std::sqrt(3.9375), 1e-12);
  EXPECT_NEAR(c.kThreshold, 1.0 - 1.0 / 3.0, 1e-15);
  EXPECT_EQ(compare_models(DoubleMatrix(100000, 1, -1.0)).kThreshold, 0.7);
}

ModelComparison made_up(std::vector<double> k) {
  ModelComparison c;
  c.draws = 4000;
  c.terms = k.size();
  c.elpdLoo = {-123.4567, 5.678};
  c.pLoo = {2.5, 0.75};
  c.looic = {246.9134, 11.356};
  c.elpdWaic = {-123.2, 5.6};
  c.pWaic = {2.25, 0.7};
  c.waic = {246.4, 11.2};
  c.paretoK = std::move(k);
  c.kThreshold = 0.7;
  return c;
}

TEST(ModelComparison, TheTableAndTheWarningSayWhichTerms) {
  const ComparisonTerms years = comparison_terms(IsolatedGroups{3, {{0, 1, 2}}}, 3);
  EXPECT_EQ(years.names, (std::vector<std::string>{"year_0", "year_1", "year_2"}));
  EXPECT_EQ(comparison_table(made_up({0.2, 0.55, 0.31}), years),
            "Model comparison of 4000 draws by 3 terms, one a year: ln p(its data | the other "
            "years' data), which do not sum to ln L:\n"
            "criterion   estimate         SE\n"
            "elpd_loo    -123.457      5.678\n"
            "p_loo            2.5       0.75\n"
            "looic        246.913      11.36\n"
            "elpd_waic     -123.2        5.6\n"
            "p_waic          2.25        0.7\n"
            "waic           246.4       11.2\n"
            "largest Pareto k-hat: 0.55 (year 1), reliable below 0.7\n");
  EXPECT_EQ(pareto_k_warning(made_up({0.2, 0.55, 0.31}), years), "");

  const ComparisonTerms groups = comparison_terms(IsolatedGroups{5, {{0, 3}, {1}, {2, 4}}}, 6);
  EXPECT_EQ(groups.names, (std::vector<std::string>{"group_0", "patch_1", "group_2"}));
  EXPECT_EQ(groups.groupOfPatch, (std::vector<unsigned>{0, 1, 2, 0, 2}));
  EXPECT_EQ(pareto_k_warning(made_up({0.9, 0.6, 1.4}), groups),
            "PSIS-LOO may be unreliable: the Pareto k-hat of 2 of the 3 terms is above 0.7, the "
            "limit for 4000 draws (the group of patch 0: 0.9, the group of patch 2: 1.4), and 3 "
            "above 0.5: their elpd_loo may be far off (a fit without that group's data would "
            "tell)");
  const std::string table = comparison_table(made_up({0.9, 0.6, 1.4}), groups);
  EXPECT_NE(table.find("by 3 terms, one an isolated group: its ln L (leave one group out):\n"),
            std::string::npos)
      << table;
  EXPECT_NE(table.find("largest Pareto k-hat: 1.4 (the group of patch 2), reliable below 0.7\n"),
            std::string::npos)
      << table;
}

// --- The fit's terms ---

// 30 sites over 6 years, isolated (m = 0): each site's term is its own chain's ln L, in either
// order of events, and they add up to ln L.
TEST(ModelComparison, EachIsolatedSitesTermIsItsOwnChain) {
  const SurveyData data = varied_data(30, 6, 17);
  FitParameters x;
  x.e = 0.35;
  x.f = 0.6;
  x.m = 0.0;
  x.p = 0.375;
  x.g = 0.2;
  for (EventOrder order : {EventOrder::kSequential, EventOrder::kSimultaneous}) {
    ModelTerms terms;
    terms.order = order;
    FitModel model(data, Landscape::on_line(30, 100.0), terms);
    const double total = model.log_likelihood(x);
    const ComparisonTerms byGroup = comparison_terms(model.groups(), data.yearCount);
    ASSERT_TRUE(byGroup.byGroup);
    const std::vector<double> values = group_terms(model, byGroup);
    ASSERT_EQ(values.size(), 30u);
    const double epsilon = order == EventOrder::kSimultaneous ? x.e : x.e * (1.0 - x.g);
    const IndependentSites sites{x.p, epsilon, x.g, x.f};
    double sum = 0.0;
    for (unsigned k = 0; k < 30; ++k) {
      EXPECT_NEAR(values[k], sites.site_log_likelihood(data, k), 1e-12) << k;
      sum += values[k];
    }
    EXPECT_NEAR(sum, total, 1e-11 * std::fabs(total));
  }
}

// Three patches, two near each other and one far: at m = 50 the far one is alone, at m = 1e7 all
// are one group. The terms of the split at the largest m hold every draw's finer groups, and the
// years' terms are those of the sum over every path with and without each year, both orders.
TEST(ModelComparison, TheGroupsAndTheYearsTermsOfALandscapeThatSplits) {
  const SurveyData data = varied_data(3, 4, 23);
  const Landscape landscape =
      Landscape::at_points({{0, 0}, {60, 0}, {1e5, 0}}, "points", false, {});
  for (EventOrder order : {EventOrder::kSequential, EventOrder::kSimultaneous}) {
    ModelTerms terms;
    terms.order = order;
    terms.rescue = order == EventOrder::kSimultaneous;
    FitModel model(data, landscape, terms);
    FitParameters x;
    x.e = 0.3;
    x.c = 0.4;
    x.f = 0.55;
    x.m = 50.0;
    x.p = 0.625;
    x.g = 0.1;
    const double total = model.log_likelihood(x);
    ASSERT_EQ(model.groups().count(), 2u);
    IsolatedGroups coarse;
    coarse.patchCount = 3;
    coarse.members = {{0, 1}, {2}};
    const std::vector<double> pair = group_terms(model, comparison_terms(coarse, 4));
    ASSERT_EQ(pair.size(), 2u);
    EXPECT_NEAR(pair[0] + pair[1], total, 1e-12 * std::fabs(total));

    const DoubleMatrix D = landscape.dispersal_matrix(kernel_rate(x.m));
    const auto path_log_likelihood = [&](const SurveyData& of) {
      PathSum sum{of, D, x.e, x.c, x.f, x.p, true, {}};
      sum.g = x.g;
      sum.simultaneous = order == EventOrder::kSimultaneous;
      sum.rescue = terms.rescue;
      return std::log(sum.likelihood());
    };
    const double whole = path_log_likelihood(data);
    EXPECT_NEAR(total, whole, 1e-12 * std::fabs(whole));
    const std::vector<double> years = model.year_terms(x);
    ASSERT_EQ(years.size(), 4u);
    for (unsigned t = 0; t < 4; ++t) {
      SurveyData without = data;
      for (unsigned k = 0; k < 3; ++k) {
        without.detections[t][k] = without.surveys[t][k] = 0;
        without.observed[t][k] = -1;
      }
      EXPECT_NEAR(years[t], whole - path_log_likelihood(without), 1e-11 * std::fabs(whole))
          << order_name(order) << ", year " << t;
    }
  }
}

// The sites' covariates, each case of the table, their coefficients given by the parameters: the
// model first meets other coefficients with every patch joined, then the draw's, which split the
// patches into a pair and a lone one (m = 50) or three lone ones (m = 0), then others on those
// groups and the draw's again, as a chain moves them.
// Each group's ln L is the sum over every path with the other groups' patches unsurveyed, each
// year's term the sum with and without the year, in both orders.
TEST(ModelComparison, TheGroupsAndTheYearsTermsWithTheSitesCovariates) {
  const SurveyData data = covariate_case_data();
  const Landscape landscape =
      Landscape::at_points({{0, 0}, {60, 0}, {1e5, 0}}, "points", false, {});
  for (EventOrder order : {EventOrder::kSequential, EventOrder::kSimultaneous})
    for (const CovariateCase& k : kCovariateCases)
      for (double m : {50.0, 0.0}) {
        const std::string name = std::string(order_name(order)) + ", " + k.name +
                                 (m == 0.0 ? ", m = 0" : ", a pair and a lone patch");
        ModelTerms terms;
        terms.order = order;
        terms.rescue = order == EventOrder::kSimultaneous;
        terms = with_case_covariates(terms, k);
        FitModel model(data, landscape, terms);
        FitParameters x;
        x.e = k.e;
        x.c = k.c;
        x.f = 0.55;
        x.m = m;
        x.p = 0.625;
        x.g = 0.1;
        x.coefficients = terms.covariates.all_coefficients();
        FitParameters joined = x;
        joined.m = 1e7;
        joined.coefficients.assign(x.coefficients.size(), 0.0);
        model.log_likelihood(joined);
        ASSERT_EQ(model.groups().count(), 1u) << name;
        const std::vector<double> years = model.year_terms(x);
        ASSERT_EQ(model.groups().count(), m == 0.0 ? 3u : 2u) << name;
        // Other coefficients on the same groups, then the draw's again.
        FitParameters moved = x;
        for (double& beta : moved.coefficients) beta *= 0.5;
        model.log_likelihood(moved);
        EXPECT_EQ(model.year_terms(x), years) << name;
        const double total = model.log_likelihood(x);
        EXPECT_EQ(model.year_terms(x, true), years) << name;

        const DoubleMatrix D = landscape.dispersal_matrix(kernel_rate(m));
        const auto path_log_likelihood = [&](const SurveyData& of) {
          PathSum sum{of, D, x.e, x.c, x.f, x.p, true, {}};
          sum.take_terms(terms);
          sum.g = x.g;
          return std::log(sum.likelihood());
        };
        const auto unsurveyed = [](SurveyData of, unsigned t, unsigned patch) {
          of.detections[t][patch] = of.surveys[t][patch] = 0;
          of.observed[t][patch] = -1;
          return of;
        };
        // The first-year prior's covariates move p in single precision, as the weights are kept.
        const double tolerance = k.targets & kFirstYearBit ? 1e-6 : 1e-11;
        const double whole = path_log_likelihood(data);
        ASSERT_TRUE(std::isfinite(whole)) << name;
        EXPECT_NEAR(total, whole, tolerance) << name;
        const std::vector<double> groups = model.group_log_likelihoods();
        ASSERT_EQ(groups.size(), model.groups().count()) << name;
        for (std::size_t g = 0; g < groups.size(); ++g) {
          SurveyData alone = data;
          for (unsigned patch = 0; patch < 3; ++patch)
            if (std::find(model.groups().members[g].begin(), model.groups().members[g].end(),
                          patch) == model.groups().members[g].end())
              for (unsigned t = 0; t < data.yearCount; ++t) alone = unsurveyed(alone, t, patch);
          EXPECT_NEAR(groups[g], path_log_likelihood(alone), tolerance) << name << ", group " << g;
        }
        ASSERT_EQ(years.size(), data.yearCount);
        for (unsigned t = 0; t < data.yearCount; ++t) {
          SurveyData without = data;
          for (unsigned patch = 0; patch < 3; ++patch) without = unsurveyed(without, t, patch);
          EXPECT_NEAR(years[t], whole - path_log_likelihood(without), tolerance)
              << name << ", year " << t;
        }
      }
}

// --- The program ---

// 20 sites apart (m = 0) over 8 years, 3 surveys each: site 7 found in every survey, the others
// twice in all; e, f and g free.
void write_outlying_site(const ScratchDir& dir) {
  std::ostringstream detections, surveys;
  for (int t = 0; t < 8; ++t) {
    for (int k = 0; k < 20; ++k) {
      const bool found = k == 7 || (t == 2 && k == 3) || (t == 5 && k == 12);
      detections << (k ? "\t" : "") << (k == 7 ? 3 : found ? 1 : 0);
      surveys << (k ? "\t" : "") << 3;
    }
    detections << '\n';
    surveys << '\n';
  }
  write_file(dir.file("input.txt"), detections.str());
  write_file(dir.file("J.txt"), surveys.str());
}

const std::vector<std::string> kOutlierFit = {
    "-m",       "0", "-c",       "0",   "--g-range", "0,1",  "--seed",        "1",
    "--chains", "4", "--warmup", "500", "--samples", "1000", "--check-draws", "0"};

// The estimates of the summary file, computed again from the pointwise file by a script of their
// own, with its own generalized Pareto fit.
void expect_the_check_agrees(const ScratchDir& dir) {
  const std::string command = std::string(VELQUORN_PYTHON3) + " '" + VELQUORN_COMPARISON_CHECK +
                              "' '" + dir.file("pointwise.csv") + "' '" +
                              dir.file("fit_summary.csv") + "' > '" + dir.file("check.log") +
                              "' 2>&1";
  const int status = std::system(command.c_str());
  EXPECT_EQ(status, 0) << read_file(dir.file("check.log"));
  EXPECT_NE(read_file(dir.file("check.log")).find(", agree\n"), std::string::npos)
      << read_file(dir.file("check.log"));
}

TEST(VELQUORNFitComparison, AnOutlyingSitesParetoKIsFlaggedAndTheEstimatesCheck) {
  ScratchDir dir;
  write_outlying_site(dir);
  std::vector<std::string> args = kOutlierFit;
  args.insert(args.end(), {"--pointwise", "pointwise.csv"});
  const RunResult fit = run_mpi(2, "VELQUORN_fit", args, dir.path());
  ASSERT_EQ(fit.status, 0) << fit.err;
  EXPECT_NE(fit.out.find("\nModel comparison of 4000 draws by 20 terms, one an isolated group: "
                         "its ln L (leave one group out):\ncriterion   estimate         SE\n"
                         "elpd_loo "),
            std::string::npos)
      << fit.out;
  EXPECT_NE(fit.out.find(" (patch 7), reliable below 0.7\n"), std::string::npos) << fit.out;
  const std::string warning =
      "VELQUORN_fit: warning: PSIS-LOO may be unreliable: the Pareto k-hat of 1 of the 20 terms "
      "is above 0.7, the limit for 4000 draws (patch 7: ";
  EXPECT_NE(fit.err.find(warning), std::string::npos) << fit.err;
  EXPECT_EQ(fit.err.find("do not sum to ln L"), std::string::npos) << fit.err;
  const std::vector<std::string> pointwise = lines_of(read_file(dir.file("pointwise.csv")));
  ASSERT_EQ(pointwise.size(), 4001u);
  EXPECT_EQ(pointwise[0].rfind("chain,draw,patch_0,patch_1,", 0), 0u) << pointwise[0];
  EXPECT_EQ(pointwise[1].rfind("1,1,", 0), 0u);
  EXPECT_EQ(pointwise[4000].rfind("4,1000,", 0), 0u);
  expect_the_check_agrees(dir);
}

TEST(VELQUORNFitComparison, TheYearsTermsOfLinkedPatchesCheck) {
  ScratchDir dir;
  const RunResult fit =
      run_mpi(2, "VELQUORN_fit",
              {"-i", kInput, "-J", kSurveys, "--seed", "2", "--warmup", "300", "--samples", "400",
               "--check-draws", "0", "--pointwise", "pointwise.csv"},
              dir.path());
  ASSERT_EQ(fit.status, 0) << fit.err;
  EXPECT_NE(fit.err.find("VELQUORN_fit: the model comparison's terms are the 10 years' ln p(year "
                         "t's data | the other years' data), by a forward and a backward pass at "
                         "each kept draw that a proposal moved; they do not sum to ln L\n"),
            std::string::npos)
      << fit.err;
  EXPECT_NE(fit.out.find("\nModel comparison of 1600 draws by 10 terms, one a year: ln p(its data"),
            std::string::npos)
      << fit.out;
  const std::vector<std::string> summary = lines_of(read_file(dir.file("fit_summary.csv")));
  ASSERT_EQ(summary.size(), 1u + 3 + 7);
  const char* const rows[] = {"elpd_loo", "p_loo", "looic",       "elpd_waic",
                              "p_waic",   "waic",  "pareto_k_max"};
  for (std::size_t i = 0; i < 7; ++i) {
    EXPECT_EQ(summary[4 + i].rfind(std::string(rows[i]) + ",", 0), 0u) << summary[4 + i];
    EXPECT_NE(summary[4 + i].find(",NA,NA,NA,NA,NA,NA,NA,NA,NA,NA"), std::string::npos);
  }
  EXPECT_EQ(lines_of(read_file(dir.file("pointwise.csv")))[0],
            "chain,draw,year_0,year_1,year_2,year_3,year_4,year_5,year_6,year_7,year_8,year_9");
  expect_the_check_agrees(dir);
}

// The example's 8 patches: a habitat of three levels and an elevation, in a row order of their
// own that sites.txt puts in the patch order.
void write_example_patches(const ScratchDir& dir) {
  write_file(dir.file("sites.txt"), "P1\nP2\nP3\nP4\nP5\nP6\nP7\nP8\n");
  write_file(dir.file("p.csv"),
             "site,habitat,elevation\nP3,natural,120\nP1,pasture,80\nP2,natural,95\n"
             "P4,scrub,130\nP5,pasture,60\nP6,natural,110\nP7,scrub,70\nP8,natural,100\n");
}

// The comparison's lines of standard output, from its heading to the largest k-hat.
std::string comparison_lines(const std::string& out) {
  const std::size_t at = out.find("Model comparison of ");
  if (at == std::string::npos) return "";
  const std::size_t end = out.find("reliable below", at);
  return out.substr(at, out.find('\n', end) - at);
}

// Three chains shared out over 1, 2 and 4 processes (one with none): the same terms, estimates
// and files, by group and by year, m free in the second, every parameter's covariates in the
// third.
TEST(VELQUORNFitComparison, OneAnswerOnOneTwoAndFourProcesses) {
  ScratchDir data;
  write_outlying_site(data);
  write_example_patches(data);
  const std::vector<std::vector<std::string>> runs = {
      {"-i", data.file("input.txt"), "-J", data.file("J.txt"), "-m", "0", "-c", "0", "--seed", "3"},
      {"-i", kInput, "-J", kSurveys, "--m-range", "100,1000", "--seed", "4", "--order",
       "simultaneous"},
      {"-i",
       kInput,
       "-J",
       kSurveys,
       "--patches",
       data.file("p.csv"),
       "--sites",
       data.file("sites.txt"),
       "--extinction-covariates",
       "habitat",
       "--colonisation-covariates",
       "elevation",
       "--detection-covariates",
       "elevation",
       "--first-year-covariates",
       "habitat",
       "--seed",
       "5",
       "--order",
       "simultaneous",
       "--rescue",
       "1"}};
  for (const std::vector<std::string>& run : runs) {
    std::string first, firstSummary, firstPointwise;
    for (int processes : {1, 2, 4}) {
      ScratchDir dir;
      std::vector<std::string> args = run;
      args.insert(args.end(), {"--chains", "3", "--warmup", "100", "--samples", "150",
                               "--check-draws", "0", "--pointwise", "pointwise.csv"});
      const RunResult fit = run_mpi(processes, "VELQUORN_fit", args, dir.path());
      ASSERT_EQ(fit.status, 0) << fit.err;
      const std::string lines = comparison_lines(fit.out);
      ASSERT_NE(lines, "") << fit.out;
      const std::string summary = read_file(dir.file("fit_summary.csv"));
      const std::string pointwise = read_file(dir.file("pointwise.csv"));
      if (first.empty()) {
        first = lines, firstSummary = summary, firstPointwise = pointwise;
        continue;
      }
      EXPECT_EQ(lines, first) << processes << " processes";
      EXPECT_EQ(summary, firstSummary) << processes << " processes";
      EXPECT_EQ(pointwise, firstPointwise) << processes << " processes";
    }
  }
}

// --comparison none leaves the run as it was before the comparison: the same draws, no rows, the
// console without its lines; by year with m free, whose parts the terms rebuild, with and without
// covariates, and by group.
TEST(VELQUORNFitComparison, TheTermsLeaveTheDrawsAsTheyWere) {
  ScratchDir data;
  write_outlying_site(data);
  write_example_patches(data);
  const std::vector<std::vector<std::string>> runs = {
      {"-i", kInput, "-J", kSurveys, "--m-range", "100,1000"},
      {"-i", kInput, "-J", kSurveys, "--m-range", "100,1000", "--patches", data.file("p.csv"),
       "--sites", data.file("sites.txt"), "--extinction-covariates", "habitat",
       "--colonisation-covariates", "elevation"},
      {"-i", data.file("input.txt"), "-J", data.file("J.txt"), "-m", "0", "-c", "0", "--g-range",
       "0,1"}};
  for (std::vector<std::string> args : runs) {
    ScratchDir with, without;
    args.insert(args.end(),
                {"--seed", "6", "--warmup", "200", "--samples", "200", "--check-draws", "0"});
    const RunResult compared = run_mpi(1, "VELQUORN_fit", args, with.path());
    args.insert(args.end(), {"--comparison", "none"});
    const RunResult plain = run_mpi(1, "VELQUORN_fit", args, without.path());
    ASSERT_EQ(compared.status, 0) << compared.err;
    ASSERT_EQ(plain.status, 0) << plain.err;
    EXPECT_EQ(read_file(with.file("fit_draws.csv")), read_file(without.file("fit_draws.csv")));
    const std::string summary = read_file(with.file("fit_summary.csv"));
    EXPECT_EQ(summary.substr(0, summary.find("\nelpd_loo,") + 1),
              read_file(without.file("fit_summary.csv")));
    EXPECT_EQ(plain.out.find("Model comparison"), std::string::npos) << plain.out;
    EXPECT_EQ(compared.out.substr(0, compared.out.find("\nModel comparison")), plain.out);
  }
}

// Every parameter's covariates, their coefficients free, on 4 patches 100 apart over 5 years: each
// kept draw's terms in the pointwise file are those of a model built afresh at the draw, to the
// bit (the file keeps 17 digits), so that none is taken from another draw's parts. By year with
// m free up to 0.14, where the kernel's weight at 100 is still above 0: below 0.134 it is 0 and
// the patches split, so that the chains go between the lone patches' terms and the recursion's;
// by patch with -m 0.
TEST(VELQUORNFitComparison, WithTheSitesCovariatesEachDrawsTermsAreItsOwn) {
  const SurveyData data =
      make_data({{1, 0, 2, 0}, {0, 1, 1, 0}, {2, 0, 0, 1}, {1, 1, 0, 0}, {0, 2, 1, 1}},
                {{2, 2, 2, 0}, {2, 2, 2, 2}, {2, 0, 2, 2}, {2, 2, 2, 2}, {2, 2, 2, 2}});
  ScratchDir dir;
  write_file(dir.file("input.txt"), "1\t0\t2\t0\n0\t1\t1\t0\n2\t0\t0\t1\n1\t1\t0\t0\n0\t2\t1\t1\n");
  write_file(dir.file("J.txt"), "2\t2\t2\t0\n2\t2\t2\t2\n2\t0\t2\t2\n2\t2\t2\t2\n2\t2\t2\t2\n");
  write_file(dir.file("sites.txt"), "A\nB\nC\nD\n");
  write_file(dir.file("p.csv"),
             "site,habitat,elevation\nC,dry,40\nA,wet,10\nD,scrub,25\nB,dry,70\n");
  struct Run {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> covariates[kCovariateTargetCount];
  };
  const Run runs[] = {
      {"by year",
       {"--m-range", "0.05,0.14", "--seed", "7"},
       {{"habitat"}, {"elevation"}, {"elevation"}, {"habitat"}}},
      {"by patch",
       {"-m", "0", "-c", "0", "--g-range", "0,1", "--seed", "8"},
       {{"elevation"}, {}, {"habitat"}, {"elevation"}}},
  };
  for (const Run& run : runs) {
    std::vector<std::string> args = run.args;
    args.insert(args.end(), {"--chains", "2", "--warmup", "100", "--samples", "60", "--check-draws",
                             "0", "--patches", "p.csv", "--pointwise", "pointwise.csv"});
    ModelTermsOptions options;
    options.patchesFile = dir.file("p.csv");
    options.sitesFile = dir.file("sites.txt");
    options.coefficientsMayBeUnset = true;
    for (CovariateTarget target : kCovariateTargets) {
      const std::vector<std::string>& columns = run.covariates[static_cast<unsigned>(target)];
      options.covariates[static_cast<unsigned>(target)] = columns;
      if (!columns.empty())
        args.insert(args.end(), {std::string("--") + covariate_target_word(target) + "-covariates",
                                 columns[0]});
    }
    const RunResult fit = run_mpi(2, "VELQUORN_fit", args, dir.path());
    ASSERT_EQ(fit.status, 0) << run.name << fit.err;
    EXPECT_NE(fit.out.find("\nModel comparison of 120 draws by "), std::string::npos) << fit.out;

    FitModel model(data, Landscape::on_line(4, 100.0),
                   resolve_model_terms(options, 4, 5, dir.file("input.txt")));
    const PosteriorDraws draws = read_posterior_draws(dir.file("fit_draws.csv"));
    const std::vector<std::string> pointwise = lines_of(read_file(dir.file("pointwise.csv")));
    ASSERT_EQ(draws.draws.size(), 120u) << run.name;
    ASSERT_EQ(pointwise.size(), 121u) << run.name;
    std::size_t splits = 0;
    for (std::size_t i = 0; i < draws.draws.size(); ++i) {
      const PosteriorDraw& d = draws.draws[i];
      ASSERT_EQ(d.coefficients.size(), model.terms().covariates.coefficient_count()) << run.name;
      FitParameters x;
      x.e = d.e, x.c = d.c, x.f = d.f, x.m = d.m, x.p = d.p, x.g = d.g;
      x.coefficients = d.coefficients;
      std::vector<double> expected;
      if (std::string(run.name) == "by patch") {
        model.log_likelihood(x);
        expected = model.group_log_likelihoods();
      } else {
        expected = model.year_terms(x);
        splits += model.groups().splits() ? 1 : 0;
      }
      std::istringstream row(pointwise[i + 1]);
      std::string cell;
      std::getline(row, cell, ',');
      ASSERT_EQ(cell, std::to_string(d.chain)) << run.name << ", row " << i;
      std::getline(row, cell, ',');
      ASSERT_EQ(cell, std::to_string(d.draw)) << run.name << ", row " << i;
      for (std::size_t term = 0; term < expected.size(); ++term) {
        ASSERT_TRUE(std::getline(row, cell, ',')) << run.name << ", row " << i;
        EXPECT_EQ(std::stod(cell), expected[term]);
      }
      EXPECT_FALSE(std::getline(row, cell, ',')) << run.name << ", row " << i;
    }
    if (std::string(run.name) == "by year") {
      EXPECT_GT(splits, 0u);
      EXPECT_LT(splits, draws.draws.size());
    }
  }
}

TEST(VELQUORNFitComparison, Refusals) {
  ScratchDir dir;
  write_file(dir.file("input.txt"), read_file(kInput));
  write_file(dir.file("J.txt"), read_file(kSurveys));
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"--comparison", "aic"}, "Option --comparison needs loo or none, not `aic'."},
      {{"--method", "ml", "--pointwise", "p.csv"},
       "Option --pointwise belongs to --method mcmc: --method ml would not use it."},
      {{"--comparison", "loo", "--method", "ml"},
       "Option --comparison belongs to --method mcmc: --method ml would not use it."},
      {{"--pointwise", "p.csv", "--comparison", "none"},
       "Option --pointwise needs the model comparison's terms, which --comparison none turns "
       "off."},
      {{"--pointwise", "input.txt"}, "input.txt: the output file (--pointwise) is the input file"},
  };
  for (const auto& [args, message] : cases) {
    const RunResult run = run_single("VELQUORN_fit", args, dir.path());
    EXPECT_EQ(run.status, 1) << message;
    EXPECT_NE(run.err.find(message), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "") << message;
  }
  EXPECT_FALSE(testing::file_exists(dir.file("p.csv")));
}

// Terms more than any machine holds, which --pointwise asks for: refused before any chain runs,
// on every process, with no file written.
TEST(VELQUORNFitComparison, RefusesPointwiseTermsNoMachineHolds) {
  ScratchDir dir;
  std::string detections, surveys;
  for (int t = 0; t < 2; ++t) {
    for (int k = 0; k < 300; ++k) {
      detections += (k ? "\t" : "") + std::to_string((k + t) % 2);
      surveys += k ? "\t1" : "1";
    }
    detections += "\n";
    surveys += "\n";
  }
  write_file(dir.file("input.txt"), detections);
  write_file(dir.file("J.txt"), surveys);
  const RunResult run = run_mpi(
      2, "VELQUORN_fit",
      {"-m", "0", "-c", "0", "--chains", "1000", "--samples", "10000000", "--pointwise", "p.csv"},
      dir.path());
  EXPECT_EQ(run.status, 1);
  const std::string line =
      "VELQUORN_fit: error: Option --pointwise: the model comparison by 300 "
      "groups' terms beside the likelihood: ";
  EXPECT_NE(run.err.find(line), std::string::npos) << run.err;
  EXPECT_EQ(run.err.find(line), run.err.rfind(line)) << "one message, not one per process";
  EXPECT_EQ(run.out.find("MCMC of"), std::string::npos) << run.out;
  for (const char* name : {"p.csv", "fit_draws.csv", "fit_summary.csv"})
    EXPECT_FALSE(testing::file_exists(dir.file(name))) << name;
}

}  // namespace
}  // namespace velquorn

// The fit of a landscape that splits into isolated groups: its likelihood against the joint
// recursion over all the patches, its parts rebuilt as a fresh model gives them while the split
// changes with m, the program's answer on 1, 2 and 4 processes, and the maximum of 200 isolated
// sites against that of independent two-state chains maximised here.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "dispersal.hpp"
#include "fit_model.hpp"
#include "forward.hpp"
#include "independent_sites.hpp"
#include "model_terms.hpp"
#include "path_sum.hpp"
#include "run_frame.hpp"
#include "state_space.hpp"
#include "survey_data.hpp"
#include "survey_fixture.hpp"
#include "test_support.hpp"

namespace velquorn {
namespace {

using testing::lines_of;
using testing::run_mpi;
using testing::RunResult;
using testing::ScratchDir;
using testing::write_file;

// 6 patches over the first `years` of 5 with partial detection and unsurveyed patch-years.
SurveyData six_patches(unsigned years = 5) {
  std::vector<std::vector<int>> detections = {{1, 0, 0, 2, 0, 1},
                                              {0, 2, 0, 0, 1, 0},
                                              {0, 0, 1, 1, 0, 0},
                                              {1, 1, 0, 0, 0, 2},
                                              {0, 1, 2, 0, 1, 0}},
                                surveys = {{2, 0, 1, 3, 2, 1},
                                           {1, 3, 2, 1, 2, 0},
                                           {2, 2, 1, 1, 3, 2},
                                           {1, 2, 2, 0, 1, 2},
                                           {3, 1, 2, 2, 2, 1}};
  detections.resize(years);
  surveys.resize(years);
  return make_data(detections, surveys);
}

// Six patches at points: patches 0, 2 and 5 near each other, 1 and 3 near each other, 4 alone,
// the three clusters 1e6 apart, so that below m = 1000 no weight between them is above 0.
Landscape three_clusters() {
  return Landscape::at_points({{0, 0}, {1e6, 0}, {40, 30}, {1e6 + 50, 20}, {0, 1e6}, {-30, 60}},
                              "points", false, {});
}

struct SplitCase {
  const char* name;
  bool clusters;  // else a line at m = 0
  ColonisationForm form;
  bool simultaneous, rescue, areas;
  // c is y in the sigmoid form; p such that the single-precision product of the patches' first-
  // year factors, which the joint recursion forms and the groups form in parts, is exact.
  FitParameters x;
};

const ColonisationForm kLinear = ColonisationForm::kLinear;

const std::vector<SplitCase> kCases = {
    {"line, m = 0", false, kLinear, false, false, false, {0.3, 0.4, 0.6, 0.0, 0.25, 0, 0, 1, 0.2}},
    {"line, m = 0, simultaneous rescue, areas",
     false,
     ColonisationForm::kExponential,
     true,
     true,
     true,
     {0.5, 1.5, 0.7, 0.0, 0.375, 0.8, 0.5, 1, 0.3}},
    {"clusters, sequential", true, kLinear, false, false, false, {0.3, 0.01, 0.6, 80.0, 0.625}},
    {"clusters, simultaneous, g, by year",
     true,
     kLinear,
     true,
     false,
     false,
     {0.35, 0.02, 0, 120.0, 0.5, 0, 0, 1, 0.15, {0.3, 0.8, 0.55, 0.95, 0.6}}},
    {"clusters, sigmoid, areas x b",
     true,
     ColonisationForm::kSigmoid,
     false,
     false,
     true,
     {0.6, 0, 0.6, 60.0, 0.75, 1.2, 0.7, 0.4, 0.05}},
};

ModelTerms terms_of(const SplitCase& k) {
  ModelTerms terms;
  terms.form = k.form;
  terms.order = k.simultaneous ? EventOrder::kSimultaneous : EventOrder::kSequential;
  terms.rescue = k.rescue;
  if (k.areas) set_relative_areas(terms, {0.3, 1.0, 4.0, 2.0, 0.7, 1.5});
  return terms;
}

Landscape landscape_of(const SplitCase& k) {
  return k.clusters ? three_clusters() : Landscape::on_line(6, 100.0);
}

// The recursion over all 2^6 states of the six patches together, as the fit builds it where the
// patches do not split.
double joint_log_likelihood(const SurveyData& data, const SplitCase& k) {
  const FitParameters& x = k.x;
  ModelTerms terms = terms_of(k);
  terms.extinctionExponent = x.x;
  terms.emigrationExponent = x.b;
  terms.outside = x.g;
  const DoubleMatrix D = landscape_of(k).dispersal_matrix(kernel_rate(x.m));
  const PressureTable pressures(emigration_weighted(D, terms, 6), 6);
  const PatchEmissions emissions = build_patch_emissions(data, x.f, x.fByYear);
  StructuredForward joint(
      pressures, emissions,
      first_year_weights_by_id(data, static_cast<float>(x.p), FirstYearPrior::kEveryPatch), {},
      terms);
  return joint.log_likelihood(x.e, k.form == ColonisationForm::kSigmoid ? x.y : x.c);
}

TEST(FitIsolatedGroups, TheGroupsSumIsTheJointLikelihoodAndTheSumOverEveryHiddenPath) {
  const SurveyData data = six_patches();
  for (const SplitCase& k : kCases) {
    FitModel model(data, landscape_of(k), terms_of(k));
    const double grouped = model.log_likelihood(k.x);
    ASSERT_TRUE(model.groups().splits()) << k.name;
    EXPECT_EQ(model.groups().count(), k.clusters ? 3u : 6u) << k.name;
    const double joint = joint_log_likelihood(data, k);
    ASSERT_TRUE(std::isfinite(joint)) << k.name;
    EXPECT_NEAR(grouped, joint, 1e-12 * std::fabs(joint)) << k.name;
    // Over every hidden path of the first 2 years (64^2 of them).
    const SurveyData short_data = six_patches(2);
    FitParameters shortX = k.x;
    if (!shortX.fByYear.empty()) shortX.fByYear.resize(2);
    FitModel shortModel(short_data, landscape_of(k), terms_of(k));
    const DoubleMatrix D = landscape_of(k).dispersal_matrix(kernel_rate(k.x.m));
    const bool sigmoid = k.form == ColonisationForm::kSigmoid;
    PathSum reference{short_data, D, k.x.e, sigmoid ? k.x.y : k.x.c, k.x.f, k.x.p, true, {}};
    reference.areas = terms_of(k).relativeAreas;
    reference.extinctionExponent = k.x.x;
    reference.emigrationExponent = k.x.b;
    reference.form = k.form;
    reference.g = k.x.g;
    reference.simultaneous = k.simultaneous;
    reference.rescue = k.rescue;
    reference.fByYear = shortX.fByYear;
    EXPECT_NEAR(shortModel.log_likelihood(shortX), std::log(reference.likelihood()), 1e-11)
        << k.name;
  }
}

// A model walked through changes of one parameter at a time, m among them, so that the patches
// split, join and split again, gives to the bit what a model built afresh at each point gives.
TEST(FitIsolatedGroups, RebuildsOnlyWhatAChangeTouchesAsTheSplitChanges) {
  const SurveyData data = six_patches();
  const SplitCase& k = kCases[4];
  FitModel walked(data, landscape_of(k), terms_of(k));
  FitParameters x = k.x;
  std::vector<std::size_t> groups;
  const auto step = [&](const char* what, auto change) {
    change(x);
    FitModel fresh(data, landscape_of(k), terms_of(k));
    EXPECT_EQ(walked.log_likelihood(x), fresh.log_likelihood(x)) << what;
    groups.push_back(walked.groups().count());
  };
  step("start", [](FitParameters&) {});
  step("x", [](FitParameters& p) { p.x = 0.4; });
  step("g", [](FitParameters& p) { p.g = 0.2; });
  step("e", [](FitParameters& p) { p.e = 0.45; });
  step("y", [](FitParameters& p) { p.y = 0.9; });
  step("f", [](FitParameters& p) { p.f = 0.35; });
  step("p", [](FitParameters& p) { p.p = 0.7; });
  step("b", [](FitParameters& p) { p.b = 1.9; });
  step("m joins them", [](FitParameters& p) { p.m = 4e5; });
  step("f joined", [](FitParameters& p) { p.f = 0.55; });
  step("m splits them", [](FitParameters& p) { p.m = 90.0; });
  step("m = 0", [](FitParameters& p) { p.m = 0.0; });
  step("p apart", [](FitParameters& p) { p.p = 0.2; });
  EXPECT_EQ(groups, (std::vector<std::size_t>{3, 3, 3, 3, 3, 3, 3, 3, 1, 1, 3, 6, 6}));
}

// The lines of the answer: from the maximised log-likelihood to the fixed parameters.
std::string answer(const std::string& out) {
  const std::size_t at = out.find("Maximised log-likelihood=");
  return at == std::string::npos ? "" : out.substr(at);
}

TEST(FitIsolatedGroups, ASplitLandscapeGivesOneAnswerOnOneTwoAndFourProcesses) {
  ScratchDir dir;
  std::ostringstream points;
  // Ten patches in three clusters 1e6 apart (sizes 4, 3, 1, 2 by the order of their first
  // patches), so that no m up to 500 links two clusters.
  const double at[10][2] = {{0, 0},    {1e6, 0},   {50, 40},   {1e6, 80},       {0, 1e6},
                            {-60, 30}, {1e6, 160}, {2e6, 2e6}, {2e6 + 90, 2e6}, {30, -70}};
  for (const auto& point : at) points << point[0] << ' ' << point[1] << '\n';
  write_file(dir.file("points.txt"), points.str());
  const RunResult simulated = run_mpi(1, "VELQUORN_simulate",
                                      {"--coordinates", "points.txt", "-Y", "8", "-m", "100", "-e",
                                       "0.3", "-c", "0.02", "-f", "0.6", "--seed", "4"},
                                      dir.path());
  ASSERT_EQ(simulated.status, 0) << simulated.err;
  std::string first;
  for (int processes : {1, 2, 4}) {
    const RunResult fit =
        run_mpi(processes, "VELQUORN_fit",
                {"--method", "ml", "--coordinates", "points.txt", "--m-range", "20,500",
                 "--c-range", "0,0.2", "--starts", "4", "--seed", "9", "--check-draws", "0"},
                dir.path());
    ASSERT_EQ(fit.status, 0) << fit.err;
    EXPECT_NE(fit.err.find("VELQUORN_fit: 10 patches in 4 isolated groups (sizes 4, 3, 2, 1) at "
                           "the upper bound of m, 500 (a smaller m may split them further)\n"),
              std::string::npos)
        << fit.err;
    ASSERT_NE(answer(fit.out), "") << fit.out;
    if (first.empty())
      first = answer(fit.out);
    else
      EXPECT_EQ(answer(fit.out), first) << processes << " processes";
  }
}

TEST(FitIsolatedGroups, RefusesAGroupTooLargeNamingTheSplit) {
  ScratchDir dir;
  std::ostringstream detections, surveys;
  for (int t = 0; t < 3; ++t) {
    for (int k = 0; k < 32; ++k) {
      detections << (k > 0 ? "\t" : "") << (k + t) % 2;
      surveys << (k > 0 ? "\t" : "") << 1;
    }
    detections << '\n';
    surveys << '\n';
  }
  write_file(dir.file("input.txt"), detections.str());
  write_file(dir.file("J.txt"), surveys.str());
  std::ostringstream points;
  for (int k = 0; k < 31; ++k) points << 10 * k << " 0\n";
  points << "1e7 0\n";
  write_file(dir.file("points.txt"), points.str());
  for (int processes : {1, 2}) {
    const RunResult fit = run_mpi(processes, "VELQUORN_fit",
                                  {"--method", "ml", "--coordinates", "points.txt", "-m", "100",
                                   "--seed", "1", "--check", "check.csv"},
                                  dir.path());
    EXPECT_EQ(fit.status, 1);
    EXPECT_NE(fit.err.find("VELQUORN_fit: error: input.txt: 32 patches in 2 isolated groups "
                           "(sizes 31, 1): a group of 31 patches is more than the exact "
                           "computation can hold: it takes at most 30 patches in a group\n"),
              std::string::npos)
        << fit.err;
    EXPECT_EQ(answer(fit.out), "");
    EXPECT_FALSE(testing::file_exists(dir.file("check.csv")));
  }
}

// --- The check against independent two-state chains ---

// The chains' ln L at (e, g, f, p) on the unconstrained scale: each a logistic transform.
double logistic(double u) { return 1.0 / (1.0 + std::exp(-u)); }

using Point4 = std::array<double, 4>;

double chains_log_likelihood(const SurveyData& data, const Point4& u) {
  const IndependentSites sites{logistic(u[3]), logistic(u[0]), logistic(u[1]), logistic(u[2])};
  return sites.log_likelihood(data);
}

// Nelder-Mead on -ln L from `start`, restarted from its best point until a restart gains nothing.
Point4 nelder_mead(const SurveyData& data, Point4 start) {
  const auto cost = [&](const Point4& u) { return -chains_log_likelihood(data, u); };
  for (int restart = 0; restart < 20; ++restart) {
    std::array<Point4, 5> simplex;
    std::array<double, 5> value;
    for (int i = 0; i < 5; ++i) {
      simplex[i] = start;
      if (i > 0) simplex[i][i - 1] += 0.5;
      value[i] = cost(simplex[i]);
    }
    const double before = cost(start);
    for (int iteration = 0; iteration < 4000; ++iteration) {
      std::array<int, 5> order = {0, 1, 2, 3, 4};
      std::sort(order.begin(), order.end(), [&](int a, int b) { return value[a] < value[b]; });
      const int best = order[0], worst = order[4], second = order[3];
      if (value[worst] - value[best] < 1e-13) break;
      Point4 centre{};
      for (int i : {order[0], order[1], order[2], order[3]})
        for (int d = 0; d < 4; ++d) centre[d] += simplex[i][d] / 4.0;
      const auto along = [&](double t) {
        Point4 p;
        for (int d = 0; d < 4; ++d) p[d] = centre[d] + t * (simplex[worst][d] - centre[d]);
        return p;
      };
      const Point4 reflected = along(-1.0);
      const double r = cost(reflected);
      if (r < value[best]) {
        const Point4 expanded = along(-2.0);
        const double x = cost(expanded);
        simplex[worst] = x < r ? expanded : reflected;
        value[worst] = std::min(x, r);
      } else if (r < value[second]) {
        simplex[worst] = reflected;
        value[worst] = r;
      } else {
        const Point4 contracted = along(r < value[worst] ? -0.5 : 0.5);
        const double c = cost(contracted);
        if (c < std::min(r, value[worst])) {
          simplex[worst] = contracted;
          value[worst] = c;
        } else {
          for (int i = 0; i < 5; ++i) {
            if (i == best) continue;
            for (int d = 0; d < 4; ++d)
              simplex[i][d] = simplex[best][d] + 0.5 * (simplex[i][d] - simplex[best][d]);
            value[i] = cost(simplex[i]);
          }
        }
      }
    }
    const int best = static_cast<int>(std::min_element(value.begin(), value.end()) - value.begin());
    start = simplex[best];
    if (before - value[best] < 1e-12) break;
  }
  return start;
}

double estimate_of(const std::string& out, const std::string& name) {
  for (const std::string& line : lines_of(out))
    if (line.rfind(name + "\t", 0) == 0) return std::stod(line.substr(name.size() + 1));
  return NAN;
}

// 200 isolated patches in the simultaneous order without rescue are 200 independent chains:
// occupied first with p, lost with e, colonised with g, each visit detecting with f. The fit's
// maximum is the chains' maximum, found here by a method of the test's own from several starts.
TEST(FitIsolatedGroups, TheMaximumOfIsolatedSitesIsThatOfIndependentChains) {
  ScratchDir dir;
  const RunResult simulated = run_mpi(
      1, "VELQUORN_simulate",
      {"-N",   "200", "-Y",   "9",  "-j",   "3",  "-m",   "0",  "--order", "simultaneous", "-e",
       "0.25", "-g",  "0.15", "-f", "0.55", "-p", "0.45", "-u", "0.1",     "--seed",       "17"},
      dir.path());
  ASSERT_EQ(simulated.status, 0) << simulated.err;
  const RunResult fit =
      run_mpi(1, "VELQUORN_fit",
              {"--method", "ml", "-m", "0", "-c", "0", "--order", "simultaneous", "--g-range",
               "0,1", "--p-range", "0,1", "--seed", "2", "--intervals", "none"},
              dir.path());
  ASSERT_EQ(fit.status, 0) << fit.err;
  EXPECT_NE(fit.err.find("VELQUORN_fit: 200 patches in 200 isolated groups of 1\n"),
            std::string::npos)
      << fit.err;

  const RunContext ctx;
  const SurveyData data = read_survey_data(ctx, dir.file("input.txt"), dir.file("J.txt"));
  Point4 best{};
  double bestValue = -HUGE_VAL;
  for (const Point4& start :
       {Point4{0, 0, 0, 0}, Point4{-2, 1, 1.5, -1}, Point4{1.5, -2.5, -1, 2}}) {
    const Point4 found = nelder_mead(data, start);
    const double value = chains_log_likelihood(data, found);
    if (value > bestValue) {
      bestValue = value;
      best = found;
    }
  }
  std::istringstream maximised(answer(fit.out).substr(25));
  double fitted = NAN;
  maximised >> fitted;
  EXPECT_NEAR(fitted, bestValue, 1e-4) << fit.out;
  const std::pair<const char*, double> estimates[] = {{"e", logistic(best[0])},
                                                      {"g", logistic(best[1])},
                                                      {"f", logistic(best[2])},
                                                      {"p", logistic(best[3])}};
  for (const auto& [name, chains] : estimates)
    EXPECT_NEAR(estimate_of(fit.out, name), chains, 1e-3) << name << '\n' << fit.out;
}

}  // namespace
}  // namespace velquorn

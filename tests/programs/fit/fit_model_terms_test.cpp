// The fit of the model's further terms: its likelihood against the sum over every hidden path,
// its parts rebuilt only where a parameter changed, its answer on any process count, its draws file
// read back, its AIC and its refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "dispersal.hpp"
#include "fit_model.hpp"
#include "maximum_likelihood.hpp"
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

// The tests go from the likelihood outwards to the program. The first two evaluate FitModel on a
// tiny survey for the combinations of terms in kCases, against PathSum and against freshly built
// models; the third checks how the optimiser maps and draws the new parameters. The rest run
// VELQUORN_fit on the example data, or on altered copies of it, and compare its printed answer,
// its draws file as read_posterior_draws returns it, and its error messages. The small survey
// keeps the full sum cheap: 3 patches over 4 years have 2^12 = 4096 hidden paths.
const std::string kInput = std::string(VELQUORN_EXAMPLES_DIR) + "/input.txt";
const std::string kSurveys = std::string(VELQUORN_EXAMPLES_DIR) + "/J.txt";

// 3 patches and 4 years with partial detection and unsurveyed patch-years.
SurveyData three_patches() {
  // Rows are years and columns are patches, detections first and surveys second. No detection
  // count exceeds its survey count, and a patch-year without surveys has 0 in both tables, as
  // patches 1 and 2 have in year 0.
  return make_data({{1, 0, 0}, {0, 2, 0}, {0, 0, 1}, {1, 1, 0}},
                   {{2, 0, 0}, {0, 3, 2}, {2, 2, 1}, {1, 2, 2}});
}

// One combination of terms with the point at which it is evaluated. The flags and the form go into
// the model's terms through terms_of, while the values in x are passed at each likelihood call.
struct TermsCase {
  const char* name;
  ColonisationForm form;
  bool simultaneous, rescue, areas;
  FitParameters x;  // c is y in the sigmoid form
};

const ColonisationForm kLinear = ColonisationForm::kLinear;
const ColonisationForm kExponential = ColonisationForm::kExponential;
const ColonisationForm kSigmoid = ColonisationForm::kSigmoid;

// The points are filled by position: e, c, f, m, p, x, b, y, g, then the list of each year's f;
// what is left out keeps its default. A yearly list needs four values, one for each year of the
// survey. Each p is 0.25, 0.5 or 0.75, whose products over three patches single precision holds
// exactly (0.75^3 = 0.421875), so the comparison can be as tight as 1e-12. The case with every
// term has to stay last, because the rebuilding test takes it with back().
const std::vector<TermsCase> kCases = {
    {"linear", kLinear, false, false, false, {0.3, 0.4, 0.6, 180.0, 0.25}},
    {"exponential", kExponential, false, false, false, {0.3, 0.9, 0.6, 180.0, 0.25}},
    {"sigmoid", kSigmoid, false, false, false, {0.3, 0.0, 0.6, 180.0, 0.25, 0, 0, 0.6}},
    {"simultaneous", kLinear, true, false, false, {0.3, 0.4, 0.6, 180.0, 0.75}},
    {"simultaneous rescue", kExponential, true, true, false, {0.5, 1.5, 0.7, 180.0, 0.25}},
    {"areas x b, capped", kLinear, false, false, true, {0.8, 2.5, 0.6, 180.0, 0.25, 0.7, 0.5}},
    {"areas simultaneous", kLinear, true, false, true, {0.4, 0.6, 0.6, 180.0, 0.5, 1.2, 1.5}},
    {"g", kLinear, false, false, false, {0.3, 0.4, 0.6, 180.0, 0.25, 0, 0, 1, 0.2}},
    {"by year",
     kLinear,
     false,
     false,
     false,
     {0.3, 0.4, 0, 180.0, 0.25, 0, 0, 1, 0, {0.3, 0.8, 0.55, 0.95}}},
    {"m = 0, g", kLinear, false, false, false, {0.3, 0.4, 0.6, 0.0, 0.25, 0, 0, 1, 0.3}},
    {"m = 0 simultaneous", kSigmoid, true, false, true, {0.3, 0, 0.6, 0.0, 0.25, 0.5, 0, 0.4, 0.1}},
    {"every term",
     kSigmoid,
     true,
     true,
     true,
     {0.45, 0.0, 0.0, 150.0, 0.75, 0.6, 0.8, 0.3, 0.15, {0.5, 0.9, 0.35, 0.7}}},
};

// Turns the flags of a case into model terms. The exponents and g are not set here, since the fit
// takes them from the parameter point; the reference sum therefore needs them assigned one by one.
ModelTerms terms_of(const TermsCase& k) {
  ModelTerms terms;
  terms.form = k.form;
  terms.order = k.simultaneous ? EventOrder::kSimultaneous : EventOrder::kSequential;
  terms.rescue = k.rescue;
  if (k.areas) set_relative_areas(terms, {0.3, 1.0, 4.0});
  return terms;
}

// Compares two computations that share their inputs but not their method: the fit's recursion and
// a plain sum over the paths. Each field set on the reference mirrors one term of the model, so a
// new term in kCases needs its counterpart here, or the two would describe different models.
TEST(FitModelTerms, EveryCaseEqualsTheSumOverEveryHiddenPath) {
  const SurveyData data = three_patches();
  for (const TermsCase& k : kCases) {
    FitModel model(data, Landscape::on_line(3, 100.0), terms_of(k));
    const FitParameters& x = k.x;
    // The sigmoid form has y where the other forms have c, and the reference has one place for
    // both.
    const bool sigmoid = k.form == kSigmoid;
    // Two cases have m = 0, for which this division gives an infinite rate.
    const DoubleMatrix D = build_dispersal_matrix(3, 1.0 / x.m, 100.0);
    PathSum reference{data, D, x.e, sigmoid ? x.y : x.c, x.f, x.p, true, {}};
    // The reference takes the areas as the terms hold them after scaling, not the raw 0.3, 1 and
    // 4, so both sides work with the same numbers.
    reference.areas = terms_of(k).relativeAreas;
    reference.extinctionExponent = x.x;
    reference.emigrationExponent = x.b;
    reference.form = k.form;
    reference.g = x.g;
    reference.simultaneous = k.simultaneous;
    reference.rescue = k.rescue;
    reference.fByYear = x.fByYear;
    const double expected = std::log(reference.likelihood());
    // A likelihood of 0 would give minus infinity, and the distance check after it would say
    // nothing useful about the terms, so each case has to be possible under the data.
    ASSERT_TRUE(std::isfinite(expected)) << k.name;
    EXPECT_NEAR(model.log_likelihood(x), expected, 1e-12) << k.name;
  }
}

// One model walked through changes of one parameter at a time gives, to the bit, what a model
// built afresh at each point gives.
TEST(FitModelTerms, RebuildsOnlyWhatAChangeTouchesAndGivesTheFreshValue) {
  const SurveyData data = three_patches();
  // The case with every term is used so that each parameter moved below has a part of the model
  // that depends on it.
  const TermsCase& every = kCases.back();
  FitModel walked(data, Landscape::on_line(3, 100.0), terms_of(every));
  FitParameters x = every.x;
  // x keeps the changes of all earlier steps. Equality to the last bit is asked, not closeness: a
  // part left as it was before a change would show here even if its effect were tiny.
  const auto step = [&](const char* what, auto change) {
    change(x);
    FitModel fresh(data, Landscape::on_line(3, 100.0), terms_of(every));
    EXPECT_EQ(walked.log_likelihood(x), fresh.log_likelihood(x)) << what;
  };
  step("start", [](FitParameters&) {});
  step("x", [](FitParameters& p) { p.x = 1.4; });
  step("y", [](FitParameters& p) { p.y = 0.9; });
  step("g", [](FitParameters& p) { p.g = 0.05; });
  step("b", [](FitParameters& p) { p.b = 0.2; });
  // One year's value changes, from 0.35 to 0.6, and the other three years keep theirs; the model
  // has to notice a change inside the list.
  step("f_2", [](FitParameters& p) { p.fByYear[2] = 0.6; });
  step("m", [](FitParameters& p) { p.m = 90.0; });
  step("p", [](FitParameters& p) { p.p = 0.5; });
  step("e", [](FitParameters& p) { p.e = 0.2; });
  // The last two steps return to 0 from other values. The walked model must then give what a model
  // gives that has seen only the 0, with nothing left over from the earlier values.
  step("x back to 0", [](FitParameters& p) { p.x = 0.0; });
  step("g back to 0", [](FitParameters& p) { p.g = 0.0; });
}

// y takes its starts on a log scale over a wide range, as c and m do; a start of many free
// parameters, each year's f among them, lies within every bound.
TEST(FitModelTerms, TheOptimisersCoordinatesOfTheNewParameters) {
  // Each is an index, a lower and an upper bound. The wide range spans a factor of 20 / 0.001 =
  // 20000 and goes on the log scale, the narrow one spans only 4 and does not. The range of x
  // starts at 0, which has no logarithm.
  const FreeParameter wideY{7, 0.001, 20.0}, narrowY{7, 0.5, 2.0}, x{5, 0.0, 5.0};
  EXPECT_TRUE(on_log_scale(wideY));
  EXPECT_FALSE(on_log_scale(narrowY));
  EXPECT_FALSE(on_log_scale(x));
  // Mapping to the optimiser's coordinate and back has to return the value, up to rounding.
  EXPECT_NEAR(value_of(wideY, unit_of(wideY, 0.01)), 0.01, 1e-15);
  // Coordinate 0 must give the lower bound exactly: a result one rounding step below it would lie
  // outside the range.
  EXPECT_EQ(value_of(wideY, 0.0), 0.001);
  FitSpace space;
  // The yearly list needs its six entries before the free parameters that refer to them are added.
  space.values.fByYear.assign(6, 0.5);
  // The indices stand for e, x, b, y and g. Only y gets a lower bound above 0, as its log scale
  // requires; with the six yearly values added next, the space has 11 dimensions.
  for (unsigned k : {0u, 5u, 6u, 7u, 8u}) space.free.push_back({k, k == 7 ? 0.001 : 0.0, 5.0});
  for (unsigned t = 0; t < 6; ++t) space.free.push_back({year_detection_index(t), 0.0, 1.0});
  for (unsigned k = 0; k < 20; ++k) {
    const std::vector<double> start = draw_start(space, 3, k);
    // The loop after this reads both vectors by the same index, so a wrong length has to end the
    // test here.
    ASSERT_EQ(start.size(), space.free.size());
    for (std::size_t d = 0; d < start.size(); ++d)
      EXPECT_TRUE(start[d] >= space.free[d].low && start[d] <= space.free[d].high) << k << " " << d;
  }
  // Years are counted from 0 in the names, so index 3 is the fourth year.
  EXPECT_EQ(parameter_name(year_detection_index(3)), "f_3");
}

// The areas of the example's 8 patches.
void write_areas(const ScratchDir& dir) {
  // One line for each patch, in patch order. The values differ, which matters: the program refuses
  // areas that are all equal, as a later test shows.
  write_file(dir.file("areas.txt"), "1.5\n0.4\n3\n1\n2.2\n0.7\n5\n1.1\n");
}

// The lines of the fit's answer: from "Maximised" on.
std::string answer(const std::string& out) {
  // Returns an empty string when the word is absent, so a run that printed no answer shows up as a
  // failed comparison and not as an exception.
  const std::size_t at = out.find("Maximised");
  return at == std::string::npos ? "" : out.substr(at);
}

// Fixing b and f leaves e, x, y and g free, while m and p stay fixed without being named. The data
// are given by full path because the scratch directory holds only the areas. The first run is
// examined in detail, and the others must print the same answer.
TEST(VELQUORNFitTerms, FreeTermsGiveOneAnswerOnOneTwoAndFourProcessesWithTheirAic) {
  const std::vector<std::string> args = {
      "-i",          kInput,      "-J",    kSurveys,   "--method",
      "ml",          "--seed",    "5",     "--starts", "3",
      "--areas",     "areas.txt", "-b",    "0",        "--colonisation",
      "sigmoid",     "--g-range", "0,0.5", "-f",       "0.6",
      "--intervals", "none"};
  std::string first;
  for (int processes : {1, 2, 4}) {
    ScratchDir dir;
    write_areas(dir);
    const RunResult run = run_mpi(processes, "VELQUORN_fit", args, dir.path());
    ASSERT_EQ(run.status, 0) << run.err;
    if (first.empty()) {
      first = answer(run.out);
      EXPECT_NE(run.out.find("Maximum likelihood of e, x, y, g from 3 starts, seed 5, no "
                             "intervals\n"),
                std::string::npos)
          << run.out;
      // The free parameters in the fit's order, then the fixed ones.
      std::vector<std::string> names;
      // Rows of the table are recognised by their tab, and the heading is skipped by its first
      // word. What stands before the first tab is the parameter's name.
      for (const std::string& line : lines_of(first))
        if (line.find('\t') != std::string::npos && line.rfind("parameter", 0) != 0)
          names.push_back(line.substr(0, line.find('\t')));
      // c is missing from the list because y takes its place in the sigmoid form.
      EXPECT_EQ(names, (std::vector<std::string>{"e", "x", "y", "g", "f", "m", "p", "b"})) << first;
      double logLikelihood = NAN, aic = NAN;
      unsigned k = 0;
      // All three conversions must succeed, or the numbers checked next would still be NaN and 0.
      ASSERT_EQ(std::sscanf(first.c_str(), "Maximised log-likelihood=%lf\nAIC=%lf (%u free",
                            &logLikelihood, &aic, &k),
                3)
          << first;
      EXPECT_EQ(k, 4u);
      // With 4 free parameters the AIC is 8 - 2 ln L. Both numbers are read back as printed, and
      // the rounding of ln L counts twice, hence the small allowance.
      EXPECT_NEAR(aic, 2.0 * 4 - 2.0 * logLikelihood, 2e-6);
      EXPECT_NE(run.err.find("VELQUORN_fit: model: areas relative to their geometric mean "),
                std::string::npos)
          << run.err;
      EXPECT_NE(run.err.find(", x free, b = 0; sigmoid colonisation, y free, from outside g free; "
                             "sequential order\n"),
                std::string::npos)
          << run.err;
      // The check replicates the fitted model with its terms.
      EXPECT_NE(run.out.find("Predictive check: "), std::string::npos) << run.out;
    }
    EXPECT_EQ(answer(run.out), first) << processes << " processes";
  }
}

// Each year's f free, the simultaneous order with rescue: the draws file holds the model's
// columns and reads back, the same on one process and two.
TEST(VELQUORNFitTerms, ChainsWriteTheColumnsOfTheModelThatReadBack) {
  // Kept outside the loop because the text is needed twice: to compare the two runs, and to be
  // read back after their directories are out of scope.
  std::string first;
  for (int processes : {1, 2}) {
    ScratchDir dir;
    write_areas(dir);
    // Year 1 has one survey of each patch at most.
    std::vector<std::string> surveys = lines_of(read_file(kSurveys));
    std::vector<std::string> detections = lines_of(read_file(kInput));
    // Surveys and detections of year 1 are replaced together, since a patch with one survey can
    // have at most one detection. The second element is year 1, as years start from 0.
    surveys[1] = "1\t1\t1\t1\t1\t1\t1\t1";
    detections[1] = "0\t1\t0\t1\t0\t1\t0\t1";
    std::string J, input;
    // lines_of gives the lines without their ends, so these are put back.
    for (const std::string& line : surveys) J += line + "\n";
    for (const std::string& line : detections) input += line + "\n";
    write_file(dir.file("J.txt"), J);
    write_file(dir.file("input.txt"), input);
    // c, x and g are fixed by their options and m and p by default, so what is sampled is e, b and
    // the f of each year.
    const RunResult run = run_mpi(processes, "VELQUORN_fit",
                                  {"--seed",
                                   "2",
                                   "--chains",
                                   "2",
                                   "--warmup",
                                   "60",
                                   "--samples",
                                   "20",
                                   "--areas",
                                   "areas.txt",
                                   "-x",
                                   "0.5",
                                   "--order",
                                   "simultaneous",
                                   "--rescue",
                                   "1",
                                   "-g",
                                   "0.05",
                                   "--detection-by-year",
                                   "free",
                                   "-c",
                                   "0.2"},
                                  dir.path());
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string draws = read_file(dir.file("fit_draws.csv"));
    if (first.empty()) {
      first = draws;
      EXPECT_NE(run.err.find("VELQUORN_fit: warning: in year 1 no patch has more than one survey, "
                             "so the data hardly tell its detection probability f_1 from its "
                             "occupancy"),
                std::string::npos)
          << run.err;
      // The warning has to be specific to the year: year 0 keeps the example's surveys and must
      // not be named.
      EXPECT_EQ(run.err.find("in year 0 no patch"), std::string::npos) << run.err;
    }
    EXPECT_EQ(draws, first) << processes << " processes";
  }
  ScratchDir dir;
  write_file(dir.file("fit_draws.csv"), first);
  const PosteriorDraws read = read_posterior_draws(dir.file("fit_draws.csv"));
  // Fixed parameters have columns too, but there is no plain f, because each of the ten years has
  // its own. Those ten follow the others, f_0 to f_9, both among the columns and among the free
  // parameters.
  std::vector<std::string> columns = {"e", "c", "m", "p", "x", "b", "g"};
  std::vector<std::string> free = {"e", "b"};
  for (unsigned t = 0; t < 10; ++t) {
    columns.push_back("f_" + std::to_string(t));
    free.push_back("f_" + std::to_string(t));
  }
  EXPECT_EQ(read.columns, columns);
  EXPECT_EQ(read.freeParameters, free);
  EXPECT_EQ(read.model.terms.order, EventOrder::kSimultaneous);
  EXPECT_TRUE(read.model.terms.rescue);
  // Fixed values come back as part of the model's terms, whereas b, being free, may have no header
  // line of its own and is found only in the draws.
  EXPECT_EQ(read.model.terms.extinctionExponent, 0.5);
  EXPECT_EQ(read.model.terms.outside, 0.05);
  EXPECT_TRUE(read.model.areas.has_value());
  EXPECT_EQ(first.find("\n# b = "), std::string::npos) << "b is free";
  // 2 chains of 20 samples each.
  ASSERT_EQ(read.draws.size(), 40u);
  for (const PosteriorDraw& d : read.draws) {
    EXPECT_EQ(d.c, 0.2);
    EXPECT_EQ(d.x, 0.5);
    EXPECT_EQ(d.g, 0.05);
    EXPECT_TRUE(d.b >= 0.0 && d.b <= 5.0);
    // With a value for every year the single f has no meaning, and NaN marks it as absent, so
    // using it by mistake would spoil a result visibly.
    EXPECT_TRUE(std::isnan(d.f));
    EXPECT_EQ(d.fByYear.size(), 10u);
  }
  // The first and the last draw must differ, as a sign that the yearly values are being sampled.
  EXPECT_NE(read.draws[0].fByYear, read.draws[39].fByYear);
}

TEST(VELQUORNFitTerms, RefusesTermsNothingDependsOn) {
  // Each pair holds the arguments and the message expected for them. Where several refusals could
  // apply, the arguments settle the others first: with -m 0 and areas, c and x are fixed so that
  // the message names b. Likewise same.txt alone is refused for x or b, but with -x 0 for b only.
  // The case with everything fixed needs ten yearly values, one for each year of the example.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"--x-range", "0,2"},
       "Option --x-range needs --areas: without areas every patch has the area 1, and nothing "
       "depends on x."},
      {{"-b", "0.5"}, "Option -b needs --areas: without areas every patch has the area 1."},
      {{"--areas", "same.txt"},
       "same.txt: every patch has the same area, so nothing depends on x or b: give the patches' "
       "own areas, or leave --areas out"},
      {{"--areas", "same.txt", "-x", "0"},
       "same.txt: every patch has the same area, so nothing depends on b: give the patches' own "
       "areas, or leave --areas out"},
      {{"-m", "0"},
       "Option -m 0 isolates the patches, and then nothing depends on c: fix it with -c, or give "
       "m above 0."},
      {{"-m", "0", "-c", "0.2", "--areas", "areas.txt", "-x", "1"},
       "Option -m 0 isolates the patches, and then nothing depends on b: fix it with -b, or give "
       "m above 0."},
      {{"-m", "0", "--colonisation", "sigmoid"},
       "Option -m 0 isolates the patches, and then nothing depends on y: fix it with -y, or give "
       "m above 0."},
      {{"--colonisation", "sigmoid", "-c", "0.3"},
       "Option -c does not go with --colonisation sigmoid: there y takes c's place (-y or "
       "--y-range)."},
      {{"--colonisation", "sigmoid", "--c-range", "0,2"},
       "Option --c-range does not go with --colonisation sigmoid: there y takes c's place (-y or "
       "--y-range)."},
      {{"-y", "2"},
       "Option -y needs --colonisation sigmoid: only that form has the half-saturation y."},
      {{"--colonisation", "exponential", "--y-range", "1,3"},
       "Option --y-range needs --colonisation sigmoid: only that form has the half-saturation y."},
      {{"--colonisation", "sigmoid", "--y-range", "0,3"},
       "Option --y-range needs two numbers LOW,HIGH above 0, LOW below HIGH, not `0,3'."},
      {{"--colonisation", "sigmoid", "-y", "0"}, "Option -y needs a number above 0, not `0'."},
      {{"--g-range", "0,1.5"},
       "Option --g-range needs two numbers LOW,HIGH from 0 to 1, LOW below HIGH, not `0,1.5'."},
      {{"-g", "0.2", "--g-range", "0,1"},
       "Options -g and --g-range cannot go together: the first fixes g, the second frees it "
       "within bounds."},
      {{"--detection-by-year", "free", "-f", "0.5"},
       "Options -f and --detection-by-year cannot go together: the first fixes one f for every "
       "year, the second gives each year its own."},
      {{"--detection-by-year", "0.5,0.5", "--f-range", "0,1"},
       "Option --f-range frees the one f, or with --detection-by-year free each year's: "
       "--detection-by-year LIST or FILE fixes each year's f."},
      {{"--detection-by-year", "0.5,0.6"},
       "Option --detection-by-year gives 2 values, but input.txt holds 10 years: give one per "
       "year."},
      {{"--rescue", "1"},
       "Option --rescue 1 needs --order simultaneous: in the sequential order an extinct patch "
       "is already open to this year's colonisation."},
      {{"-e", "0.2", "--colonisation", "sigmoid", "-y", "2", "--detection-by-year",
        "0.5,0.5,0.5,0.5,0.5,0.5,0.5,0.5,0.5,0.5"},
       "Every parameter is fixed: free at least one with --e-range, --m-range, --p-range, "
       "--y-range or --detection-by-year free."},
      {{"--areas", "short.txt"},
       "short.txt: holds the values of 2 patches, not of the 8 patches of input.txt: give one "
       "line per patch, in order"},
      {{"--detection-by-year", "nofile.txt"}, "nofile.txt: cannot open"},
  };
  // One directory serves all the cases. The data are copied under the names the program looks for
  // by default, which are also the names the messages quote; nofile.txt is left out on purpose,
  // for the case of a file that cannot be opened.
  ScratchDir dir;
  write_file(dir.file("input.txt"), read_file(kInput));
  write_file(dir.file("J.txt"), read_file(kSurveys));
  write_areas(dir);
  // The areas are equal but not 1, so the refusal has to come from comparing them with each other.
  write_file(dir.file("same.txt"), "2\n2\n2\n2\n2\n2\n2\n2\n");
  write_file(dir.file("short.txt"), "2\n2\n");
  for (const auto& [args, message] : cases) {
    const RunResult run = run_single("VELQUORN_fit", args, dir.path());
    EXPECT_EQ(run.status, 1) << message;
    EXPECT_NE(run.err.find(message), std::string::npos) << run.err;
    // Neither an optimiser's answer nor the heading of a chain run may appear: the refusal must
    // come before any result is printed.
    EXPECT_EQ(run.out.find("Maximised"), std::string::npos) << message;
    EXPECT_EQ(run.out.find("MCMC of"), std::string::npos) << message;
  }
  // Looked at once, after all the cases: a single refused run that had written draws would be
  // found here.
  EXPECT_FALSE(testing::file_exists(dir.file("fit_draws.csv")));
}

}  // namespace
}  // namespace velquorn

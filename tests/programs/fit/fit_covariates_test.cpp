// The fit with the sites' covariates: its likelihood against the sum over every hidden path (the
// patches together and apart), its parts moved by the coefficients to the values of a fresh
// model, one answer and one draws file on 1, 2 and 4 processes, and its refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "covariate_cases.hpp"
#include "dispersal.hpp"
#include "fit_model.hpp"
#include "path_sum.hpp"
#include "posterior_draws.hpp"
#include "survey_fixture.hpp"
#include "test_support.hpp"

namespace velquorn {
namespace {

using testing::read_file;
using testing::run_mpi;
using testing::run_single;
using testing::RunResult;
using testing::ScratchDir;
using testing::write_file;

// Two ways of testing meet here. The first two tests work inside the test process: they build a
// FitModel from the shared covariate cases and hold its log-likelihood against PathSum, or against
// a second model built at the same point. The last two start VELQUORN_fit in a scratch directory
// and read its exit status, its output streams and its draws file. The directory has to be filled
// by write_patches before the program starts, with copies of the example data that kInput and
// kSurveys name.
const std::string kInput = std::string(VELQUORN_EXAMPLES_DIR) + "/input.txt";
const std::string kSurveys = std::string(VELQUORN_EXAMPLES_DIR) + "/J.txt";

// Builds the point at which a case is evaluated: e and c come from the case and m from the caller,
// since each case is tried with linked and with isolated patches. p = 0.25 matters for accuracy:
// single precision holds it exactly, and also products such as 0.25 * 0.75 * 0.75 = 0.140625 over
// the three patches.
FitParameters case_parameters(const CovariateCase& k, const ModelTerms& terms, double m) {
  FitParameters x;
  x.e = k.e;
  x.c = k.c;
  x.f = 0.6;
  x.m = m;
  x.p = 0.25;
  x.g = m == 0.0 ? 0.2 : 0.0;  // something colonises isolated patches
  // The coefficients travel in the parameter point, so a test can move them without building new
  // terms. The vector has to keep the length and order that the terms give it here.
  x.coefficients = terms.covariates.all_coefficients();
  return x;
}

// Each case is evaluated at m = 180, where the three patches on the line form one group, and at m
// = 0, where each is a group of its own. The reference gets the whole matrix D both times, so an
// error in how the model combines its groups would show as a difference at m = 0.
TEST(FitCovariates, TheLikelihoodIsTheSumOverEveryHiddenPathTogetherAndApart) {
  const SurveyData data = covariate_case_data();
  for (const CovariateCase& k : kCovariateCases)
    for (double m : {180.0, 0.0}) {
      const ModelTerms terms = with_case_covariates(ModelTerms{}, k);
      FitModel model(data, Landscape::on_line(3, 100.0), terms);
      const FitParameters x = case_parameters(k, terms, m);
      const DoubleMatrix D = build_dispersal_matrix(3, kernel_rate(m), 100.0);
      PathSum reference{data, D, x.e, x.c, x.f, x.p, true, {}};
      // The reference takes the case's terms in one call, but g belongs to the parameter point and
      // has to be handed over separately.
      reference.take_terms(terms);
      reference.g = x.g;
      const double expected = std::log(reference.likelihood());
      // The bit test binds tighter than the conditional. A case with the first-year bit set loses
      // the exactness that p = 0.25 gives in single precision, so it is held to 1e-6, about what a
      // float carries, while the other cases are held to 1e-12.
      const double tolerance = k.targets & kFirstYearBit ? 1e-6 : 1e-12;
      const double value = model.log_likelihood(x);
      // A case may make the data impossible: the sum is then 0 and its logarithm minus infinity.
      // The difference of two infinities is NaN, so such a case is compared by equality and not by
      // distance.
      if (std::isinf(expected))
        EXPECT_EQ(value, expected) << k.name << ", m = " << m;
      else
        EXPECT_NEAR(value, expected, tolerance) << k.name << ", m = " << m;
      // The model learns m only from the point it is given, so the groups are counted after the
      // likelihood call.
      EXPECT_EQ(model.groups().count(), m == 0.0 ? 3u : 1u) << k.name;
    }
}

// One model walked through changes of each parameter's coefficients, and of m that splits the
// patches and joins them again, gives to the bit what a model built afresh at each point gives.
TEST(FitCovariates, CoefficientsMovedBetweenCallsGiveTheFreshValue) {
  const SurveyData data = covariate_case_data();
  // The index is tied to the order of the shared table: this case has to put covariates on all
  // four parameters, twelve coefficients in all, or the positions written below would mean
  // something else.
  const CovariateCase& every = kCovariateCases[8];
  const ModelTerms terms = with_case_covariates(ModelTerms{}, every);
  FitModel walked(data, Landscape::on_line(3, 100.0), terms);
  FitParameters x = case_parameters(every, terms, 180.0);
  // Changes pile up in x, so each step starts where the last one ended. The comparison is exact: a
  // part that the walked model failed to rebuild after a change would leave it with a value from
  // the earlier point, while the fresh model has no earlier point to keep anything from.
  const auto step = [&](const char* what, auto change) {
    change(x);
    FitModel fresh(data, Landscape::on_line(3, 100.0), terms);
    EXPECT_EQ(walked.log_likelihood(x), fresh.log_likelihood(x)) << what;
  };
  // Each parameter has elevation then two habitat levels: coefficients 0-2 are beta_e's.
  step("start", [](FitParameters&) {});
  // The blocks go on in threes: 3-5 belong to beta_c, 6-8 to beta_f and 9-11 to beta_p. Index 7 is
  // therefore the first habitat level of beta_f, and 11 the second of beta_p.
  step("beta_e", [](FitParameters& p) { p.coefficients[1] = 0.3; });
  step("beta_c", [](FitParameters& p) { p.coefficients[3] = -0.4; });
  step("beta_f", [](FitParameters& p) { p.coefficients[7] = 1.1; });
  step("beta_p", [](FitParameters& p) { p.coefficients[11] = -2.0; });
  // The comma operator changes both values in one step, so no comparison is made with the patches
  // isolated and g still 0.
  step("m = 0", [](FitParameters& p) { p.m = 0.0, p.g = 0.1; });
  step("beta_e apart", [](FitParameters& p) { p.coefficients[0] = -0.8; });
  step("beta_f apart", [](FitParameters& p) { p.coefficients[8] = 0.0; });
  step("beta_p apart", [](FitParameters& p) { p.coefficients[9] = 0.7; });
  // Three coefficients were moved while the patches were apart. The parts used for the joined
  // patches were last needed before that, so they have to take in those moves as well as the new
  // m.
  step("m joins them", [](FitParameters& p) { p.m = 250.0; });
  // Twelve zeros keep the vector's length, four parameters with three coefficients each; only the
  // values change.
  step("every one at 0", [](FitParameters& p) { p.coefficients.assign(12, 0.0); });
}

// The example's 8 patches: a habitat of three levels, an elevation and their areas, in a row
// order of their own that sites.txt puts in the patch order.
void write_patches(const ScratchDir& dir) {
  // The runs below name no data files on the command line, so the copies must bear these names in
  // the program's working directory.
  write_file(dir.file("input.txt"), read_file(kInput));
  write_file(dir.file("J.txt"), read_file(kSurveys));
  write_file(dir.file("sites.txt"), "P1\nP2\nP3\nP4\nP5\nP6\nP7\nP8\n");
  // The first row is P3, though sites.txt puts P1 first. Matching by row instead of by name would
  // give the first patch natural and 120 in place of pasture and 80.
  write_file(dir.file("p.csv"),
             "site,habitat,elevation\nP3,natural,120\nP1,pasture,80\nP2,natural,95\n"
             "P4,scrub,130\nP5,pasture,60\nP6,natural,110\nP7,scrub,70\nP8,natural,100\n");
}

// The contents are examined in detail on one process only; the runs on 2 and 4 processes are then
// held to the same text, character for character.
TEST(VELQUORNFitCovariates, OneAnswerAndOneDrawsFileOnOneTwoAndFourProcesses) {
  // Habitat's three levels make two coefficients and elevation makes one. With e, c and f free as
  // well, that gives the 6 free parameters looked for below.
  const std::vector<std::string> ml = {"--method",
                                       "ml",
                                       "--seed",
                                       "4",
                                       "--starts",
                                       "3",
                                       "--patches",
                                       "p.csv",
                                       "--extinction-covariates",
                                       "habitat",
                                       "--detection-covariates",
                                       "elevation",
                                       "--coefficient-range",
                                       "-3,3",
                                       "--check-draws",
                                       "20",
                                       "--intervals",
                                       "none"};
  // Without --method the program runs chains and writes fit_draws.csv. The three extinction
  // coefficients are fixed by their list, which leaves the colonisation coefficient as the only
  // free one.
  const std::vector<std::string> mcmc = {"--seed",
                                         "4",
                                         "--chains",
                                         "3",
                                         "--warmup",
                                         "100",
                                         "--samples",
                                         "30",
                                         "--patches",
                                         "p.csv",
                                         "--extinction-covariates",
                                         "habitat,elevation",
                                         "--extinction-coefficients",
                                         "0.4,-0.2,0.1",
                                         "--colonisation-covariates",
                                         "elevation",
                                         "--check-draws",
                                         "10"};
  std::string firstAnswer, firstDraws;
  for (int processes : {1, 2, 4}) {
    // A new directory for each process count keeps a draws file of an earlier run from being read
    // as this one's.
    ScratchDir dir;
    write_patches(dir);
    const RunResult fit = run_mpi(processes, "VELQUORN_fit", ml, dir.path());
    ASSERT_EQ(fit.status, 0) << fit.err;
    // Only the text from this word on is compared. Were it missing, find would give npos and
    // substr would throw, which fails the test.
    const std::string answer = fit.out.substr(fit.out.find("Maximised"));
    const RunResult chains = run_mpi(processes, "VELQUORN_fit", mcmc, dir.path());
    ASSERT_EQ(chains.status, 0) << chains.err;
    const std::string draws = read_file(dir.file("fit_draws.csv"));
    if (firstAnswer.empty()) {
      firstAnswer = answer;
      firstDraws = draws;
      // AIC counts the coefficients among the free parameters.
      EXPECT_NE(answer.find("(6 free parameters)"), std::string::npos) << answer;
      for (const char* name :
           {"\nbeta_e:habitat=pasture\t", "\nbeta_e:habitat=scrub\t", "\nbeta_f:elevation\t"})
        EXPECT_NE(answer.find(name), std::string::npos) << name << answer;
      EXPECT_NE(fit.err.find("VELQUORN_fit: model: linear colonisation; sequential order; "
                             "extinction covariates, 2 coefficients free; detection covariates, "
                             "1 coefficient free\n"
                             "VELQUORN_fit: extinction covariates: habitat (levels natural, the "
                             "baseline; pasture, scrub)\n"
                             "VELQUORN_fit: detection covariates: elevation (numeric: mean "
                             "95.625, sd 24.4127)\n"),
                std::string::npos)
          << fit.err;
      EXPECT_NE(draws.find("\n# free = e c f beta_c:elevation\n"), std::string::npos) << draws;
      EXPECT_NE(draws.find("\nchain,draw,e,c,f,m,p,beta_e:habitat=pasture,beta_e:habitat=scrub,"
                           "beta_e:elevation,beta_c:elevation,loglik\n"),
                std::string::npos)
          << draws;
      // Values are written with 17 significant digits, enough to restore a double exactly; this is
      // why 0.4 can be compared by equality after reading back. The elevations sum to 765, so
      // their mean is 765 / 8 = 95.625, and the sd divides by 7, not 8.
      for (const char* line :
           {"# patches file = p.csv\n", "# sites file = sites.txt\n",
            "# extinction covariates = habitat,elevation\n",
            "# extinction coefficients = 0.40000000000000002,-0.20000000000000001,"
            "0.10000000000000001\n",
            "# colonisation covariates = elevation\n",
            "# covariate habitat = levels natural,pasture,scrub\n",
            "# covariate elevation = numeric, mean 95.625, sd 24.412745500191964\n"})
        EXPECT_NE(draws.find(line), std::string::npos) << line << draws;
      // The file gives values in its header for fixed coefficients only, and the colonisation one
      // is free.
      EXPECT_EQ(draws.find("# colonisation coefficients"), std::string::npos) << draws;
      const PosteriorDraws read = read_posterior_draws(dir.file("fit_draws.csv"));
      // 3 chains of 30 samples each.
      ASSERT_EQ(read.draws.size(), 90u);
      for (const PosteriorDraw& d : read.draws) {
        ASSERT_EQ(d.coefficients.size(), 4u);
        EXPECT_EQ(d.coefficients[0], 0.4);
        // Position 3 follows the three extinction coefficients. No --coefficient-range was given
        // to this run, so the bounds are the program's own, -5 to 5.
        EXPECT_TRUE(d.coefficients[3] >= -5.0 && d.coefficients[3] <= 5.0);
      }
      // Equal values in the first and last draws would suggest that the free coefficient is not
      // being sampled.
      EXPECT_NE(read.draws[0].coefficients[3], read.draws[89].coefficients[3]);
    }
    EXPECT_EQ(answer, firstAnswer) << processes << " processes";
    EXPECT_EQ(draws, firstDraws) << processes << " processes";
  }
}

TEST(VELQUORNFitCovariates, RefusesWhatTheCoefficientsCannotTake) {
  // Each pair holds the arguments and the text that must appear on the error stream. A case fixes
  // whatever would be refused earlier: with -m 0, for example, c is given so that the message
  // concerns the coefficients and not c. In the third case habitat's three levels leave two
  // columns beside the baseline, so a single value is one too few.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"--coefficient-range", "-2,2"},
       "Option --coefficient-range needs covariates (--extinction-covariates and the others): it "
       "bounds their coefficients."},
      {{"--patches", "p.csv", "--extinction-covariates", "habitat", "--coefficient-range", "2,-2"},
       "Option --coefficient-range needs two numbers LOW,HIGH, LOW below HIGH, not `2,-2'."},
      {{"--patches", "p.csv", "--extinction-covariates", "habitat", "--extinction-coefficients",
        "1"},
       "VELQUORN_fit: error: --extinction-coefficients gives 1 value, but "
       "--extinction-covariates makes 2 columns of p.csv (habitat=pasture, habitat=scrub): give "
       "one value for each"},
      {{"-m", "0", "-c", "0.2", "--patches", "p.csv", "--colonisation-covariates", "habitat"},
       "Option -m 0 isolates the patches, and then nothing depends on the colonisation "
       "covariates' coefficients: fix them with --colonisation-coefficients, or give m above 0."},
      {{"-e", "0.3", "-c", "0.2", "-f", "0.6", "--patches", "p.csv", "--detection-covariates",
        "elevation", "--detection-coefficients", "0.5"},
       "Every parameter is fixed: free at least one with --e-range, --c-range, --f-range, "
       "--m-range or --p-range."},
  };
  ScratchDir dir;
  write_patches(dir);
  for (const auto& [args, message] : cases) {
    const RunResult run = run_single("VELQUORN_fit", args, dir.path());
    EXPECT_EQ(run.status, 1) << message;
    EXPECT_NE(run.err.find(message), std::string::npos) << run.err;
    EXPECT_EQ(run.out.find("Maximised"), std::string::npos) << message;
  }
  // The directory is shared by all the cases, so one look at the end covers every run: none may
  // leave a draws file behind.
  EXPECT_FALSE(testing::file_exists(dir.file("fit_draws.csv")));
}

}  // namespace
}  // namespace velquorn

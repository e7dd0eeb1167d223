// Both grid estimators with the sites' covariates: the cell against the sum over every hidden
// path (all the patches, the screened states, the groups of an isolated landscape, the batched
// lanes), and end to end the same table and sidecar on 1, 2 and 4 processes, the covariates said
// once on standard error and recorded with the patches file; the imputation of such a table.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "covariate_cases.hpp"
#include "dispersal.hpp"
#include "grid_estimation.hpp"
#include "isolated_groups.hpp"
#include "path_sum.hpp"
#include "state_space.hpp"
#include "survey_fixture.hpp"
#include "test_support.hpp"

namespace velquorn {
namespace {

using namespace testing;  // the scratch folders, files and runs of test_support.hpp

// PathSum gives the expected likelihood independently of the cell model. Each covariate case runs
// through three set-ups that build the model differently, and name carries the set-up so that a
// failure says which one broke.
TEST(EstimatorCovariates, TheCellIsTheSumOverEveryHiddenPath) {
  const SurveyData data = covariate_case_data();
  const double f = 0.6;
  const float p = 0.25f;
  // One flag for each of the 2^3 = 8 occupancy states of three patches, indexed by state id like
  // the weights below. States 2 and 6 are dropped.
  const std::vector<unsigned char> screened = {1, 1, 0, 1, 1, 1, 0, 1};
  for (const CovariateCase& k : kCovariateCases)
    for (int variant = 0; variant < 3; ++variant) {
      // 0: every state; 1: the screened states and every patch's prior; 2: m = 0 by groups.
      const std::string name = std::string(k.name) + (variant == 1   ? ", screened"
                                                      : variant == 2 ? ", by groups"
                                                                     : "");
      ModelTerms terms = with_case_covariates(ModelTerms{}, k);
      // Variant 2 has a kernel rate from 0, which isolates the patches from each other, so the
      // outside term is what still lets an empty patch be colonised there.
      terms.outside = variant == 2 ? 0.2 : 0.0;
      const DoubleMatrix D =
          build_dispersal_matrix(3, kernel_rate(variant == 2 ? 0.0 : 180.0), 100.0);
      const FirstYearPrior prior =
          variant == 1 ? FirstYearPrior::kEveryPatch : FirstYearPrior::kUnsurveyedPatches;
      // An empty mask means no screening: the loop that clears weights then does nothing, and the
      // model and the path sum keep all the states.
      std::vector<unsigned char> kept = variant == 1 ? screened : std::vector<unsigned char>{};
      PathSum reference{data, D, k.e, k.c, f, p, variant == 1, kept};
      // The terms must be in place before likelihood() is called, or the reference would be summed
      // without the covariates.
      reference.take_terms(terms);
      const double expected = std::log(reference.likelihood());
      std::vector<float> weights =
          first_year_weights_by_id(data, first_year_priors(terms, p, 3), prior);
      // The weights are built without knowledge of the mask, so the dropped states are cleared
      // here. Otherwise a path could still start in a state the screening removed.
      for (std::size_t s = 0; s < kept.size(); ++s)
        if (!kept[s]) weights[s] = 0.0f;
      const IsolatedGroups groups = find_isolated_groups(D, 3);
      // The constructor by groups takes the priors and the prior rule, while the joint one takes
      // finished weights over all the states together with the mask.
      GridCellModel cell = variant == 2 ? GridCellModel(data, D, f, terms, groups, p, prior, {})
                                        : GridCellModel(data, D, f, terms, weights, kept);
      // First-year weights are held as float. With p = 0.25 the products over three patches, such
      // as 0.75^3 = 27/64, are exact in float, so 1e-12 holds. Covariates on the first year give
      // priors that float has to round, hence the wider 1e-6.
      const double tolerance = k.targets & kFirstYearBit ? 1e-6 : 1e-12;
      const double value = cell.log_likelihood(k.e, k.c);
      // An impossible history has likelihood 0 and logarithm -inf. EXPECT_NEAR would subtract two
      // infinities, get NaN and fail, so this case is compared for equality.
      if (std::isinf(expected))
        EXPECT_EQ(value, expected) << name;
      else
        EXPECT_NEAR(value, expected, tolerance) << name;
      // The batched lanes give the cell's bits.
      GridCellLanes lanes(cell);
      double values[2];
      // The two lanes share c but differ in e, so a value that leaks from one lane into the other
      // shows up. Both are compared exactly, without a tolerance.
      const double e[2] = {k.e, 0.5 * k.e};
      grid_column_values(lanes, 0.0, e, 2, k.c, values);
      EXPECT_EQ(values[0], value) << name;
      EXPECT_EQ(values[1], cell.log_likelihood(0.5 * k.e, k.c)) << name;
    }
}

// The example's 8 patches, their rows in another order than the patch order of sites.txt.
void write_inputs(const ScratchDir& dir) {
  write_file(dir.file("input.txt"), read_file(std::string(VELQUORN_EXAMPLES_DIR) + "/input.txt"));
  write_file(dir.file("J.txt"), read_file(std::string(VELQUORN_EXAMPLES_DIR) + "/J.txt"));
  write_file(dir.file("sites.txt"), "P1\nP2\nP3\nP4\nP5\nP6\nP7\nP8\n");
  // The first row is P3 while the first patch is P1, so rows have to be matched by the site
  // column. A match by position would give P1 the habitat and elevation of P3.
  write_file(dir.file("p.csv"),
             "site,x,y,habitat,elevation\nP3,200,0,natural,120\nP1,0,0,pasture,80\n"
             "P2,100,0,natural,95\nP4,300,50,scrub,130\nP5,400,0,pasture,60\n"
             "P6,500,0,natural,110\nP7,600,50,scrub,70\nP8,700,0,natural,100\n");
}

// Habitat has three levels, so it takes two coefficients, one for each level other than the
// baseline; numeric elevation takes one. Keep -s and its value as the first two entries: the
// imputation test erases them by position.
const std::vector<std::string> kCovariates = {"-s",
                                              "0.1",
                                              "-f",
                                              "0.6",
                                              "--patches",
                                              "p.csv",
                                              "--extinction-covariates",
                                              "habitat",
                                              "--extinction-coefficients",
                                              "0.5,-0.4",
                                              "--colonisation-covariates",
                                              "elevation",
                                              "--colonisation-coefficients",
                                              "0.3",
                                              "--detection-covariates",
                                              "elevation",
                                              "--detection-coefficients",
                                              "-0.2",
                                              "--first-year-covariates",
                                              "habitat",
                                              "--first-year-coefficients",
                                              "1,-1"};

TEST(EstimatorCovariates, SameTableOnAnyProcessCountTheCovariatesSaidAndRecorded) {
  for (const std::string program : {"VELQUORN_MPI", "VELQUORNA_MPI"}) {
    std::vector<std::string> options = kCovariates;
    if (program == "VELQUORNA_MPI") options.insert(options.end(), {"-t", "1e-6"});
    options.insert(options.end(), {"-o", "t.txt"});
    std::string table, sidecar;
    for (int processes : {1, 2, 4}) {
      // A fresh folder for each run, so that no output of an earlier process count can be mistaken
      // for this one's.
      ScratchDir dir;
      write_inputs(dir);
      const RunResult run = run_mpi(processes, program, options, dir.path());
      ASSERT_EQ(run.status, 0) << program << ": " << run.err;
      // The elevations sum to 765 over 8 patches, a mean of 95.625. Their squared deviations sum
      // to 4171.875, and the root of 4171.875 / 7 is 24.4127, so the sd divides by n - 1.
      const std::string lines =
          program + ": model: linear colonisation; sequential order; covariates on extinction, " +
          "colonisation, detection, first-year\n" + program +
          ": extinction covariates: habitat (levels natural, the baseline; pasture, scrub)\n" +
          program + ": colonisation covariates: elevation (numeric: mean 95.625, sd 24.4127)\n" +
          program + ": detection covariates: elevation (numeric: mean 95.625, sd 24.4127)\n" +
          program + ": first-year covariates: habitat (levels natural, the baseline; pasture, " +
          "scrub)\n";
      EXPECT_NE(run.err.find(lines), std::string::npos) << program << ": " << run.err;
      // The first and last occurrence coincide only if the block is printed once, not once per
      // process. The check before it rules out that both are npos.
      EXPECT_EQ(run.err.find(lines), run.err.rfind(lines)) << program;
      // The single-process run comes first in the list because its files are the reference for the
      // runs on 2 and 4.
      if (processes == 1) {
        table = read_file(dir.file("t.txt"));
        sidecar = read_file(dir.file("t.txt.grid"));
        continue;
      }
      EXPECT_EQ(read_file(dir.file("t.txt")), table) << program << ", " << processes;
      EXPECT_EQ(read_file(dir.file("t.txt.grid")), sidecar) << program << ", " << processes;
    }
    EXPECT_EQ(table.find("nan"), std::string::npos) << program;
    // Each key is searched between newlines, so it must be a whole line of the sidecar.
    // Coefficients are written with 17 significant digits: 0.5 is exact in binary and stays short,
    // while -0.4 becomes -0.40000000000000002.
    for (const char* key :
         {"patches file = p.csv", "sites file = sites.txt", "extinction covariates = habitat",
          "extinction coefficients = 0.5,-0.40000000000000002", "first-year coefficients = 1,-1",
          "covariate habitat = levels natural,pasture,scrub",
          "covariate elevation = numeric, mean 95.625, sd 24.412745500191964"})
      EXPECT_NE(sidecar.find(std::string("\n") + key + "\n"), std::string::npos)
          << program << ": " << key << "\n"
          << sidecar;
    // The patches lie at the patches file's points: no -d is recorded.
    EXPECT_EQ(sidecar.find("\n-d = "), std::string::npos) << sidecar;
  }
}

// The imputation of such a table takes its covariates from the sidecar: the same tables as when
// they are given again, and a contradicting one refused.
TEST(EstimatorCovariates, TheImputationOfTheTableTakesItsCovariates) {
  ScratchDir dir;
  write_inputs(dir);
  std::vector<std::string> options = kCovariates;
  options.insert(options.end(), {"-o", "t.txt"});
  ASSERT_EQ(run_single("VELQUORN_MPI", options, dir.path()).status, 0);
  // No covariate option is passed here, so the model can come only from the sidecar beside t.txt.
  const RunResult recorded = run_single(
      "VELQUORN_impute_MPI", {"--posterior", "t.txt", "-o", "a.txt", "-q", "aq.txt"}, dir.path());
  ASSERT_EQ(recorded.status, 0) << recorded.err;
  std::vector<std::string> again = kCovariates;
  again.erase(again.begin(), again.begin() + 2);  // the grid comes from the sidecar
  again.insert(again.end(), {"--posterior", "t.txt", "-o", "b.txt", "-q", "bq.txt"});
  const RunResult given = run_single("VELQUORN_impute_MPI", again, dir.path());
  ASSERT_EQ(given.status, 0) << given.err;
  EXPECT_EQ(read_file(dir.file("a.txt")), read_file(dir.file("b.txt")));
  EXPECT_EQ(read_file(dir.file("aq.txt")), read_file(dir.file("bq.txt")));
  // Only the sign of the second coefficient differs from the recorded 0.5,-0.4, so the refusal has
  // to come from comparing values, not from the option being present.
  const RunResult other =
      run_single("VELQUORN_impute_MPI",
                 {"--posterior", "t.txt", "--extinction-covariates", "habitat", "--patches",
                  "p.csv", "--extinction-coefficients", "0.5,0.4", "-o", "c.txt", "-q", "cq.txt"},
                 dir.path());
  EXPECT_EQ(other.status, 1);
  EXPECT_EQ(other.err,
            "VELQUORN_impute_MPI: error: t.txt.grid records --extinction-coefficients 0.5,-0.4, "
            "but --extinction-coefficients 0.5,0.4 was given: leave --extinction-coefficients out "
            "to use the recorded model\n");
  // The refusal must leave no imputed table behind.
  EXPECT_FALSE(file_exists(dir.file("c.txt")));
}

}  // namespace
}  // namespace velquorn

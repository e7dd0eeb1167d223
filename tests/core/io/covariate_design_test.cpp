/*
 * Checks how the columns of a patches file become the design matrix of a covariate effect, and
 * which columns are refused. A CSV text is written to a scratch folder, read, put into patch order
 * and handed to covariate_design, whose names, columns and design are compared with values worked
 * out by hand. The columns then go through their one-line record and back, which must lose
 * nothing. The refusals compare whole messages, so a change of wording in the code under test has
 * to be made here too.
 */
#include "covariate_design.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "input_error.hpp"
#include "test_support.hpp"

namespace velquorn {
namespace {

using testing::input_error;
using testing::ScratchDir;
using testing::write_file;

// The patches file in rows of its own order; the patch order puts B first.
const char kPatches[] =
    "site,habitat,elevation,soil,flat,one\n"
    "A,pasture,100,clay,5,x\n"
    "B,natural,300,NA,5,x\n"
    "C,scrub,200,sand,5,x\n"
    "D,pasture,,clay,5,x\n";

// Writes the text as p.csv and returns its rows in the order B, A, C, D. The texts given below all
// hold these four sites.
Patches ordered(const ScratchDir& dir, const char* text = kPatches) {
  write_file(dir.file("p.csv"), text);
  return in_patch_order(read_patches_file(dir.file("p.csv")), "p.csv", {"B", "A", "C", "D"},
                        "sites.txt");
}

TEST(CovariateDesign, StandardisesNumbersAndGivesAnIndicatorToEveryLevelButTheFirst) {
  ScratchDir dir;
  write_file(dir.file("q.csv"),
             "site,habitat,elevation\nA,pasture,100\nB,natural,300\nC,scrub,200\nD,pasture,0\n");
  const Patches patches = in_patch_order(read_patches_file(dir.file("q.csv")), "q.csv",
                                         {"B", "A", "C", "D"}, "sites.txt");
  // Elevation is asked for with a capital and still finds the file's elevation: the case of a name
  // does not matter.
  const CovariateEffect effect =
      covariate_design(patches, "q.csv", {"Elevation", "habitat"}, "--extinction-covariates");
  // The file's own spelling; the baseline is the first level of the file's rows, not of the
  // patch order (where natural comes first).
  EXPECT_EQ(effect.names,
            (std::vector<std::string>{"elevation", "habitat=natural", "habitat=scrub"}));
  ASSERT_EQ(effect.columns.size(), 2u);
  // The mean is (100 + 300 + 200 + 0) / 4 = 150; the squared deviations add up to 50000, divided
  // by 3 for four patches.
  EXPECT_EQ(effect.columns[0].mean, 150.0);
  EXPECT_NEAR(effect.columns[0].sd, std::sqrt(50000.0 / 3.0), 1e-12);  // the sample sd
  EXPECT_EQ(effect.columns[1].levels, (std::vector<std::string>{"pasture", "natural", "scrub"}));
  const double sd = effect.columns[0].sd;
  // One row per patch in the order B, A, C, D: the elevation, then the two indicators. B has (300
  // - 150) / sd and, being natural, 1 and 0; A is pasture, the baseline, so both its indicators
  // are 0.
  const std::vector<double> expected = {150 / sd, 1, 0, -50 / sd,  0, 0,
                                        50 / sd,  0, 1, -150 / sd, 0, 0};
  ASSERT_EQ(effect.design.size(), expected.size());
  for (std::size_t k = 0; k < expected.size(); ++k)
    EXPECT_NEAR(effect.design[k], expected[k], 1e-15) << k;

  SiteCovariates covariates;
  covariates.of(CovariateTarget::kExtinction) = effect;
  EXPECT_EQ(covariate_lines(covariates),
            (std::vector<std::string>{
                "extinction covariates: elevation (numeric: mean 150, sd 129.099), habitat "
                "(levels pasture, the baseline; natural, scrub)"}));
  // The mean and sd must come back exactly equal, so the record needs all the digits of a double,
  // unlike the rounded 129.099 of the printed line.
  for (const CovariateColumn& column : effect.columns) {
    CovariateColumn back;
    ASSERT_TRUE(read_column_record(column_record(column), back)) << column_record(column);
    EXPECT_EQ(back.numeric, column.numeric);
    EXPECT_EQ(back.mean, column.mean);
    EXPECT_EQ(back.sd, column.sd);
    EXPECT_EQ(back.levels, column.levels);
  }
  // In turn: no sd, a mean that is not a number, an sd of 0, which cannot divide, a single level,
  // and an unknown kind of column.
  CovariateColumn unread;
  for (const char* text : {"numeric, mean 1", "numeric, mean x, sd 1", "numeric, mean 1, sd 0",
                           "levels one", "text a,b"})
    EXPECT_FALSE(read_column_record(text, unread)) << text;
}

TEST(CovariateDesign, RefusesWhatNoModelCanTakeNamingTheFileAndTheColumn) {
  ScratchDir dir;
  const Patches patches = ordered(dir);
  struct Case {
    std::vector<std::string> names;
    std::string message;
  };
  const Case cases[] = {
      {{"moisture"},
       "p.csv: --extinction-covariates names moisture, which is not among its covariate columns "
       "(habitat, elevation, soil, flat, one)"},
      {{"area"},
       "p.csv: --extinction-covariates names area, which is not among its covariate columns "
       "(habitat, elevation, soil, flat, one)"},
      {{"habitat", "Habitat"}, "--extinction-covariates names habitat twice"},
      {{"one"},
       "p.csv: column one has the one level x at every site: it cannot tell the patches apart "
       "(--extinction-covariates)"},
      {{"flat"},
       "p.csv: column flat is 5 at every site: with no spread it cannot be standardised "
       "(--extinction-covariates)"},
      {{"habitat", "elevation"},
       "p.csv: line 5: site D has no value of elevation (the cell is empty or NA): a covariate "
       "needs one at every site"},
      {{"soil"},
       "p.csv: line 3: site B has no value of soil (the cell is empty or NA): a covariate needs "
       "one at every site"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(input_error(
                  [&] { covariate_design(patches, "p.csv", c.names, "--extinction-covariates"); }),
              c.message);
  const Patches comma = ordered(dir, "site,habitat\nA,\"dry, grazed\"\nB,wet\nC,wet\nD,wet\n");
  EXPECT_EQ(input_error([&] { covariate_design(comma, "p.csv", {"habitat"}, "--x"); }),
            "p.csv: column habitat: the level 'dry, grazed' holds a comma or a blank, which the "
            "coefficients' names cannot hold: rename it in the file");
  const Patches blank = ordered(dir, "site,soil type\nA,clay\nB,sand\nC,clay\nD,clay\n");
  EXPECT_EQ(input_error([&] { covariate_design(blank, "p.csv", {"soil type"}, "--x"); }),
            "p.csv: the column name 'soil type' holds '=' or a blank, which the coefficients' "
            "names cannot hold: rename it in the file");
  const Patches none = ordered(dir, "site,area\nA,1\nB,2\nC,3\nD,4\n");
  EXPECT_EQ(input_error([&] { covariate_design(none, "p.csv", {"area"}, "--x"); }),
            "p.csv: --x names area, which is not among its covariate columns (it has none beyond "
            "site, x, y and area)");
}

}  // namespace
}  // namespace velquorn

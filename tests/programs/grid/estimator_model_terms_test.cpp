// Both grid estimators with the model's further terms, end to end: the same table and sidecar on 1,
// 2 and 4 processes, the terms in the sidecar and on standard error, the y axis of the sigmoid
// form in the summary and the plot, and the terms they refuse.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dispersal.hpp"
#include "path_sum.hpp"
#include "survey_fixture.hpp"
#include "test_support.hpp"

namespace velquorn {
namespace {

using namespace testing;  // the scratch folders, files and runs of test_support.hpp

// 3 patches over 4 years with partial detection and unsurveyed patch-years, the patches' areas
// and a detection probability for each year.
const SurveyData kData = make_data({{1, 0, 0}, {0, 2, 0}, {0, 0, 1}, {1, 1, 0}},
                                   {{2, 0, 0}, {0, 3, 2}, {2, 2, 1}, {1, 2, 2}});
// These must hold the same numbers as areas.txt and f.txt in write_inputs: the programs read the
// files, while the reference sum reads these vectors, so changing one alone makes the two
// disagree.
const std::vector<double> kAreas = {0.3, 1.0, 4.0}, kDetection = {0.3, 0.8, 0.55, 0.95};

// Writes kData, kAreas and kDetection as the programs read them. The two tables have one row per
// year and one column per patch; areas.txt has one line per patch, hence 3, and f.txt one line per
// year, hence 4.
void write_inputs(const ScratchDir& dir) {
  write_file(dir.file("input.txt"), "1\t0\t0\n0\t2\t0\n0\t0\t1\n1\t1\t0\n");
  write_file(dir.file("J.txt"), "2\t0\t0\n0\t3\t2\n2\t2\t1\n1\t2\t2\n");
  write_file(dir.file("areas.txt"), "0.3\n1\n4\n");
  write_file(dir.file("f.txt"), "0.3\n0.8\n0.55\n0.95\n");
}

// Shared by the run over process counts and the summary and plot test. It leaves out -f, which is
// refused beside --detection-by-year, and starts the columns at 0.05 because the sigmoid form
// needs y above 0. From 0.05 to 1.05 in steps of 0.1 there are 11 columns.
const std::vector<std::string> kSigmoid = {"-s",
                                           "0.1",
                                           "--colonisation",
                                           "sigmoid",
                                           "-h",
                                           "0.05",
                                           "-v",
                                           "1.05",
                                           "--areas",
                                           "areas.txt",
                                           "-b",
                                           "0.5",
                                           "--detection-by-year",
                                           "f.txt"};

// One set of options together with what each program must leave behind for it: the sidecar lines,
// the message on standard error and the terms for an independent sum. The options and the
// reference state the same model twice, so both have to be edited together.
struct TermsRun {
  const char* name;
  std::vector<std::string> programs;
  std::vector<std::string> options;
  // Each is matched as a whole line, so numbers appear with the digits the sidecar prints, such as
  // 0.69999999999999996 for 0.7. The 8 bytes of areas.txt are its characters with the three line
  // ends.
  std::vector<std::string> keys;  // lines of the sidecar
  bool detection;                 // whether the sidecar records -f
  const char* model;              // what standard error says of the terms
  // The same run's terms, for VELQUORN_MPI's cell (e, c) = (0.3, -h + 0.4) against the sum over
  // every hidden path.
  struct Terms {
    double f;
    ColonisationForm form;
    bool areas;
    double x, b, g;
    bool simultaneous, rescue, byYear;
    // cLow repeats the -h of the options, or 0 where they give none. m repeats -m, and is 400 in
    // the cases that leave -m out, so these cases also depend on the programs' defaults.
    double cLow, m;
  } reference;
};

// ln L at (e, c) of the terms, with the first-year prior 0.5 on the patches not surveyed in year 0.
double path_log_likelihood(const TermsRun::Terms& t, double e, double c) {
  const DoubleMatrix D = build_dispersal_matrix(3, 1.0 / t.m, 100.0);
  // The false puts the prior 0.5 on the unsurveyed patches alone instead of on every patch, and
  // the empty last member means no screening mask: the sum runs over all states.
  PathSum path{kData, D, e, c, t.f, 0.5, false, {}};
  if (t.areas) {
    // The cube root fits because there are exactly three patches: 0.3 * 1 * 4 = 1.2, whose root is
    // 1.06266. The relative areas are then about 0.282, 0.941 and 3.764, with product 1.
    const double mean = std::cbrt(kAreas[0] * kAreas[1] * kAreas[2]);
    for (double area : kAreas) path.areas.push_back(area / mean);
  }
  path.extinctionExponent = t.x;
  path.emigrationExponent = t.b;
  path.form = t.form;
  path.g = t.g;
  path.simultaneous = t.simultaneous;
  path.rescue = t.rescue;
  // Otherwise the yearly list stays empty and the single t.f holds for every year.
  if (t.byYear) path.fByYear = kDetection;
  return std::log(path.likelihood());
}

const TermsRun kRuns[] = {
    {"areas on extinction and emigration, exponential form, outside colonisation, simultaneous "
     "order with rescue",
     {"VELQUORN_MPI", "VELQUORNA_MPI"},
     {"-s", "0.1", "-f", "0.6", "--areas", "areas.txt", "-x", "0.7", "-b", "0.5", "--colonisation",
      "exponential", "-g", "0.2", "--order", "simultaneous", "--rescue", "1"},
     {"areas = areas.txt", "areas bytes = 8", "area geometric mean = 1.0626585691826109",
      "x = 0.69999999999999996", "b = 0.5", "colonisation = exponential", "g = 0.20000000000000001",
      "order = simultaneous", "rescue = 1"},
     true,
     "model: areas relative to their geometric mean 1.06266, x = 0.7, b = 0.5; exponential "
     "colonisation, from outside g = 0.2; simultaneous order with rescue",
     {0.6, ColonisationForm::kExponential, true, 0.7, 0.5, 0.2, true, true, false, 0.0, 400.0}},
    // The sequential order: the batched pass.
    {"sigmoid form, emigration by area, detection by year",
     {"VELQUORN_MPI", "VELQUORNA_MPI"},
     kSigmoid,
     {"areas = areas.txt", "x = 0", "b = 0.5", "colonisation = sigmoid",
      "detection by year = 0.29999999999999999,0.80000000000000004,0.55000000000000004,"
      "0.94999999999999996"},
     false,
     "model: areas relative to their geometric mean 1.06266, x = 0, b = 0.5; sigmoid "
     "colonisation; sequential order; detection by year",
     {1.0, ColonisationForm::kSigmoid, true, 0.0, 0.5, 0.0, false, false, true, 0.05, 400.0}},
    {"simultaneous order without rescue, isolated patches",
     {"VELQUORN_MPI"},
     {"-s", "0.1", "-f", "0.7", "--order", "simultaneous", "-m", "0", "-g", "0.1"},
     {"order = simultaneous", "rescue = 0", "g = 0.10000000000000001", "-m = 0"},
     true,
     "model: linear colonisation, from outside g = 0.1; simultaneous order",
     {0.7, ColonisationForm::kLinear, false, 0.0, 0.0, 0.1, true, false, false, 0.0, 0.0}},
};

// The run on one process sets the table and the sidecar that the runs on 2 and 4 must repeat byte
// for byte. The contents are then checked once, on that first pair, since the others equal it.
TEST(EstimatorModelTerms, SameTableOnAnyProcessCountAndTheTermsRecorded) {
  for (const TermsRun& k : kRuns)
    for (const std::string& program : k.programs) {
      const std::string what = program + ", " + k.name;
      std::vector<std::string> options = k.options;
      // The screening threshold is added here, not in k.options, because both programs share those
      // options.
      if (program == "VELQUORNA_MPI") options.insert(options.end(), {"-t", "0.01"});
      options.insert(options.end(), {"-o", "t.txt"});
      std::string table, sidecar;
      // 1 has to come first: the later counts are compared with the strings it fills.
      for (int processes : {1, 2, 4}) {
        // A new folder for each run, so that a table left by the previous process count cannot be
        // read as this one's.
        ScratchDir dir;
        write_inputs(dir);
        const RunResult run = run_mpi(processes, program, options, dir.path());
        ASSERT_EQ(run.status, 0) << what << ": " << run.err;
        // Once, from the root.
        const std::string line = program + ": " + k.model + "\n";
        EXPECT_NE(run.err.find(line), std::string::npos) << what << ": " << run.err;
        // The first and the last occurrence coincide only if the line is there once; a line
        // printed by each of 4 processes would fail here.
        EXPECT_EQ(run.err.find(line), run.err.rfind(line)) << what;
        if (processes == 1) {
          table = read_file(dir.file("t.txt"));
          sidecar = read_file(dir.file("t.txt.grid"));
          continue;
        }
        EXPECT_EQ(read_file(dir.file("t.txt")), table) << what << ", " << processes << " processes";
        EXPECT_EQ(read_file(dir.file("t.txt.grid")), sidecar)
            << what << ", " << processes << " processes";
      }
      EXPECT_EQ(table.find("nan"), std::string::npos) << what;
      // The reference sums over every state, so it applies only to the estimator that does not
      // screen.
      if (program == "VELQUORN_MPI") {
        const std::vector<std::string> rows = lines_of(table);
        // One row for each e from 0 to 1 in steps of 0.1, with no heading row, which is why
        // rows[3] below is e = 0.3.
        ASSERT_EQ(rows.size(), 11u) << what;
        const char* cell = rows[3].c_str();
        // Skipping four tabs leads to the fifth column, cLow + 4 * 0.1. For the sigmoid run that
        // is y = 0.45.
        for (int j = 0; j < 4; ++j) cell = std::strchr(cell, '\t') + 1;
        // The table holds ln L plus an offset of 15 Y - 5 decades. With 4 years this is 55 ln 10,
        // which the reference has to add before the two can be compared.
        EXPECT_NEAR(std::strtod(cell, nullptr),
                    path_log_likelihood(k.reference, 0.3, k.reference.cLow + 0.4) +
                        (15.0 * 4 - 5) * std::log(10.0),
                    1e-9)
            << what;
      }
      // The line ends on both sides keep "x = 0" from matching the start of a longer value; they
      // also mean that a key cannot be the sidecar's first line.
      for (const std::string& key : k.keys)
        EXPECT_NE(sidecar.find("\n" + key + "\n"), std::string::npos) << what << ": " << key;
      // Checks both directions: -f must be recorded when it was given, and must be absent when
      // detection goes by year.
      EXPECT_EQ(sidecar.find("\n-f = ") != std::string::npos, k.detection) << what;
    }
}

// The sigmoid form's columns are y: the summary and the plot say so.
TEST(EstimatorModelTerms, TheSummaryAndThePlotNameTheSigmoidsColumnsY) {
  ScratchDir dir;
  write_inputs(dir);
  std::vector<std::string> options = kSigmoid;
  options.insert(options.end(), {"-o", "t.txt"});
  ASSERT_EQ(run_single("VELQUORN_MPI", options, dir.path()).status, 0);
  const RunResult summary =
      run_single("VELQUORN_summary", {"-q", "t.txt", "--json", "t.json"}, dir.path());
  ASSERT_EQ(summary.status, 0) << summary.err;
  const std::vector<std::string> lines = lines_of(summary.out);
  // Stops the test before lines[5] is read from a shorter summary.
  ASSERT_GE(lines.size(), 6u);
  EXPECT_EQ(lines[0], "Posterior of (e, y) from t.txt, flat prior over the window:");
  EXPECT_EQ(lines[1], "\tgrid 11x11, e from 0 to 1, y from 0.05 to 1.05, step 0.1");
  // rfind from position 0 is a test for a prefix: the rest of the line, after the estimates, is
  // left open.
  EXPECT_EQ(lines[3].rfind("Maximum posterior: e=0.4 y=0.55 ", 0), 0u) << lines[3];
  EXPECT_EQ(lines[5].rfind("y: mean=", 0), 0u) << lines[5];
  EXPECT_NE(summary.err.find("of the marginal posterior of y lies beyond the last column, y = "
                             "1.05"),
            std::string::npos)
      << summary.err;
  const std::string json = read_file(dir.file("t.json"));
  for (const char* key : {"\"y_low\": 0.05", "\"y\": {", "\"parameter\": \"y\""})
    EXPECT_NE(json.find(key), std::string::npos) << key;
  // The names for c must be gone, not merely joined by those for y.
  for (const char* key : {"\"c_low\"", "\"c\":", "\"parameter\": \"c\""})
    EXPECT_EQ(json.find(key), std::string::npos) << key;

  for (const char* kind : {"posterior", "marginals"}) {
    const RunResult plot = run_single("VELQUORN_plot", {kind, "t.txt", "-o", "p.svg"}, dir.path());
    ASSERT_EQ(plot.status, 0) << plot.err;
    const std::string svg = read_file(dir.file("p.svg"));
    // The angle brackets tie the match to the full text of an SVG element, so a longer label
    // containing these words would not pass.
    EXPECT_NE(svg.find(">half-saturation y of colonisation<"), std::string::npos) << kind;
    EXPECT_EQ(svg.find("colonisation parameter c"), std::string::npos) << kind;
  }
}

TEST(EstimatorModelTerms, RefusesTermsItCannotTake) {
  ScratchDir dir;
  write_inputs(dir);
  // Serves two refusals: 2 values are too few for the 3 patches as areas, and too few for the 4
  // years as detection probabilities.
  write_file(dir.file("two.txt"), "1\n2\n");
  write_file(dir.file("zero.txt"), "1\n0\n2\n");
  write_file(dir.file("text.txt"), "1\nbig\n2\n");
  const struct {
    std::vector<std::string> options;
    // It also decides the expected text: these messages follow the program's name and "error: ",
    // whereas refusals of the options stand alone.
    bool setup;  // refused once the data are read, in the run's own words
    const char* message;
  } cases[] = {
      {{"--areas", "two.txt"},
       true,
       "two.txt: holds the values of 2 patches, not of the 3 patches of input.txt: give one line "
       "per patch, in order"},
      {{"--areas", "zero.txt", "-x", "1"},
       true,
       "zero.txt: the area of patch 1 is 0: every area must be above 0"},
      {{"--areas", "text.txt"},
       true,
       "text.txt: line 2: `big' is not a number: each line holds one patch's value"},
      {{"-x", "0.5"}, false, "Option -x needs --areas: without areas every patch has the area 1."},
      {{"--rescue", "1"},
       false,
       "Option --rescue 1 needs --order simultaneous: in the sequential order an extinct patch is "
       "already open to this year's colonisation."},
      {{"--colonisation", "sigmoid", "-h", "0"},
       false,
       "With --colonisation sigmoid the columns are the half-saturation y, which must be above 0: "
       "give -h (the lowest y, now 0) above 0."},
      {{"--colonisation", "sigmoid"},
       false,
       "With --colonisation sigmoid the columns are the half-saturation y, which must be above 0: "
       "give -h (the lowest y, now 0) above 0."},
      {{"--detection-by-year", "0.5,0.6,0.7"},
       false,
       "Option --detection-by-year gives 3 values, but input.txt holds 4 years: give one per "
       "year."},
      {{"--detection-by-year", "two.txt"},
       true,
       "two.txt: holds the values of 2 years, not of the 4 years of input.txt: give one line per "
       "year, in order"},
      {{"-f", "0.5", "--detection-by-year", "0.5,0.6,0.7,0.8"},
       false,
       "Options -f and --detection-by-year both give the detection probability: give one of the "
       "two."},
  };
  // The options are parsed alike: the screened estimator is run on the refusals of its set-up.
  for (const std::string program : {"VELQUORN_MPI", "VELQUORNA_MPI"})
    for (const auto& c : cases) {
      if (program == "VELQUORNA_MPI" && !c.setup) continue;
      std::vector<std::string> options = c.options;
      options.insert(options.end(), {"-s", "0.5", "-o", "t.txt"});
      const RunResult run = run_single(program, options, dir.path());
      EXPECT_EQ(run.status, 1) << program << ": " << c.message;
      // Compares all of standard error, so a second message or a usage text after the refusal
      // fails too.
      EXPECT_EQ(run.err, (c.setup ? program + ": error: " : std::string()) + c.message + "\n")
          << program;
      // A refused run must leave neither output. The cases share one folder, so a file left by one
      // would fail the following ones as well.
      EXPECT_FALSE(file_exists(dir.file("t.txt"))) << program << ": " << c.message;
      EXPECT_FALSE(file_exists(dir.file("t.txt.grid"))) << program << ": " << c.message;
    }
}

}  // namespace
}  // namespace velquorn

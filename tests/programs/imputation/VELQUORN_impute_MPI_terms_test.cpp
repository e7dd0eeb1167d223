// End-to-end runs of VELQUORN_impute_MPI under the model's further terms: the options at one cell,
// the terms a table's sidecar or the fit's draws file records, and their refusals.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "model_options.hpp"
#include "occupancy_filter.hpp"
#include "occupancy_reference.hpp"
#include "posterior_draws.hpp"
#include "provenance.hpp"
#include "test_support.hpp"

namespace velquorn::testing {
namespace {

// Runs the imputation program with further model terms, such as patch areas, sigmoid colonisation,
// simultaneous order and rescue, and checks where those terms may come from. Given as options,
// they are checked against a reference that sums over the paths of states. Recorded beside a
// likelihood table or in a draws file's header, they must give the same tables as the same terms
// given as options. Most tests make several runs in one `Inputs` directory, so tables are read
// into strings before a later run replaces them.
const char kProgram[] = "VELQUORN_impute_MPI";

// Three patches over three years; patch 1 is not surveyed in year 0, patch 2 not in year 1.
const char kObservations[] = "1\t0\t2\n0\t1\t0\n2\t0\t0\n";
const char kSurveys[] = "2 0 2\n2 2 0\n2 2 2\n";
// The geometric mean is the cube root of 2 * 0.5 * 1, which is 1, so areas relative to it equal
// the areas themselves and the reference model can take them as they are.
const char kAreas[] = "2\n0.5\n1\n";

const std::vector<std::string> kTables = {"posterior.txt", "posterior_patches.txt", "s.txt",
                                          "sc.txt"};
const std::vector<std::string> kSmoothing = {"--smoothed", "s.txt", "--smoothed-counts", "sc.txt"};

// Returns a new list and leaves the caller's unchanged, so calls can be nested to join several
// groups of options.
std::vector<std::string> with(std::vector<std::string> args, const std::vector<std::string>& more) {
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

// Counts the matches in the text, so that a message printed by more than one process is noticed.
std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
    ++count;
  return count;
}

struct Inputs {
  ScratchDir dir;
  Inputs() {
    write_file(dir.file("input.txt"), kObservations);
    write_file(dir.file("J.txt"), kSurveys);
    write_file(dir.file("areas.txt"), kAreas);
  }
  // The names are passed in because the tests compare different sets: the first one adds the
  // history and the draws to the four tables.
  std::string files(const std::vector<std::string>& names) const {
    std::string all;
    for (const std::string& name : names) all += name + ":\n" + read_file(dir.file(name));
    return all;
  }
};

// The terms of the runs below, as options and as the reference states them.
const std::vector<std::string> kTermOptions = {"--areas",
                                               "areas.txt",
                                               "-x",
                                               "0.5",
                                               "-b",
                                               "1",
                                               "-g",
                                               "0.1",
                                               "--order",
                                               "simultaneous",
                                               "--rescue",
                                               "1",
                                               "--colonisation",
                                               "sigmoid",
                                               "--detection-by-year",
                                               "0.5,0.7,0.6"};

occupancy_reference::Model reference_model() {
  // The same data as kObservations and kSurveys, followed by the e, y, f and p of the run that is
  // compared with it: 0.3, 0.4, 0.6 and 0.3. These have to be changed together.
  occupancy_reference::Model m{"",
                               {{1, 0, 2}, {0, 1, 0}, {2, 0, 0}},
                               {{2, 0, 2}, {2, 2, 0}, {2, 2, 2}},
                               0.3,
                               0.4,
                               0.6,
                               0.3f,
                               1.0 / 400.0,
                               100.0};
  // From here on the settings mirror kTermOptions one by one. A term changed in only one of the
  // two places makes the comparison fail.
  m.areas = {2.0, 0.5, 1.0};
  m.x = 0.5;
  m.b = 1.0;
  m.g = 0.1;
  m.form = ColonisationForm::kSigmoid;
  m.simultaneous = true;
  m.rescue = true;
  m.fByYear = {0.5, 0.7, 0.6};
  return m;
}

// Each year's patch occupancy from the weights of the states, as the program writes its tables.
template <class Weights>
std::string patch_table(const occupancy_reference::Reference& reference, const Weights& years) {
  std::string text;
  for (const auto& weights : years) {
    // The weights need not sum to 1, so each year is divided by its own total, which must be above
    // 0.
    double total = 0.0;
    for (double w : weights) total += w;
    for (int l = 0; l < reference.N; ++l) {
      double occupied = 0.0;
      // Adds the weights of the states in which patch l is occupied. If the weights were 1 and 3
      // and only the second state had the patch, the result would be 3 / 4, written 0.75000.
      for (int s = 0; s < reference.S; ++s) occupied += reference.bit(s, l) ? weights[s] : 0.0;
      char value[32];
      std::snprintf(value, sizeof value, l == 0 ? "%.5lf" : "\t%.5lf", occupied / total);
      text += value;
    }
    text += "\n";
  }
  return text;
}

TEST(ImputeTerms, OneCellUnderEveryTermIsTheSumOverPathsOnOneTwoAndFourProcesses) {
  // The fixed seed makes d.txt comparable between process counts. -y takes the place of -c, which
  // the sigmoid form refuses.
  const std::vector<std::string> args =
      with(with({"-e", "0.3", "-y", "0.4", "-f", "0.6", "-p", "0.3"}, kTermOptions),
           with(kSmoothing, {"--history", "h.txt", "--draws", "d.txt", "--seed", "5"}));
  const std::vector<std::string> names = with(kTables, {"h.txt", "d.txt"});
  std::string expected;
  for (int processes : {1, 2, 4}) {
    Inputs in;
    const RunResult run = run_mpi(processes, kProgram, args, in.dir.path());
    ASSERT_EQ(run.status, 0) << run.err;
    // Printed once whatever the number of processes, and it shows how the given terms were
    // understood.
    EXPECT_EQ(count_of(run.err,
                       "VELQUORN_impute_MPI: model: areas relative to their geometric mean 1, x "
                       "= 0.5, b = 1; sigmoid colonisation, from outside g = 0.1; simultaneous "
                       "order with rescue; detection by year\n"),
              1u)
        << run.err;
    // The single-process run is checked against the reference for the two patch tables and then
    // becomes the standard for the other process counts, over all six files.
    if (processes == 1) {
      expected = in.files(names);
      const occupancy_reference::Model m = reference_model();
      const occupancy_reference::Reference reference(m);
      std::vector<std::vector<double>> filtered;
      // Filtered occupancy of year t is taken from by_paths(t). Three patches have 8 states, so
      // three years have at most 8 * 8 * 8 = 512 paths, few enough to sum directly.
      for (int t = 0; t < 3; ++t) filtered.push_back(reference.by_paths(t));
      EXPECT_EQ(read_file(in.dir.file("posterior_patches.txt")), patch_table(reference, filtered));
      EXPECT_EQ(read_file(in.dir.file("s.txt")),
                patch_table(reference, reference.smoothed_by_paths()));
    } else {
      EXPECT_EQ(in.files(names), expected) << processes << " processes";
    }
  }
}

TEST(ImputeTerms, RefusesWhatTheFormOrARecordedTermCannotTake) {
  Inputs in;
  // A table and its sidecar, which records the sigmoid form.
  const RunResult table =
      run_mpi(1, "VELQUORN_MPI", {"-l", "0", "-u", "1", "-h", "0.2", "-v", "1", "-s", "0.2"},
              in.dir.path());
  ASSERT_EQ(table.status, 0) << table.err;
  // The table was computed without the sigmoid form; adding the line to its sidecar is enough to
  // make the form a recorded one, which the last case then contradicts.
  write_file(in.dir.file("loglik.txt.grid"),
             read_file(in.dir.file("loglik.txt.grid")) + "colonisation = sigmoid\n");
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{"--colonisation", "sigmoid"},
       "Option --colonisation sigmoid needs -y: an empty patch of connectivity S is colonised "
       "with chance S^2 / (S^2 + y^2), y above 0.\n"},
      {{"--colonisation", "sigmoid", "-y", "0.4", "-c", "0.5"},
       "Option -c cannot go with --colonisation sigmoid: that form takes y (-y) in place of c.\n"},
      {{"--colonisation", "exponential", "-y", "0.4"},
       "Option -y needs --colonisation sigmoid: the exponential form takes c (-c).\n"},
      {{"--posterior", "loglik.txt", "--colonisation", "linear"},
       "VELQUORN_impute_MPI: error: loglik.txt.grid records --colonisation sigmoid, but "
       "--colonisation linear was given: leave --colonisation out to use the recorded model\n"},
  };
  for (const Case& c : cases) {
    const RunResult run = run_mpi(2, kProgram, c.args, in.dir.path());
    EXPECT_EQ(run.status, 1) << c.message;
    // The refusal has to come before the computation is announced, and the check below makes sure
    // that no table was written.
    EXPECT_EQ(run.out.find("Starting parallel"), std::string::npos) << run.out;
    // The message must be the very start of the error output.
    EXPECT_EQ(run.err.substr(0, c.message.size()), c.message) << run.err;
    EXPECT_FALSE(file_exists(in.dir.file("posterior.txt"))) << c.message;
  }
}

// A table whose sidecar records the terms gives what the same table without one gives with the
// terms and grid given: the sidecar's terms are taken, its c axis the sigmoid's y.
TEST(ImputeTerms, ATablesSidecarGivesItsTerms) {
  Inputs in;
  // At step 0.2, e runs from 0 to 1 and c from 0.2 to 1, which makes 6 * 5 = 30 cells.
  const std::vector<std::string> grid = {"-f", "0.6", "-l", "0", "-u", "1",
                                         "-h", "0.2", "-v", "1", "-s", "0.2"};
  const RunResult table = run_mpi(1, "VELQUORN_MPI", grid, in.dir.path());
  ASSERT_EQ(table.status, 0) << table.err;
  // Copies the table under a name that has no sidecar, so the last run has to be told its grid and
  // terms.
  write_file(in.dir.file("plain.txt"), read_file(in.dir.file("loglik.txt")));
  const RunResult specified =
      run_mpi(1, kProgram, with({"--posterior", "loglik.txt"}, kSmoothing), in.dir.path());
  ASSERT_EQ(specified.status, 0) << specified.err;
  // Kept from the run whose sidecar has no added terms, to show later that the added ones change
  // the result.
  const std::string specifiedTables = in.files(kTables);

  // Added only after the first imputation has read the sidecar. Its c axis is read as y from now
  // on.
  write_file(in.dir.file("loglik.txt.grid"),
             read_file(in.dir.file("loglik.txt.grid")) +
                 "colonisation = sigmoid\ng = 0.1\norder = simultaneous\nrescue = 0\n");
  const RunResult recorded =
      run_mpi(2, kProgram, with({"--posterior", "loglik.txt"}, kSmoothing), in.dir.path());
  ASSERT_EQ(recorded.status, 0) << recorded.err;
  // The recorded rescue = 0 is not mentioned: the order is given without "with rescue".
  EXPECT_EQ(count_of(recorded.err,
                     "VELQUORN_impute_MPI: model: sigmoid colonisation, from outside g = 0.1; "
                     "simultaneous order\n"),
            1u)
      << recorded.err;
  const std::string recordedTables = in.files(kTables);
  // Without this check, a program that ignored the recorded terms in both runs could still pass
  // the final comparison.
  EXPECT_NE(recordedTables, specifiedTables);

  // Spells out what the sidecar recorded: f, the grid's limits and step, and the terms. The c
  // limits again serve as those of y.
  const RunResult given =
      run_mpi(1, kProgram,
              with({"--posterior", "plain.txt", "-f",     "0.6",     "--e-min",
                    "0",           "--e-max",   "1",      "--c-min", "0.2",
                    "--c-max",     "1",         "--step", "0.2",     "--colonisation",
                    "sigmoid",     "-g",        "0.1",    "--order", "simultaneous"},
                   kSmoothing),
              in.dir.path());
  ASSERT_EQ(given.status, 0) << given.err;
  EXPECT_EQ(in.files(kTables), recordedTables);
}

// The draws file's header records the terms: identical draws give the run at their cell with the
// terms given, and a given term must agree with the recorded one.
TEST(ImputeTerms, TheFitsDrawsFileGivesItsTerms) {
  Inputs in;
  // In the first year no patch is surveyed, so the fit's prior on every patch is the run's -p.
  write_file(in.dir.file("J.txt"), "0 0 0\n2 2 0\n2 2 2\n");
  // With no survey in year 0 there can be no detection either, so that line is all 0. Both files
  // are rewritten before record_data is given them below.
  write_file(in.dir.file("input.txt"), "0\t0\t0\n0\t1\t0\n2\t0\t0\n");
  const std::string drawsFile = in.dir.file("draws.csv");
  // These options match cellTerms below, so that the header built from them and the command line
  // describe one model.
  ModelTermsOptions options;
  options.areasFile = in.dir.file("areas.txt");
  options.extinctionExponent = 0.5;
  options.emigrationExponent = 1.0;
  options.form = ColonisationForm::kExponential;
  options.order = EventOrder::kSimultaneous;
  options.rescue = true;
  const ModelTerms terms = resolve_model_terms(options, 3, 3, in.dir.file("input.txt"));
  PatchLayout layout;
  // The header comes from the library's own functions, so the test follows the format the program
  // reads without copying it.
  std::string draws =
      draws_file_header(
          drawsFile, layout, 150.0,
          record_data(drawsFile, 3, 3, in.dir.file("input.txt"), in.dir.file("J.txt")), {"e", "c"},
          false, model_terms_keys(terms, options, drawsFile)) +
      "chain,draw,e,c,f,m,p,loglik\n";
  // Four equal draws of chain 1, whose average must be the table of their one cell.
  for (int k = 1; k <= 4; ++k) draws += "1," + std::to_string(k) + ",0.2,0.5,0.6,250,0.3,-7.25\n";
  write_file(drawsFile, draws);

  // The position of the values matters: the test for a free x replaces entry 3, the value after
  // -x.
  const std::vector<std::string> cellTerms = {
      "--areas",        "areas.txt",   "-x",      "0.5",          "-b",       "1",
      "--colonisation", "exponential", "--order", "simultaneous", "--rescue", "1"};
  const RunResult single = run_mpi(
      1, kProgram,
      with(with({"-e", "0.2", "-c", "0.5", "-f", "0.6", "-m", "250", "-p", "0.3", "-d", "150"},
                cellTerms),
           kSmoothing),
      in.dir.path());
  ASSERT_EQ(single.status, 0) << single.err;
  // Read before the draws runs write their tables over these.
  const std::string expected = in.files(kTables);
  for (int processes : {1, 4}) {
    const RunResult run = run_mpi(
        processes, kProgram, with({"--posterior-draws", "draws.csv"}, kSmoothing), in.dir.path());
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(in.files(kTables), expected) << processes << " processes";
  }

  // A free x varies from draw to draw: each draw's own, not the header's.
  std::string freeX =
      draws_file_header(
          drawsFile, layout, 150.0,
          record_data(drawsFile, 3, 3, in.dir.file("input.txt"), in.dir.file("J.txt")),
          {"e", "c", "x"}, false, model_terms_keys(terms, options, drawsFile)) +
      "chain,draw,e,c,f,m,p,x,b,loglik\n";
  for (int k = 1; k <= 4; ++k)
    freeX += "1," + std::to_string(k) + ",0.2,0.5,0.6,250,0.3,0.9,1,-7.25\n";
  write_file(in.dir.file("free.csv"), freeX);
  std::vector<std::string> otherX = cellTerms;
  // Entry 3 is the "0.5" that follows "-x", so this is the same cell with x = 0.9.
  otherX[3] = "0.9";
  ASSERT_EQ(
      run_mpi(
          1, kProgram,
          with(with({"-e", "0.2", "-c", "0.5", "-f", "0.6", "-m", "250", "-p", "0.3", "-d", "150"},
                    otherX),
               kSmoothing),
          in.dir.path())
          .status,
      0);
  const std::string expectedFree = in.files(kTables);
  // The tables for x = 0.5 and x = 0.9 must differ, or the comparison below could not tell the
  // header's x from the draws'.
  EXPECT_NE(expectedFree, expected);
  const RunResult free =
      run_mpi(2, kProgram, with({"--posterior-draws", "free.csv"}, kSmoothing), in.dir.path());
  ASSERT_EQ(free.status, 0) << free.err;
  EXPECT_EQ(in.files(kTables), expectedFree);

  // Rescue was recorded as 1 in draws.csv, so a given 0 must be refused and not silently override
  // it.
  const RunResult contradiction =
      run_mpi(2, kProgram, {"--posterior-draws", "draws.csv", "--rescue", "0"}, in.dir.path());
  EXPECT_EQ(contradiction.status, 1);
  const std::string message =
      "VELQUORN_impute_MPI: error: draws.csv records --rescue 1, but --rescue 0 was given: leave "
      "--rescue out to use the recorded model\n";
  EXPECT_EQ(contradiction.err.substr(0, message.size()), message) << contradiction.err;
}

}  // namespace
}  // namespace velquorn::testing

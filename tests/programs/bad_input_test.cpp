// Every program refuses unusable input the same way: one message that names the file (and line)
// and what is wrong, a non-zero status on every process, promptly, and no output file.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "test_support.hpp"

namespace velquorn {
namespace {

using testing::list_dir;
using testing::run_mpi;
using testing::RunResult;
using testing::ScratchDir;
using testing::write_file;

using Files = std::map<std::string, std::string>;

// One run that must be refused: the files to put into a fresh folder, the arguments, and a
// fragment that standard error must contain. The char pointers are not owned, so rows are built
// from string literals, which outlive the table.
struct BadInput {
  const char* what;
  const char* program;
  Files files;
  std::vector<std::string> args;
  const char* message;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// BadInput. It makes a failing row print as program and label.
std::ostream& operator<<(std::ostream& out, const BadInput& row) {
  return out << row.program << ": " << row.what;
}

// Usable inputs, keyed by file name, that rows spoil in one respect. Here both files hold two
// lines of two patches.
const Files kCounts = {{"input.txt", "1\t0\n0\t1\n"}, {"J.txt", "2\t2\n2\t2\n"}};
const Files kValues = {{"input.txt", "0.5\t1\n"}};
const Files kForecast = {{"input.txt", "0.5\t-1\n"}, {"posterior.txt", "1\t1\n1\t1\n"}};
// A line of 40 patches, beyond what any exact computation holds.
std::string forty_patches() {
  // The separator goes in front of each further value, so the line has exactly 40 values and no
  // trailing blank, which would count as one more patch.
  std::string line = "0";
  for (int k = 1; k < 40; ++k) line += " 0";
  return line + "\n";
}
const std::string kForty = forty_patches();

// The map is taken by value, so the shared constants stay as they are and calls can be nested to
// change two files. An existing file is replaced; a new name, such as list.txt, is added.
Files with(Files files, const std::string& name, const std::string& text) {
  files[name] = text;
  return files;
}
// Erasing a name that is not in the map does nothing, so a misspelt name would leave the input
// usable and the row would fail.
Files without(Files files, const std::string& name) {
  files.erase(name);
  return files;
}

// Builds the rows in three blocks, each with its own add() that supplies the program and its usual
// arguments, so that a row states just what differs. The test's name is made from the program and
// the label, so a label may occur once per program.
std::vector<BadInput> rows() {
  std::vector<BadInput> table;
  // The programs that read detections and surveys.
  const std::vector<std::string> grid = {"-s", "0.5"};
  for (const char* program : {"VELQUORN_MPI", "VELQUORNA_MPI", "VELQUORN_impute_MPI"}) {
    const bool estimator = std::string(program) != "VELQUORN_impute_MPI";
    const std::vector<std::string> args = estimator ? grid : std::vector<std::string>{};
    // Captures by reference the loop's program and args, so it must not outlive the iteration. The
    // extra arguments go after the usual ones.
    auto add = [&](const char* what, Files files, std::vector<std::string> extra,
                   const char* message) {
      std::vector<std::string> all = args;
      all.insert(all.end(), extra.begin(), extra.end());
      table.push_back({what, program, std::move(files), all, message});
    };
    add("missing observation file", without(kCounts, "input.txt"), {}, "input.txt: cannot open");
    add("empty observation file", with(kCounts, "input.txt", ""), {},
        "input.txt: has no complete line");
    add("no newline", with(kCounts, "input.txt", "1\t0"), {}, "input.txt: has no complete line");
    // The first line sets two patches, and two lines of two make the 4 numbers needed; the second
    // line brings just one, which leaves 3.
    add("too few numbers", with(kCounts, "input.txt", "1\t0\n0\n"), {},
        "input.txt: holds 3 numbers, fewer than the 4 needed");
    add("not a number", with(kCounts, "input.txt", "1\t0\n0\t1,5\n"), {},
        "input.txt: line 2: '1,5' is not a whole number");
    add("trailing separator",
        with(with(kCounts, "input.txt", "1\t0\t\n0\t1\n"), "J.txt", "2 2 2 2 2 2\n"), {},
        "which counts as one more patch");
    add("survey file a year short", with(kCounts, "J.txt", "2\t2\n"), {},
        "J.txt: holds 2 numbers, fewer than the 4 needed");
    add("survey file missing", without(kCounts, "J.txt"), {}, "J.txt: cannot open");
    // Both files get the long line, so that they agree with each other and the number of patches
    // is the one thing to refuse.
    add("too many patches", with(with(kCounts, "input.txt", kForty), "J.txt", kForty), {},
        "40 patches");
    add("output folder missing", kCounts, {"-o", "no/such/dir/out.txt"},
        "no/such/dir/out.txt: cannot create");
  }
  // The scenario programs, which read a line of per-patch values.
  for (const char* program :
       {"VELQUORN_loss_MPI", "VELQUORNA_loss_MPI", "VELQUORN_dieoff_MPI", "VELQUORNA_dieoff_MPI"}) {
    // The -v option goes to the two habitat-loss programs alone, chosen by their name.
    const bool loss = std::string(program).find("loss") != std::string::npos;
    std::vector<std::string> args = {"-a", "1", "-e", "0.3", "-c", "0.2", "-s", "3"};
    if (loss) args.insert(args.end(), {"-v", "2"});
    // With replace set, the row's arguments stand alone. The rows on a missing -a or -e need this,
    // because appending to the usual arguments cannot take an option away.
    auto add = [&](const char* what, Files files, std::vector<std::string> extra,
                   const char* message, bool replace = false) {
      std::vector<std::string> all = replace ? std::vector<std::string>{} : args;
      all.insert(all.end(), extra.begin(), extra.end());
      table.push_back({what, program, std::move(files), all, message});
    };
    add("missing observation file", {}, {}, "input.txt: cannot open");
    add("empty observation file", with(kValues, "input.txt", ""), {}, "input.txt: holds 0 numbers");
    add("not a number", with(kValues, "input.txt", "0.5\tone\n"), {},
        "input.txt: line 1: 'one' is not a number");
    add("trailing separator", with(kValues, "input.txt", "0.5\t1\t\n"), {},
        "which counts as one more patch");
    add("missing -a", kValues, {"-e", "0.3", "-c", "0.2"}, "option -a is required", true);
    add("missing -e", kValues, {"-a", "1", "-c", "0.2"}, "option -e is required", true);
    add("output folder missing", kValues, {"-o", "no/such/dir/out.txt"},
        "no/such/dir/out.txt: cannot create");
    if (std::string(program) != "VELQUORN_loss_MPI") {  // it always takes every vector
      // Vectors and patches are counted from 1 in this message: the 2 opens the second line, hence
      // vector 2, patch 1. The probability warning tested further down numbers patches from 0.
      add("state list with a 2", with(kValues, "list.txt", "1\t0\n2\t1\n"), {"-r", "list.txt"},
          "list.txt: vector 2, patch 1: 2 is not an occupancy value");
      add("state list short", with(kValues, "list.txt", "1\t0\n1\n"), {"-r", "list.txt"},
          "list.txt: line 2: holds 1 value where the observation file gives 2 patches");
    }
    // A result of 0 means the name starts with this prefix. Those programs are given -w here, and
    // their row checks that an unwritable state list is refused like an unwritable output file.
    if (std::string(program).find("VELQUORNA") == 0)
      add("state-list folder missing", kValues, {"-w", "no/such/dir/list.txt"},
          "no/such/dir/list.txt: cannot create");
    else
      add("too many patches", with(kValues, "input.txt", kForty), {}, "40 patches");
  }
  // The forecast.
  const std::vector<std::string> forecast = {"-n", "20", "-a", "3", "--seed", "1"};
  auto add = [&](const char* what, Files files, std::vector<std::string> extra,
                 const char* message) {
    std::vector<std::string> all = forecast;
    all.insert(all.end(), extra.begin(), extra.end());
    table.push_back({what, "VELQUORN_future_MPI", std::move(files), all, message});
  };
  add("missing observation file", without(kForecast, "input.txt"), {}, "input.txt: cannot open");
  add("no newline", with(kForecast, "input.txt", "0.5\t1"), {}, "input.txt: has no complete line");
  add("not a number", with(kForecast, "input.txt", "0.5\tx\n"), {},
      "input.txt: line 1: 'x' is not a number");
  add("trailing separator", with(kForecast, "input.txt", "0.5\t1\t\n"), {},
      "which counts as one more patch");
  add("missing posterior table", without(kForecast, "posterior.txt"), {},
      "posterior.txt: cannot open");
  // The message must name the kind of table that was passed by mistake, rather than complain about
  // -inf as a bad number.
  add("log-likelihood table", with(kForecast, "posterior.txt", "55.2\t-inf\t\n1\t1\t\n"), {},
      "looks like a log-likelihood table");
  add("negative weight", with(kForecast, "posterior.txt", "1\t-2\n1\t1\n"), {}, "'-2' is negative");
  add("output folder missing", kForecast, {"-o", "no/such/dir/out.txt"},
      "no/such/dir/out.txt: cannot create");
  return table;
}

class BadInputs : public ::testing::TestWithParam<BadInput> {};

// Repeats each row with one process and with three, in a new folder each time, so that nothing
// left by the first run can hide or cause a failure in the second.
TEST_P(BadInputs, AreRefusedOnEveryProcessWithoutOutput) {
  const BadInput& row = GetParam();
  for (int processes : {1, 3}) {
    SCOPED_TRACE(std::to_string(processes) + " processes");
    ScratchDir dir;
    for (const auto& [name, text] : row.files) write_file(dir.file(name), text);
    // Taken after the inputs are written and before the program starts, so any file the run adds
    // or removes shows up as a difference.
    const auto before = list_dir(dir.path());
    RunResult run = run_mpi(processes, row.program, row.args, dir.path());
    EXPECT_EQ(run.status, 1) << run.err;
    const std::string error = std::string(row.program) + ": error: ";
    // This must stop the test: if the prefix were absent, both searches below would return npos
    // and compare equal.
    ASSERT_NE(run.err.find(error), std::string::npos) << run.err;
    // The first and the last occurrence coincide only if there is one. Three processes each
    // reporting the error would place them apart.
    EXPECT_EQ(run.err.find(error), run.err.rfind(error)) << "one message: " << run.err;
    EXPECT_NE(run.err.find(row.message), std::string::npos) << run.err;
    EXPECT_EQ(list_dir(dir.path()), before) << "no output file, no temporary file";
  }
}

INSTANTIATE_TEST_SUITE_P(EveryProgram, BadInputs, ::testing::ValuesIn(rows()),
                         [](const ::testing::TestParamInfo<BadInput>& instance) {
                           // GoogleTest accepts only letters, digits and underscores in these
                           // names and requires them to be unique. "missing -a" becomes
                           // missing__a, so labels that differ in punctuation alone would clash.
                           std::string name =
                               std::string(instance.param.program) + "_" + instance.param.what;
                           // The cast in the loop is needed because std::isalnum is undefined for
                           // negative char values.
                           for (char& ch : name)
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return name;
                         });

// Values that are not probabilities are used as given, with one warning.
TEST(ValueForm, ValuesOutsideZeroToOneAreWarnedAbout) {
  ScratchDir dir;
  write_file(dir.file("input.txt"), "0.5\t1.5\n");
  RunResult run = run_mpi(2, "VELQUORN_dieoff_MPI",
                          {"-a", "1", "-e", "0.3", "-c", "0.2", "-s", "2"}, dir.path());
  EXPECT_EQ(run.status, 0) << run.err;
  // Comparing the whole of standard error shows that 0.5 draws no warning and that the second
  // process does not repeat the one for 1.5.
  EXPECT_EQ(run.err,
            "VELQUORN_dieoff_MPI: warning: input.txt: patch 1 (numbered from 0): 1.5 is not a "
            "probability (0 to 1); used as given\n");

  // The forecast's -1 marks an unknown patch; -0.5 is not a probability.
  write_file(dir.file("input.txt"), "-1\t-0.5\n");
  write_file(dir.file("posterior.txt"), "1\t1\n1\t1\n");
  RunResult forecast =
      run_mpi(1, "VELQUORN_future_MPI", {"-n", "5", "-a", "2", "--seed", "3"}, dir.path());
  EXPECT_EQ(forecast.status, 0) << forecast.err;
  // Looks for the warning anywhere in standard error, so other messages of the forecast do not
  // matter here.
  EXPECT_NE(
      forecast.err.find("input.txt: patch 1 (numbered from 0): -0.5 is not a probability (0 to "
                        "1, or -1 for unknown); used as given\n"),
      std::string::npos)
      << forecast.err;
}

}  // namespace
}  // namespace velquorn

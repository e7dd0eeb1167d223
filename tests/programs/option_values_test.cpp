// Option values across the programs: a value that is not one finite number, or lies outside where
// the model is defined, and a word that is not an option are refused while the options are read,
// with one line naming the option and the value, status 1 and nothing written or replaced.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "test_support.hpp"

namespace velquorn {
namespace {

using testing::list_dir;
using testing::read_file;
using testing::run_mpi;
using testing::run_single;
using testing::RunResult;
using testing::ScratchDir;
using testing::write_file;

// Checks, for every row of one table, that a program refuses a bad command line and leaves its
// folder alone. Each row holds a command line and its expected message. The parameterised test
// fills a new scratch folder from kFiles, runs the program there once without mpirun and, for
// marked rows, again on three processes, then compares status, console text and folder contents.
// kFiles is both the starting state and the expected final state, so no separate snapshot is
// taken. Two plain tests at the end cover accepted values and the messages for missing and unknown
// options.
struct OptionCase {
  const char* program;
  std::vector<std::string> args;
  // Held without its newline, which the test appends. The single run compares its whole standard
  // error with this, so any change of wording in a program has to be made here too.
  std::string message;  // the line on standard error
  // Adds a second run on three MPI processes. Rows that leave it out get false from the default
  // initialiser.
  bool alsoOnThree = false;
};

// googletest uses this to describe the parameter of a failing case. The quotes keep an empty
// argument visible: the row with an empty -f value prints as VELQUORN_MPI '-f' ''.
std::ostream& operator<<(std::ostream& out, const OptionCase& c) {
  out << c.program;
  for (const std::string& arg : c.args) out << " '" << arg << "'";
  return out;
}

// Begins in mid-sentence, because the letter of the distance option differs between programs (-d,
// -s or -L). A row puts the options in front: "Options -m 0 and -d" followed by this reads
// "Options -m 0 and -d 0 cannot go together: ...".
const std::string kDispersal0 =
    " 0 cannot go together: the dispersal weight exp(-distance / m) is undefined for m = 0 at "
    "distance 0.";
// The upper end is the largest 32-bit signed integer. The row with 4294967297 is 2^32 + 1, which
// would turn into 1 if cut to 32 bits, so it tells a real refusal from a silent wrap.
const std::string kIntRange = "a whole number from 0 to 2147483647";
// Ends with the opening quote. Each row adds the value and the closing quote, as in kThreads +
// "0'.".
const std::string kThreads = "Option --threads needs a whole number from 1 to 1024, not `";

// The same letter can have another range in another program: -s must be above 0 for VELQUORN_MPI,
// may be 0 for VELQUORN_future_MPI, and is a whole number for VELQUORN_loss_MPI. A new row must
// therefore take its message from the program it names. A long option with one dash is read as a
// short option with its value attached, so -help becomes -h with the value elp, and the message
// adds a hint.
std::vector<OptionCase> option_cases() {
  const std::string f = "Option -f needs a number from 0 to 1, not `";
  return {
      // Not one finite number, on the detection probability of the grid estimator.
      {"VELQUORN_MPI", {"-f", "abc"}, f + "abc'.", true},
      {"VELQUORN_MPI", {"-f", "0.6x"}, f + "0.6x'."},
      {"VELQUORN_MPI", {"-f", "0,6"}, f + "0,6'."},
      {"VELQUORN_MPI", {"-f", "nan"}, f + "nan'."},
      {"VELQUORN_MPI", {"-f", "inf"}, f + "inf'."},
      {"VELQUORN_MPI", {"-f", ""}, f + "'."},
      {"VELQUORN_MPI", {"-f1.5"}, f + "1.5'.", true},
      {"VELQUORN_MPI", {"-f", "-0.5"}, f + "-0.5'."},
      // Outside the model.
      {"VELQUORN_MPI", {"-p", "1.01"}, "Option -p needs a number from 0 to 1, not `1.01'."},
      {"VELQUORN_MPI", {"-m", "-400"}, "Option -m needs a number of 0 or more, not `-400'."},
      {"VELQUORN_MPI", {"-d", "-1"}, "Option -d needs a number of 0 or more, not `-1'."},
      {"VELQUORN_MPI", {"-m", "0", "-d", "0"}, "Options -m 0 and -d" + kDispersal0, true},
      {"VELQUORN_MPI", {"-s", "0"}, "Option -s needs a number above 0, not `0'."},
      {"VELQUORN_MPI", {"-u", "1.5"}, "Option -u needs a number from 0 to 1, not `1.5'."},
      {"VELQUORN_MPI", {"-h", "-0.1"}, "Option -h needs a number of 0 or more, not `-0.1'."},
      // A long option written with one dash, and words that are not options.
      {"VELQUORN_MPI",
       {"-help"},
       "Option -h needs a number of 0 or more, not `elp'; did you mean --help?",
       true},
      {"VELQUORN_MPI",
       {"-version"},
       "Option -v needs a number of 0 or more, not `ersion'; did you mean --version?"},
      {"VELQUORN_MPI", {"-s", "0.5", "nosuch.txt"}, "Unexpected argument `nosuch.txt'.", true},
      {"VELQUORNA_MPI",
       {"-n", "-1"},
       "Option -n needs a whole number from 0 to 9223372036854775807, not `-1'."},
      {"VELQUORNA_MPI", {"-t", "nan"}, "Option -t needs a number, not `nan'."},
      {"VELQUORN_impute_MPI", {"-e", "1.5"}, "Option -e needs a number from 0 to 1, not `1.5'."},
      {"VELQUORN_impute_MPI", {"-c", "-0.5"}, "Option -c needs a number of 0 or more, not `-0.5'."},
      {"VELQUORN_impute_MPI",
       {"--e-max", "2"},
       "Option --e-max needs a number from 0 to 1, not `2'."},
      {"VELQUORN_impute_MPI", {"--step=0"}, "Option --step needs a number above 0, not `0'."},
      {"VELQUORN_impute_MPI",
       {"-posterior", "loglik.txt"},
       "Option -p needs a number from 0 to 1, not `osterior'; did you mean --posterior?"},
      {"VELQUORN_impute_MPI", {"-e", "0.3", "0.4"}, "Unexpected argument `0.4'."},
      // The threads of a process, on every program that shares its work among them.
      {"VELQUORN_impute_MPI", {"--threads", "0"}, kThreads + "0'.", true},
      {"VELQUORN_MPI", {"--threads=1025"}, kThreads + "1025'."},
      {"VELQUORNA_MPI", {"--threads", "-2"}, kThreads + "-2'."},
      {"VELQUORN_fit", {"--threads", "4x"}, kThreads + "4x'."},
      // The forecast.
      {"VELQUORN_future_MPI",
       {"-a", "4294967297"},
       "Option -a needs " + kIntRange + ", not `4294967297'.",
       true},
      {"VELQUORN_future_MPI", {"-a", "-2"}, "Option -a needs " + kIntRange + ", not `-2'."},
      {"VELQUORN_future_MPI", {"-n", "-5"}, "Option -n needs " + kIntRange + ", not `-5'."},
      {"VELQUORN_future_MPI", {"-n", "1e4"}, "Option -n needs " + kIntRange + ", not `1e4'."},
      {"VELQUORN_future_MPI", {"-D", "0"}, "Option -D needs a number above 0, not `0'."},
      {"VELQUORN_future_MPI", {"-S", "-1"}, "Option -S needs a number of 0 or more, not `-1'."},
      {"VELQUORN_future_MPI", {"-s", "-200"}, "Option -s needs a number of 0 or more, not `-200'."},
      {"VELQUORN_future_MPI", {"-u", "0"}, "Option -u needs a number above 0, not `0'."},
      {"VELQUORN_future_MPI", {"-m", "0", "-s", "0"}, "Options -m 0 and -s" + kDispersal0},
      {"VELQUORN_future_MPI",
       {"-seed", "1"},
       "Option -s needs a number of 0 or more, not `eed'; did you mean --seed?"},
      // The scenario programs.
      {"VELQUORN_loss_MPI",
       {"-b", "3000000000"},
       "Option -b needs " + kIntRange + ", not `3000000000'.",
       true},
      {"VELQUORN_loss_MPI", {"-a", "-1"}, "Option -a needs " + kIntRange + ", not `-1'."},
      {"VELQUORN_loss_MPI", {"-l", "0"}, "Option -l needs a number above 0, not `0'.", true},
      {"VELQUORN_loss_MPI", {"-u", "-100"}, "Option -u needs a number above 0, not `-100'."},
      {"VELQUORN_loss_MPI", {"-s", "-3"}, "Option -s needs " + kIntRange + ", not `-3'."},
      {"VELQUORN_loss_MPI", {"-v", "-1"}, "Option -v needs " + kIntRange + ", not `-1'."},
      {"VELQUORN_loss_MPI", {"-L", "-1"}, "Option -L needs a number of 0 or more, not `-1'."},
      {"VELQUORN_loss_MPI", {"-e", "1.5"}, "Option -e needs a number from 0 to 1, not `1.5'."},
      {"VELQUORN_loss_MPI", {"-c", "-1"}, "Option -c needs a number of 0 or more, not `-1'."},
      {"VELQUORN_loss_MPI", {"-p", "x"}, "Option -p needs a number, not `x'."},
      {"VELQUORN_loss_MPI",
       {"-a", "1", "-e", "0.3", "-c", "0.4", "-m", "0", "-L", "0"},
       "Options -m 0 and -L" + kDispersal0},
      {"VELQUORN_loss_MPI",
       {"-version"},
       "Option -v needs " + kIntRange + ", not `ersion'; did you mean --version?"},
      {"VELQUORNA_loss_MPI", {"-l", "0"}, "Option -l needs a number above 0, not `0'.", true},
      {"VELQUORNA_loss_MPI", {"-b", "-1"}, "Option -b needs " + kIntRange + ", not `-1'."},
      {"VELQUORNA_loss_MPI",
       {"-a", "1", "-e", "0.3", "-c", "0.4", "piall.txt"},
       "Unexpected argument `piall.txt'."},
      {"VELQUORN_dieoff_MPI", {"-l", "0"}, "Option -l needs a number above 0, not `0'.", true},
      {"VELQUORN_dieoff_MPI", {"-u", "-5"}, "Option -u needs a number above 0, not `-5'."},
      {"VELQUORN_dieoff_MPI", {"-b", "-1"}, "Option -b needs " + kIntRange + ", not `-1'."},
      {"VELQUORN_dieoff_MPI", {"-a", "-4"}, "Option -a needs " + kIntRange + ", not `-4'."},
      {"VELQUORN_dieoff_MPI",
       {"-a", "1", "-e", "0.3", "-c", "0.4", "-m", "0", "-d", "0"},
       "Options -m 0 and -d" + kDispersal0},
      {"VELQUORNA_dieoff_MPI", {"-l", "0"}, "Option -l needs a number above 0, not `0'."},
      {"VELQUORNA_dieoff_MPI", {"-s", "1.5"}, "Option -s needs " + kIntRange + ", not `1.5'."},
      {"VELQUORNA_dieoff_MPI", {"-a", "-3"}, "Option -a needs " + kIntRange + ", not `-3'."},
      // The companion tools.
      {"VELQUORN_simulate",
       {"-N", "0"},
       "Option -N needs a whole number from 1 to 100000, not `0'."},
      {"VELQUORN_simulate", {"-e", "1.5"}, "Option -e needs a number from 0 to 1, not `1.5'."},
      {"VELQUORN_simulate", {"-m", "0", "-d", "0"}, "Options -m 0 and -d" + kDispersal0},
      {"VELQUORN_simulate", {"-N", "3", "x.txt"}, "Unexpected argument `x.txt'."},
      {"VELQUORN_summary", {"nosuch.txt"}, "Unexpected argument `nosuch.txt'.", true},
      {"VELQUORN_summary", {"-s", "0"}, "Option -s needs a number above 0, not `0'."},
      {"VELQUORN_summary", {"-h", "-0.1"}, "Option -h needs a number of 0 or more, not `-0.1'."},
      {"VELQUORN_summary",
       {"-screened"},
       "Option -s needs a number above 0, not `creened'; did you mean --screened?"},
      {"VELQUORN_plot",
       {"risk", "t.txt", "-n", "abc", "-o", "p.png"},
       "Option -n needs a number, not `abc'."},
      {"VELQUORN_plot",
       {"risk", "t.txt", "-n", "0", "-o", "p.png"},
       "Option -n needs a whole number from 1 to 2147483647, not `0'."},
      {"VELQUORN_plot",
       {"loss", "t.txt", "-s", "2.5", "-o", "p.png"},
       "Option -s needs " + kIntRange + ", not `2.5'."},
      {"VELQUORN_plot",
       {"posterior", "t.txt", "-u", "1.5", "-o", "p.png"},
       "Option -u needs a number from 0 to 1, not `1.5'."},
      {"VELQUORN_plot",
       {"posterior", "t.txt", "-help", "-o", "p.png"},
       "Option -h needs a number, not `elp'; did you mean --help?"},
  };
}

// The inputs every program would read, and earlier outputs under the default names.
const std::map<std::string, std::string> kFiles = {
    {"input.txt", "1\t0\n0\t1\n"},
    {"J.txt", "2\t2\n2\t2\n"},
    {"loglik.txt", "earlier table\n"},
    {"posterior.txt", "1\t1\n1\t1\n"},
    {"t.txt", "1\t\n"},
    {"p.png", "earlier picture"},
    {"lh_loss.txt", "earlier table\n"},
    {"lh_dieoff.txt", "earlier line"},
};

// Returns the same type as kFiles, so one comparison catches a missing file, an extra one such as
// a leftover temporary, and changed contents.
std::map<std::string, std::string> folder_contents(const ScratchDir& dir) {
  std::map<std::string, std::string> contents;
  for (const std::string& name : list_dir(dir.path())) contents[name] = read_file(dir.file(name));
  return contents;
}

// The search resumes one character after each match, so overlapping matches count too: "aa" is
// found twice in "aaa". The loop tests for npos before adding 1 to the position, which would
// otherwise wrap round to 0.
int count_of(const std::string& text, const std::string& part) {
  int count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

class OptionValues : public ::testing::TestWithParam<OptionCase> {};

TEST_P(OptionValues, AreRefusedBeforeAnyWork) {
  const OptionCase& c = GetParam();
  ScratchDir dir;
  // With the inputs in place a refusal cannot be put down to a missing file, and with earlier
  // outputs in place a program that empties its output too early is caught by the comparison
  // below.
  for (const auto& [name, text] : kFiles) write_file(dir.file(name), text);

  const RunResult one = run_single(c.program, c.args, dir.path());
  EXPECT_EQ(one.status, 1);
  // Equality rather than a search, so a second line or a repeated message fails as well.
  EXPECT_EQ(one.err, c.message + "\n");
  EXPECT_EQ(one.out.find("Starting"), std::string::npos) << one.out;
  EXPECT_EQ(folder_contents(dir), kFiles) << "nothing written or replaced";

  if (!c.alsoOnThree) return;
  // The folder is used again without being refilled. The checks above do not stop the test, so a
  // file changed by the first run also fails the last comparison here.
  const RunResult three = run_mpi(3, c.program, c.args, dir.path());
  EXPECT_EQ(three.status, 1);
  // Counted instead of compared whole, because mpirun may add lines of its own when processes end
  // with a status other than 0. A message from one process alone would give 1.
  EXPECT_EQ(count_of(three.err, c.message + "\n"), 3) << "every process says it: " << three.err;
  EXPECT_EQ(three.out.find("Starting"), std::string::npos) << three.out;
  EXPECT_EQ(folder_contents(dir), kFiles) << "nothing written or replaced";
}

// No name generator is given, so cases are numbered by their place in the list. A row inserted in
// the middle shifts the numbers of those after it, which matters to test filters.
INSTANTIATE_TEST_SUITE_P(EveryProgram, OptionValues, ::testing::ValuesIn(option_cases()));

// The defaults and meanings still hold: -m 0 alone makes the patches isolated, a value in
// exponent form is that number, and the missing-argument and unknown-option messages stay.
TEST(OptionValuesKept, IsolatedPatchesAndExponentFormStillRun) {
  ScratchDir dir;
  write_file(dir.file("input.txt"), "1\t0\n1\t0\n");
  write_file(dir.file("J.txt"), "2\t2\n2\t2\n");
  // -m 0 is refused only together with a distance of 0 and is given alone here. 5e-1 is 0.5,
  // inside the range from 0 to 1 for -f.
  const RunResult grid =
      run_mpi(2, "VELQUORN_MPI", {"-m", "0", "-s", "0.5", "-f", "5e-1"}, dir.path());
  ASSERT_EQ(grid.status, 0) << grid.err;
  // For a distance above 0, -distance / 0 is minus infinity and its exponential is 0, hence the
  // zeros between the two patches. At distance 0 the quotient would be 0 / 0, which is not a
  // number.
  EXPECT_NE(grid.out.find("Dispersal matrix:\n0.000 0.000 \n0.000 0.000 \n"), std::string::npos)
      << grid.out;
  const std::string table = read_file(dir.file("loglik.txt"));
  EXPECT_EQ(table.find("nan"), std::string::npos) << table;
  EXPECT_EQ(testing::lines_of(table).size(), 3u);

  // Replaces the observations of the first run, as the next program reads the same file name but
  // expects values.
  write_file(dir.file("input.txt"), "0.5\t1\n");
  const RunResult dieoff =
      run_mpi(1, "VELQUORN_dieoff_MPI", {"-a", "1", "-e", "0.3", "-c", "0.2", "-s", "2", "-m", "0"},
              dir.path());
  ASSERT_EQ(dieoff.status, 0) << dieoff.err;
  std::istringstream values(read_file(dir.file("lh_dieoff.txt")));
  int count = 0;
  // Extraction stops at the first word that cannot be read as a number, so such an entry never
  // reaches the finite check. The count after the loop is what reveals it.
  for (double value; values >> value; ++count) EXPECT_TRUE(std::isfinite(value)) << value;
  EXPECT_EQ(count, 2);
}

TEST(OptionValuesKept, MissingArgumentsAndUnknownOptionsKeepTheirMessages) {
  // Left empty on purpose: with no inputs to read, these exact messages can only appear if the
  // options are judged before the files.
  ScratchDir dir;
  EXPECT_EQ(run_single("VELQUORN_loss_MPI", {"-a"}, dir.path()).err,
            "Option -a requires an argument.\n");
  // This program has no -h option, so -help gets the plain unknown-option message, without the
  // hint that VELQUORN_MPI gives for the same word.
  EXPECT_EQ(run_single("VELQUORN_impute_MPI", {"-help"}, dir.path()).err, "Unknown option `-h'.\n");
  EXPECT_EQ(run_single("VELQUORN_dieoff_MPI", {"-x", "3"}, dir.path()).err,
            "Unknown option `-x'.\n");
  // One check covers all three runs, since nothing clears the folder between them.
  EXPECT_TRUE(list_dir(dir.path()).empty());
}

}  // namespace
}  // namespace velquorn

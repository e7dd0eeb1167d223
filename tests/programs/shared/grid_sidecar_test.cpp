// The sidecar TABLE.grid: written by the grid estimators, read back exactly, refused when it cannot
// be parsed, and taken by the summary, the plot and the imputation in place of grid options they
// were not given.
#include "grid_sidecar.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "errors.hpp"
#include "test_support.hpp"

namespace velquorn::testing {
namespace {

// Two patches over two years, surveyed twice each.
const char kObservations[] = "1\t0\n0\t1\n";
// Both texts are 8 bytes long. The exact sidecar text expected further down holds their lengths
// and checksums, so a change to either string, even in its whitespace, must be carried over there.
const char kSurveys[] = "2 2\n2 2\n";

// The first list is taken by value, so a shared list such as `model` can be extended for one run
// and reused for the next.
std::vector<std::string> with(std::vector<std::string> args, const std::vector<std::string>& more) {
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

// Each Folder starts with the two inputs under the names the estimators read when no -i or -J is
// given, which is why the runs below leave those options out.
struct Folder {
  ScratchDir dir;
  Folder() {
    write_file(dir.file("input.txt"), kObservations);
    write_file(dir.file("J.txt"), kSurveys);
  }
  // An estimator run on two processes that must succeed.
  void estimate(const char* program, const std::vector<std::string>& args) {
    // The fatal assertion needs a function returning void and ends only this helper: a failed run
    // marks the test as failed, but the test's next statement still runs.
    const RunResult run = run_mpi(2, program, args, dir.path());
    ASSERT_EQ(run.status, 0) << run.err;
  }
};

// Asking the program itself keeps the expected sidecars independent of the version that was built.
std::string version_of(const char* program) {
  ScratchDir dir;
  const RunResult run = run_single(program, {"--version"}, dir.path());
  // "PROGRAM VERSION (git ...": the second word.
  const std::size_t from = run.out.find(' ') + 1;
  // For "VELQUORN_MPI 0.1.0 (git" the first space is at 12, so from = 13; the next is at 18, and
  // 18 - 13 = 5 characters give "0.1.0".
  return run.out.substr(from, run.out.find(' ', from) - from);
}

// The values are chosen to expose a lossy writer or parser, and the doubles are compared with
// EXPECT_EQ, without a tolerance. The survey file's length and checksum are left unset to show
// that absent entries stay absent.
TEST(GridSidecar, WrittenValuesReadBackExactly) {
  GridSidecar s;
  s.program = "VELQUORNA_MPI";
  s.version = "0.1.0";
  // 0.1 + 0.2 is 0.30000000000000004 in binary floating point, not 0.3, so a writer that rounds to
  // fewer than 17 significant digits would fail the comparison.
  s.bounds = {0.1 + 0.2, 1.0 / 3, 0.7, 0.05, 2.0 / 3};  // step, e low and high, c low and high
  s.detection = 0.6;
  s.meanDistance = 1.0 / (1.0 / 333.0);
  s.spacing = 1e-3;
  // Widening 0.3f gives about 0.3000000119, yet the file must say 0.3. The text therefore has to
  // be the shortest one for the float, not the 17 digits of the double.
  s.prior = static_cast<double>(0.3f);
  s.screened = true;
  s.threshold = 0.1;
  s.stateLimit = 12;
  // The name holds a space and an equals sign, so the line must be split at its first '=' only and
  // the space inside the value kept.
  s.observationFile = "in put=1.txt";
  s.surveyFile = "J.txt";
  // The length exceeds 4294967295, so it does not fit in 32 bits.
  s.observationBytes = 12345678901ull;
  // The leading zero digit shows whether the checksum survives the trip through hexadecimal text;
  // the checksum of the coordinates file below has its top bit set and would overflow a signed
  // 64-bit integer.
  s.observationChecksum = 0x0123456789abcdefULL;
  s.patches = 8;
  s.years = 10;
  s.coordinatesFile = "../points.txt";
  s.coordinatesContent = FileContent{40, 0xfedcba9876543210ULL};
  s.adaptive = AdaptiveRecord{7, 1e-6, 812};
  ScratchDir dir;
  const std::string path = dir.file("t.txt.grid");
  std::FILE* out = std::fopen(path.c_str(), "wb");
  ASSERT_NE(out, nullptr);
  write_grid_sidecar(out, s);
  // Closing flushes the buffered text, so it must come before read_file.
  std::fclose(out);
  const std::string text = read_file(path);
  EXPECT_NE(text.find("\n-p = 0.3\n"), std::string::npos) << "the prior as it was typed\n" << text;

  const GridSidecar back = parse_grid_sidecar(path, text);
  EXPECT_EQ(back.path, path);
  EXPECT_EQ(back.program, s.program);
  EXPECT_EQ(back.version, s.version);
  EXPECT_EQ(back.bounds.step, s.bounds.step);
  EXPECT_EQ(back.bounds.eLow, s.bounds.eLow);
  EXPECT_EQ(back.bounds.eHigh, s.bounds.eHigh);
  EXPECT_EQ(back.bounds.cLow, s.bounds.cLow);
  EXPECT_EQ(back.bounds.cHigh, s.bounds.cHigh);
  EXPECT_EQ(back.detection, s.detection);
  EXPECT_EQ(back.meanDistance, s.meanDistance);
  EXPECT_EQ(back.spacing, s.spacing);
  // Parsing "0.3" as a double does not give back the widened float stored in s.prior. Only after
  // narrowing to float are the two equal.
  EXPECT_EQ(static_cast<float>(*back.prior), 0.3f);
  EXPECT_TRUE(back.screened);
  EXPECT_EQ(back.threshold, s.threshold);
  EXPECT_EQ(back.stateLimit, s.stateLimit);
  EXPECT_EQ(back.observationFile, s.observationFile);
  EXPECT_EQ(back.surveyFile, s.surveyFile);
  EXPECT_EQ(back.observationBytes, s.observationBytes);
  EXPECT_FALSE(back.surveyBytes);
  EXPECT_EQ(back.format, kSidecarFormat);
  EXPECT_EQ(back.observationChecksum, s.observationChecksum);
  EXPECT_FALSE(back.surveyChecksum);
  EXPECT_EQ(back.patches, 8u);
  EXPECT_EQ(back.years, 10u);
  EXPECT_EQ(back.coordinatesFile, s.coordinatesFile);
  EXPECT_EQ(back.coordinatesContent, s.coordinatesContent);
  // The record exists although only the observation file has a length and checksum; the surveys'
  // content is simply empty in it.
  const std::optional<DataRecord> data = sidecar_data(back);
  ASSERT_TRUE(data);
  EXPECT_EQ(data->observations.content, (FileContent{12345678901ull, 0x0123456789abcdefULL}));
  EXPECT_FALSE(data->surveys.content);
  ASSERT_TRUE(back.adaptive);
  EXPECT_EQ(back.adaptive->coarseEvery, 7u);
  EXPECT_EQ(back.adaptive->tolerance, 1e-6);
  EXPECT_EQ(back.adaptive->computedCells, 812u);
  // The next check cuts the text where this line begins, which removes the adaptive entries and
  // whatever follows them.
  EXPECT_NE(text.find("\nadaptive = yes\n"), std::string::npos) << text;
  // A table of every cell says nothing of it.
  EXPECT_FALSE(parse_grid_sidecar(path, text.substr(0, text.find("adaptive = yes"))).adaptive);
}

TEST(GridSidecar, MalformedSidecarsAreRefusedNamingTheLine) {
  const std::string grid = "-l = 0\n-u = 1\n-h = 0\n-v = 1\n-s = 0.5\n";
  const std::string good = "program = VELQUORN_MPI\n" + grid + "screened = no\n";
  // Comments, blank lines, CR LF line ends, a last line without its newline and keys it does not
  // know are taken as they are.
  const GridSidecar loose =
      parse_grid_sidecar("t.grid", "# note\n\r\nprogram = VELQUORN_MPI\r\n  later key = 3 \n" +
                                       grid + "screened = yes");
  // The last line has no newline and must still be read, or screened would not be true.
  EXPECT_TRUE(loose.screened);
  EXPECT_EQ(loose.bounds.step, 0.5);
  // The message is the whole text of the exception, file name and line included. A missing
  // required key has no line to point at, except for the adaptive entries, where the "adaptive =
  // yes" line that demands them is named.
  struct Case {
    const char* name;
    std::string text;
    std::string message;
  } cases[] = {
      {"no equals sign", "program = VELQUORN_MPI\n-l 0\n",
       "t.grid: line 2: '-l 0' is not a \"key = value\" line"},
      {"no key", good + " = 3\n", "t.grid: line 8: '= 3' has no key before '='"},
      {"key twice", good + "-s = 0.25\n", "t.grid: line 8: -s is given twice (first on line 6)"},
      {"not a number", "program = VELQUORN_MPI\n-l = 0\n-u = 1x\n",
       "t.grid: line 3: -u = '1x': -u takes a number"},
      {"nan", good + "-f = nan\n", "t.grid: line 8: -f = 'nan': -f takes a number"},
      {"empty value", good + "-m =\n", "t.grid: line 8: -m = '': -m takes a number"},
      {"screened", "program = VELQUORN_MPI\n" + grid + "screened = maybe\n",
       "t.grid: line 7: screened = 'maybe': screened takes yes or no"},
      {"bytes", good + "-i bytes = -3\n",
       "t.grid: line 8: -i bytes = '-3': -i bytes takes a number of bytes"},
      {"grid option missing",
       "program = VELQUORN_MPI\n-l = 0\n-u = 1\n-h = 0\n-v = 1\nscreened = no\n",
       "t.grid: has no \"-s = ...\" line: a grid estimator writes one into every sidecar"},
      {"empty", "",
       "t.grid: has no \"program = ...\" line: a grid estimator writes one into every sidecar"},
      {"adaptive without its count",
       good + "adaptive = yes\n--adaptive-every = 5\n--adaptive-tolerance = 1e-06\n",
       "t.grid: line 8: says adaptive = yes but has no \"computed cells = ...\" line: an "
       "estimator run with --adaptive writes one"},
      {"adaptive every 0",
       good + "adaptive = yes\n--adaptive-every = 0\n--adaptive-tolerance = 1e-06\n",
       "t.grid: line 9: --adaptive-every = '0': --adaptive-every takes a whole number of at least "
       "1"},
      {"computed cells",
       good + "adaptive = yes\n--adaptive-every = 5\n--adaptive-tolerance = 1e-06\n"
              "computed cells = some\n",
       "t.grid: line 11: computed cells = 'some': computed cells takes a whole number"},
  };
  // Each case is tried even after another has failed. A text that parses is reported by
  // ADD_FAILURE, and an exception other than InputError is not caught here, so it fails the test.
  for (const Case& k : cases) {
    try {
      parse_grid_sidecar("t.grid", k.text);
      ADD_FAILURE() << k.name << ": accepted";
    } catch (const InputError& error) {
      EXPECT_EQ(std::string(error.what()), k.message) << k.name;
    }
  }
}

// The whole text is compared, so the order of the keys and the spelling of the numbers are fixed
// too. A deliberate change to the format has to be repeated here.
TEST(GridSidecar, EachEstimatorWritesTheSidecarWithExactKeys) {
  const std::string head =
      "# The run that wrote the table beside this file (its name without \".grid\").\n"
      "# VELQUORN_summary, VELQUORN_plot and VELQUORN_impute_MPI --posterior take the\n"
      "# table's grid from here and refuse options that contradict it.\n";
  // The checksums are the 64-bit FNV-1a of the two files' bytes.
  const std::string files =
      "patches = 2\nyears = 2\n-i = input.txt\n-i bytes = 8\n-i checksum = f79282d84f918469\n"
      "-J = J.txt\n-J bytes = 8\n-J checksum = 3c2b4782072583c5\n";
  // -l and -v are left out, yet the sidecar must hold their defaults 0 and 1. 0.1 appears with 17
  // digits as 0.10000000000000001, while 0.25 and 0.5 are exact in binary and stay short.
  const std::vector<std::string> args = {"-f", "0.6",  "-m", "300", "-d", "50",  "-p", "0.3",
                                         "-s", "0.25", "-u", "0.5", "-h", "0.1", "-o", "t.txt"};
  Folder plain;
  plain.estimate("VELQUORN_MPI", args);
  EXPECT_EQ(read_file(plain.dir.file("t.txt.grid")),
            head + "format = 2\nprogram = VELQUORN_MPI\nversion = " + version_of("VELQUORN_MPI") +
                "\n-l = 0\n-u = 0.5\n-h = 0.10000000000000001\n-v = 1\n-s = 0.25\n"
                "-f = 0.59999999999999998\n-m = 300\n-d = 50\n-p = 0.3\nscreened = no\n" +
                files);
  // A second folder, since both runs write t.txt. Here -t and -n must appear as well, between the
  // prior and the screened line.
  Folder screened;
  screened.estimate("VELQUORNA_MPI", with(args, {"-t", "0.1", "-n", "3"}));
  EXPECT_EQ(read_file(screened.dir.file("t.txt.grid")),
            head + "format = 2\nprogram = VELQUORNA_MPI\nversion = " + version_of("VELQUORNA_MPI") +
                "\n-l = 0\n-u = 0.5\n-h = 0.10000000000000001\n-v = 1\n-s = 0.25\n"
                "-f = 0.59999999999999998\n-m = 300\n-d = 50\n-p = 0.3\n-t = "
                "0.10000000000000001\n-n = 3\n"
                "screened = yes\n" +
                files);
  // The full listing shows that the run on two processes leaves nothing behind but the table and
  // its sidecar.
  EXPECT_EQ(list_dir(screened.dir.path()),
            (std::vector<std::string>{"J.txt", "input.txt", "t.txt", "t.txt.grid"}));
}

// The same table is summarised three ways: with its grid spelled out, with the grid taken from the
// sidecar, and with a contradicting grid. The first run's output is the yardstick for the others.
TEST(GridSidecar, TheSummaryTakesTheGridAndRefusesAContradiction) {
  for (const char* program : {"VELQUORN_MPI", "VELQUORNA_MPI"}) {
    Folder f;
    f.estimate(program, {"-f", "0.6", "-s", "0.05"});
    // No -o was given, so the table has the default name, which differs between the two
    // estimators.
    const std::string table =
        std::string(program) == "VELQUORN_MPI" ? "loglik.txt" : "posterior.txt";
    std::vector<std::string> given = {"-q", table, "-l", "0", "-u", "1",
                                      "-h", "0",   "-v", "1", "-s", "0.05"};
    // Spelled out in full, the grid of a screened table includes the flag that says so; the run
    // with -q alone has to find that in the sidecar.
    if (table == "posterior.txt") given.push_back("--screened");
    const RunResult right = run_single("VELQUORN_summary", given, f.dir.path());
    ASSERT_EQ(right.status, 0) << right.err;
    const RunResult taken = run_single("VELQUORN_summary", {"-q", table}, f.dir.path());
    EXPECT_EQ(taken.status, 0) << taken.err;
    EXPECT_EQ(taken.out, right.out) << program;
    EXPECT_EQ(taken.err, right.err) << program;

    // A grid of the same shape, 21 x 21, but other (e, c): refused, and nothing written.
    const std::vector<std::string> other = {"-q",  table, "-u",    "0.5",   "-v",
                                            "0.5", "-s",  "0.025", "--csv", "c.csv"};
    // Since 1 / 0.05 and 0.5 / 0.025 are both 20 steps, a check of the table's shape could not
    // tell these grids apart. Only the recorded bounds reveal the contradiction, and -u is the
    // option named.
    const RunResult wrong = run_single("VELQUORN_summary", other, f.dir.path());
    EXPECT_EQ(wrong.status, 1);
    EXPECT_EQ(wrong.err, "VELQUORN_summary: error: " + table +
                             ".grid says -u 1, but -u 0.5 was "
                             "given: leave -u out to use the table's own\n");
    EXPECT_EQ(wrong.out, "");
    EXPECT_FALSE(file_exists(f.dir.file("c.csv")));

    // Without its sidecar the table is read as before: with whatever grid it is given.
    std::remove(f.dir.file(table + ".grid").c_str());
    const RunResult bare = run_single("VELQUORN_summary", given, f.dir.path());
    EXPECT_EQ(bare.out, right.out);
    // The very options refused above are accepted once the sidecar is gone, because 21 x 21 values
    // fit them.
    EXPECT_EQ(run_single("VELQUORN_summary", other, f.dir.path()).status, 0);
  }
}

// Three refusals follow one another in one folder, each step overwriting files of the one before,
// so their order matters.
TEST(GridSidecar, TheSummaryRefusesAScreenedFlagAndASidecarItCannotParse) {
  Folder f;
  f.estimate("VELQUORN_MPI", {"-f", "0.6", "-s", "0.1"});
  const RunResult flag = run_single("VELQUORN_summary", {"--screened"}, f.dir.path());
  EXPECT_EQ(flag.status, 1);
  EXPECT_EQ(flag.err,
            "VELQUORN_summary: error: loglik.txt.grid says screened = no (a table of "
            "VELQUORN_MPI), but --screened was given: leave --screened out to use the table's "
            "own\n");
  write_file(f.dir.file("loglik.txt.grid"), "program = VELQUORN_MPI\n-l = 0\n-u = 1\n-h : 0\n");
  const RunResult malformed = run_single("VELQUORN_summary", {"-s", "0.1"}, f.dir.path());
  EXPECT_EQ(malformed.status, 1);
  EXPECT_EQ(malformed.err,
            "VELQUORN_summary: error: loglik.txt.grid: line 4: '-h : 0' is not a \"key = value\" "
            "line\n");
  // A table replaced by one of another shape no longer matches the grid its sidecar records.
  write_file(f.dir.file("loglik.txt"), "0\t1\t\n1\t0\t\n");
  // The run supplies a well-formed sidecar for an 11 x 11 grid under another name, leaving the 2 x
  // 2 table just written untouched.
  f.estimate("VELQUORN_MPI", {"-f", "0.6", "-s", "0.1", "-o", "other.txt"});
  // On POSIX systems this replaces the malformed sidecar, whose parse error would otherwise be met
  // again instead of the mismatch in shape.
  std::rename(f.dir.file("other.txt.grid").c_str(), f.dir.file("loglik.txt.grid").c_str());
  const RunResult shape = run_single("VELQUORN_summary", {}, f.dir.path());
  EXPECT_EQ(shape.status, 1);
  EXPECT_EQ(shape.err,
            "VELQUORN_summary: error: loglik.txt: holds 2 rows of 2 values, but the grid options "
            "give 11 rows (e from -l 0 to -u 1) of 11 values (c from -h 0 to -v 1) with step -s "
            "0.1: that grid is the one loglik.txt.grid records, so the table is not the one it "
            "describes (was one of the two replaced or copied without the other?)\n");
}

TEST(GridSidecar, ThePlotTakesTheGridAndRefusesAContradiction) {
  Folder f;
  f.estimate("VELQUORN_MPI", {"-f", "0.6", "-s", "0.1"});
  // Neither bounds nor step are given, so the plot has to rely on what the sidecar records.
  const RunResult taken =
      run_single("VELQUORN_plot", {"marginals", "loglik.txt", "-o", "m.svg"}, f.dir.path());
  EXPECT_EQ(taken.status, 0) << taken.err;
  EXPECT_TRUE(file_exists(f.dir.file("m.svg")));
  // 0.5 / 0.05 gives the same 11 x 11 shape as 1 / 0.1, so again the shape alone would not betray
  // the wrong grid. Of the three options that disagree, the message names -u.
  const RunResult wrong =
      run_single("VELQUORN_plot",
                 {"posterior", "loglik.txt", "-s", "0.05", "-u", "0.5", "-v", "0.5", "-o", "p.svg"},
                 f.dir.path());
  EXPECT_EQ(wrong.status, 1);
  EXPECT_EQ(wrong.err,
            "VELQUORN_plot: error: loglik.txt.grid says -u 1, but -u 0.5 was given: leave -u out "
            "to use the table's own\n");
  EXPECT_FALSE(file_exists(f.dir.file("p.svg")));
}

// This program spells the grid as --e-min, --e-max, --c-min, --c-max and --step, where the
// estimator has -l, -u, -h, -v and -s. The sidecar's short keys must be matched to the long names.
TEST(GridSidecar, TheImputationTakesTheTablesOptionsAndRefusesAContradiction) {
  const std::vector<std::string> model = {"-f", "0.6", "-m", "300", "-d", "50", "-p", "0.3"};
  const std::vector<std::string> outputs = {"-o", "counts.txt", "-q", "patches.txt"};
  Folder f;
  f.estimate("VELQUORN_MPI", with(model, {"-s", "0.25", "-u", "0.5"}));
  const RunResult given =
      run_mpi(2, "VELQUORN_impute_MPI",
              with(with(model, outputs), {"--posterior", "loglik.txt", "--e-min", "0", "--e-max",
                                          "0.5", "--c-min", "0", "--c-max", "1", "--step", "0.25"}),
              f.dir.path());
  ASSERT_EQ(given.status, 0) << given.err;
  // Both texts are read before the next run, which writes to the same two files.
  const std::string counts = read_file(f.dir.file("counts.txt"));
  const std::string patches = read_file(f.dir.file("patches.txt"));
  const RunResult taken =
      run_mpi(2, "VELQUORN_impute_MPI", with(outputs, {"--posterior", "loglik.txt"}), f.dir.path());
  ASSERT_EQ(taken.status, 0) << taken.err;
  EXPECT_EQ(read_file(f.dir.file("counts.txt")), counts);
  EXPECT_EQ(read_file(f.dir.file("patches.txt")), patches);
  // The program reports on standard error which options it took, under its own names for them. The
  // prior reads 0.3 and the detection 0.6, not their 17-digit forms.
  EXPECT_NE(taken.err.find("VELQUORN_impute_MPI: from loglik.txt.grid: --e-min 0 --e-max 0.5 "
                           "--c-min 0 --c-max 1 --step 0.25 -f 0.6 -m 300 -d 50 -p 0.3\n"),
            std::string::npos)
      << taken.err;
  // When every option is given on the command line, nothing is taken and the note must be missing.
  EXPECT_EQ(given.err.find("from loglik.txt.grid"), std::string::npos) << "nothing taken";

  // The listing is made after the successful runs, so it already holds their outputs; the refused
  // run must add neither x.txt nor a temporary file to it.
  const auto before = list_dir(f.dir.path());
  const RunResult wrong =
      run_mpi(2, "VELQUORN_impute_MPI", {"-f", "0.5", "--posterior", "loglik.txt", "-o", "x.txt"},
              f.dir.path());
  EXPECT_EQ(wrong.status, 1);
  EXPECT_NE(wrong.err.find("VELQUORN_impute_MPI: error: loglik.txt.grid says -f 0.6, but -f 0.5 "
                           "was given: leave -f out to use the table's own\n"),
            std::string::npos)
      << wrong.err;
  EXPECT_EQ(list_dir(f.dir.path()), before);

  // A table of the screened estimator has another first-year prior and other states.
  f.estimate("VELQUORNA_MPI", with(model, {"-s", "0.25", "-o", "screened.txt"}));
  // No option here contradicts the sidecar: the recorded "screened = yes" is itself the ground for
  // refusal, and the message names the estimator whose tables are accepted.
  const RunResult screened = run_single(
      "VELQUORN_impute_MPI", {"--posterior", "screened.txt", "-o", "x.txt"}, f.dir.path());
  EXPECT_EQ(screened.status, 1);
  EXPECT_NE(screened.err.find("error: screened.txt.grid says screened = yes (a table of "
                              "VELQUORNA_MPI): --posterior takes a table of VELQUORN_MPI, whose "
                              "states and first-year prior are this program's\n"),
            std::string::npos)
      << screened.err;
}

}  // namespace
}  // namespace velquorn::testing

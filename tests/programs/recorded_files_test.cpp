// The files that a table's sidecar and the fit's draws file name: declared with the run's own
// inputs, found from the recording file's folder and matched to their recorded bytes, and the data
// a table or draws go with matched to their shape. Each case is run in a folder of its own, made
// as a careless user would leave it; a refusal leaves the folder as it was.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <map>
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

// The source tree, given by a macro at build time. The fixture takes input.txt and J.txt from its
// examples folder.
const std::string kSource = VELQUORN_SOURCE_DIR;

// The example's eight patches at the points of a line at spacing 100, as a coordinates file.
const char kPoints[] = "0 0\n100 0\n200 0\n300 0\n400 0\n500 0\n600 0\n700 0\n";
// The same number of patches, ten times as far apart: another landscape.
const char kFarPoints[] = "0 0\n1000 0\n2000 0\n3000 0\n4000 0\n5000 0\n6000 0\n7000 0\n";

// The first `count` lines of `text`.
std::string first_lines(const std::string& text, int count) {
  // `at` is the start of the next line, one past the newline just found, so the last kept line
  // keeps its newline. The text must hold at least `count` newlines: a failed find gives npos, and
  // npos + 1 wraps to 0, which would start again from the top.
  std::size_t at = 0;
  for (int k = 0; k < count; ++k) at = text.find('\n', at) + 1;
  return text.substr(0, at);
}

// All the files of a folder and its subfolders' files, by name.
std::map<std::string, std::string> contents(const std::string& folder) {
  std::map<std::string, std::string> files;
  for (const std::string& name : list_dir(folder)) {
    const std::string path = folder + "/" + name;
    // The folder named fit is the one that is entered, and its files get the key fit/ plus their
    // name. An entry of any other name is read as a file, so a case should not make other folders
    // before its contents are compared.
    if (name == "fit") {
      for (const auto& [inner, text] : contents(path)) files["fit/" + inner] = text;
      continue;
    }
    files[name] = read_file(path);
  }
  return files;
}

// The results of a fit and a grid run on the example data at the points of coords.txt, made
// once in fit/ and copied into every case's folder.
class Fixture {
 public:
  // Fills fit/ with the inputs, runs the fit, the grid and the imputation there, and then takes
  // the whole folder into memory. Every run must come before the snapshot, since cases are built
  // from the snapshot and not from this folder.
  Fixture() {
    const std::string fit = dir_.file("fit");
    make_folder(fit);
    write_file(fit + "/input.txt", read_file(kSource + "/examples/input.txt"));
    write_file(fit + "/J.txt", read_file(kSource + "/examples/J.txt"));
    write_file(fit + "/coords.txt", kPoints);
    // Shared by the three runs, so that the draws, the table and the imputed patches all come from
    // one landscape. The name coords.txt is relative to fit/, where the programs run, and the
    // tests later look for it from other folders.
    const std::vector<std::string> model = {"-f", "0.6", "--coordinates", "coords.txt"};
    std::vector<std::string> fitArgs = model;
    fitArgs.insert(fitArgs.end(), {"--chains", "2", "--warmup", "20", "--samples", "10", "--seed",
                                   "3", "--check-draws", "0"});
    ok(run_mpi(2, "VELQUORN_fit", fitArgs, fit));
    std::vector<std::string> gridArgs = model;
    gridArgs.insert(gridArgs.end(), {"-s", "0.1"});
    ok(run_mpi(2, "VELQUORN_MPI", gridArgs, fit));
    std::vector<std::string> imputeArgs = model;
    // The patches.txt written here is the file that the forecasts below read with -i.
    imputeArgs.insert(imputeArgs.end(), {"-e", "0.2", "-c", "0.1", "-q", "patches.txt"});
    ok(run_single("VELQUORN_impute_MPI", imputeArgs, fit));
    files_ = contents(dir_.path());
  }

  // A fresh copy in `dir`.
  void copy_into(const ScratchDir& dir) const {
    // The folder comes first, because the names in files_ begin with fit/ and need it to be there.
    make_folder(dir.file("fit"));
    for (const auto& [name, text] : files_) write_file(dir.file(name), text);
  }

  // With -p a folder that already exists is no failure. The function returns void because the
  // ASSERT macros of GoogleTest need that, which is also why the constructor calls helpers and
  // does not assert by itself.
  static void make_folder(const std::string& path) {
    ASSERT_EQ(std::system(("mkdir -p '" + path + "'").c_str()), 0);
  }

 private:
  // Checks a run's exit status and shows its error output on failure. A failed ASSERT leaves this
  // helper alone, so the constructor still goes on to its next step.
  static void ok(const RunResult& run) { ASSERT_EQ(run.status, 0) << run.err; }

  ScratchDir dir_;
  // File text by path relative to the scratch folder, such as fit/loglik.txt. Copies are written
  // from here, so whatever a case does to its own folder cannot reach another case.
  std::map<std::string, std::string> files_;
};

// Built on the first call and shared by all tests in the process, so the three slow runs are made
// once. It is handed out as const because the tests depend on the same starting files.
const Fixture& fixture() {
  static const Fixture made;
  return made;
}

// The seed is fixed so that two forecasts from the same draws and patches can be compared byte for
// byte.
const std::vector<std::string> kForecast = {"-n", "30", "-a", "4", "--seed", "9"};

// Takes `args` by value, so constants such as kForecast stay unchanged and calls can be nested to
// join several lists.
std::vector<std::string> with(std::vector<std::string> args, const std::vector<std::string>& more) {
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

// One row of the refusal table, filled by position, so the order of the fields matters to each
// entry in refusals().
struct Case {
  const char* name;
  std::function<void(const ScratchDir&)> prepare;  // what the user did to the folder
  const char* program;
  std::vector<std::string> args;
  const char* folder;  // where it runs: "fit" or "" for the folder above
  const char* error;   // a part of the one error message; null for a run that succeeds
};

// For cases where the mistake lies in the arguments and the folder is left as the fixture made it.
void no_change(const ScratchDir&) {}

std::string draws_of(const ScratchDir& dir) { return read_file(dir.file("fit/fit_draws.csv")); }

// The draws file without its last `count` lines.
std::string cut(const std::string& text, int count) {
  // Each step moves `end` back to the newline before it. The first step lands on the newline that
  // ends the file, so count + 1 steps are needed: with count 3, the fourth newline from the end
  // closes the last kept line. The text must end with a newline and hold more than `count` of
  // them.
  std::size_t end = text.size();
  for (int k = 0; k <= count; ++k) end = text.rfind('\n', end - 1);
  return text.substr(0, end + 1);
}

// Each `prepare` runs on a fresh copy, after the fixture's files are written and before the
// program starts. The expected texts are excerpts, and those that reach a checksum stop just
// before its digits. The sizes follow from the point lists: kPoints has 4 + 7 * 6 = 46 bytes,
// kFarPoints 4 + 7 * 7 = 53.
std::vector<Case> refusals() {
  // The name is relative to fit/, so this list suits cases that run there. A case run from the
  // folder above has to write fit/fit_draws.csv.
  const std::vector<std::string> byDraws = {"--posterior-draws", "fit_draws.csv"};
  return {
      {"an output over the coordinates the draws name (forecast)", no_change, "VELQUORN_future_MPI",
       with(with(kForecast, byDraws), {"-i", "patches.txt", "-o", "coords.txt"}), "fit",
       "is the input file (--coordinates"},
      {"an output over the coordinates the draws name (imputation)", no_change,
       "VELQUORN_impute_MPI", with(byDraws, {"-q", "coords.txt"}), "fit",
       "is the input file (--coordinates"},
      {"an output over the coordinates the sidecar names",
       no_change,
       "VELQUORN_impute_MPI",
       {"--posterior", "loglik.txt", "-q", "coords.txt"},
       "fit",
       "is the input file (--coordinates"},
      {"coordinates changed since the fit",
       [](const ScratchDir& dir) { write_file(dir.file("fit/coords.txt"), kFarPoints); },
       "VELQUORN_future_MPI", with(with(kForecast, byDraws), {"-i", "patches.txt"}), "fit",
       "fit_draws.csv places its patches at the points of coords.txt (46 bytes, checksum "},
      {"coordinates changed since the grid run",
       [](const ScratchDir& dir) { write_file(dir.file("fit/coords.txt"), kFarPoints); },
       "VELQUORN_impute_MPI",
       {"--posterior", "loglik.txt"},
       "fit",
       "loglik.txt.grid places its patches at the points of coords.txt"},
      {"another file by --coordinates",
       [](const ScratchDir& dir) { write_file(dir.file("coords.txt"), kFarPoints); },
       "VELQUORN_future_MPI",
       with(with(kForecast, {"--posterior-draws", "fit/fit_draws.csv"}),
            {"-i", "fit/patches.txt", "--coordinates", "coords.txt"}),
       "", "--coordinates coords.txt holds other bytes (53 bytes, checksum "},
      {"a six-year observation file beside a ten-year table",
       [](const ScratchDir& dir) {
         // A line of input.txt is one year of 8 patches, so six lines keep the patches right and
         // make the years alone differ from the table's ten.
         write_file(dir.file("fit/six.txt"), first_lines(read_file(dir.file("fit/input.txt")), 6));
       },
       "VELQUORN_summary",
       {"-q", "loglik.txt", "-i", "six.txt"},
       "fit",
       "loglik.txt.grid was computed from data of 8 patches and 10 years (input.txt), but six.txt "
       "holds 8 patches and 6 years: give the data it was computed from"},
      {"nine-year data beside the imputation's table",
       [](const ScratchDir& dir) {
         // Both files are cut to nine years so that they agree with each other, and the mismatch
         // with the table is what gets reported.
         write_file(dir.file("fit/nine.txt"), first_lines(read_file(dir.file("fit/input.txt")), 9));
         write_file(dir.file("fit/nineJ.txt"), first_lines(read_file(dir.file("fit/J.txt")), 9));
       },
       "VELQUORN_impute_MPI",
       {"--posterior", "loglik.txt", "-i", "nine.txt", "-J", "nineJ.txt"},
       "fit",
       "but nine.txt holds 8 patches and 9 years"},
      {"four-patch data for draws of eight (imputation)",
       [](const ScratchDir& dir) {
         // Two lines of four values: 4 patches and 2 years, with a second file of the same shape
         // to go with it.
         write_file(dir.file("fit/four.txt"), "0\t1\t0\t1\n1\t1\t0\t0\n");
         write_file(dir.file("fit/fourJ.txt"), "2\t2\t2\t2\n2\t2\t2\t2\n");
       },
       "VELQUORN_impute_MPI", with(byDraws, {"-i", "four.txt", "-J", "fourJ.txt"}), "fit",
       "fit_draws.csv was computed from data of 8 patches and 10 years (input.txt), but four.txt "
       "holds 4 patches and 2 years"},
      {"four-patch data for draws of eight (forecast)",
       [](const ScratchDir& dir) { write_file(dir.file("fit/four.txt"), "0.5\t1\t0\t1\n"); },
       "VELQUORN_future_MPI", with(with(kForecast, byDraws), {"-i", "four.txt"}), "fit",
       "fit_draws.csv was computed from data of 8 patches (input.txt), but four.txt holds 4 "
       "patches"},
      {"draws cut short (forecast)",
       [](const ScratchDir& dir) {
         write_file(dir.file("fit/fit_draws.csv"), cut(draws_of(dir), 3));
       },
       "VELQUORN_future_MPI", with(with(kForecast, byDraws), {"-i", "patches.txt"}), "fit",
       "fit_draws.csv: line 34: chain 2 ends after 7 draws, but chain 1 has 10"},
      {"draws cut short (imputation)",
       [](const ScratchDir& dir) {
         // The same cut read by another program: forecast, imputation and trace plot must all give
         // the same message.
         write_file(dir.file("fit/fit_draws.csv"), cut(draws_of(dir), 3));
       },
       "VELQUORN_impute_MPI", byDraws, "fit",
       "fit_draws.csv: line 34: chain 2 ends after 7 draws, but chain 1 has 10"},
      {"draws cut short (trace plot)",
       [](const ScratchDir& dir) {
         write_file(dir.file("fit/fit_draws.csv"), cut(draws_of(dir), 3));
       },
       "VELQUORN_plot",
       {"trace", "fit_draws.csv", "-o", "trace.svg"},
       "fit",
       "fit_draws.csv: line 34: chain 2 ends after 7 draws, but chain 1 has 10"},
      {"a draw cut in the middle of its last line",
       [](const ScratchDir& dir) {
         const std::string text = draws_of(dir);
         // Takes off the final newline and the three characters before it. The line count stays at
         // 37, so the missing newline is what shows that the file was cut.
         write_file(dir.file("fit/fit_draws.csv"), text.substr(0, text.size() - 4));
       },
       "VELQUORN_plot",
       {"trace", "fit_draws.csv", "-o", "trace.svg"},
       "fit",
       "fit_draws.csv: line 37: does not end with a newline: the file was cut short"},
      {"a draw given twice",
       [](const ScratchDir& dir) {
         const std::string text = draws_of(dir);
         // Searching with the leading newline ties the match to the start of a line, where the
         // chain and draw numbers stand; the + 1 then steps over that newline.
         const std::size_t chain2 = text.find("\n2,1,") + 1;
         const std::size_t firstDraw = text.find("\n1,1,") + 1;
         const std::string line =
             text.substr(firstDraw, text.find('\n', firstDraw) - firstDraw + 1);
         write_file(dir.file("fit/fit_draws.csv"),
                    text.substr(0, chain2) + line + text.substr(chain2));
       },
       "VELQUORN_future_MPI", with(with(kForecast, byDraws), {"-i", "patches.txt"}), "fit",
       "fit_draws.csv: line 28: chain 1, draw 1 is given twice (first on line 18)"},
      {"a draws file of a newer format",
       [](const ScratchDir& dir) {
         std::string text = draws_of(dir);
         // Replaces the whole first line up to its newline, so the later lines keep their numbers
         // and the format is the one thing that differs.
         text.replace(0, text.find('\n'), "# format = 3");
         write_file(dir.file("fit/fit_draws.csv"), text);
       },
       "VELQUORN_impute_MPI", byDraws, "fit",
       "fit_draws.csv: line 1: is of format 3, newer than the 2 that this version reads"},
      {"a sidecar of a newer format",
       [](const ScratchDir& dir) {
         std::string text = read_file(dir.file("fit/loglik.txt.grid"));
         // The old and new texts are both 10 characters long, so nothing else in the sidecar
         // moves. The old text must be present, as replace throws when given npos.
         text.replace(text.find("format = 2"), 10, "format = 3");
         write_file(dir.file("fit/loglik.txt.grid"), text);
       },
       "VELQUORN_summary",
       {"-q", "loglik.txt"},
       "fit",
       "loglik.txt.grid: line 4: is of format 3, newer than the 2 that this version reads"},
  };
}

TEST(RecordedFiles, RefusalsLeaveTheFolderAsItWas) {
  for (const Case& c : refusals()) {
    // All cases share one test, so the trace puts the case's name on each failure.
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    fixture().copy_into(dir);
    c.prepare(dir);
    // Taken after `prepare`, so the user's own changes belong to the state that has to survive the
    // run.
    const auto before = contents(dir.path());
    // An empty string starts with its terminating zero, which tests false and selects the scratch
    // folder itself.
    const std::string where = *c.folder ? dir.file(c.folder) : dir.path();
    const RunResult run = run_single(c.program, c.args, where);
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_NE(run.err.find(c.error), std::string::npos) << run.err;
    // Counts the lines that carry an error mark, each adding 0 or 1, so a refusal that is reported
    // twice fails even when its text is right.
    std::size_t errors = 0;
    for (const std::string& line : testing::lines_of(run.err))
      errors += line.find(": error: ") != std::string::npos;
    EXPECT_EQ(errors, 1u) << "one message\n" << run.err;
    // Compares names and bytes, so a new output file, a changed input and a deleted file would all
    // show up here.
    EXPECT_EQ(contents(dir.path()), before);
  }
}

// The tally of a forecast from the fit's draws, run in `folder` of `dir` with `args`.
std::string forecast_tally(const ScratchDir& dir, const std::string& folder,
                           const std::vector<std::string>& args, std::string* err = nullptr) {
  // The output name tally.txt is relative to this folder, so each forecast run in the same folder
  // replaces the tally before it. The text is returned, which lets callers keep earlier results.
  const std::string where = folder.empty() ? dir.path() : dir.file(folder);
  const RunResult run =
      run_mpi(2, "VELQUORN_future_MPI", with(with(kForecast, args), {"-o", "tally.txt"}), where);
  // EXPECT is used because ASSERT cannot stand in a function that returns a value. After a failed
  // run the function still goes on to read the tally.
  EXPECT_EQ(run.status, 0) << run.err;
  if (err != nullptr) *err = run.err;
  return read_file(where + "/tally.txt");
}

TEST(RecordedFiles, TheRecordedCoordinatesAreFoundFromTheDrawsFilesFolder) {
  ScratchDir dir;
  fixture().copy_into(dir);
  // The folder above holds a coordinates file of its own, of another landscape.
  write_file(dir.file("coords.txt"), kFarPoints);
  // The same bytes as fit/coords.txt under another name and in another folder, to show that a
  // match rests on the contents.
  write_file(dir.file("copy.txt"), kPoints);
  std::string err;
  // The reference tally, made where the draws file and its coordinates lie side by side. Every
  // later call must reproduce it exactly.
  const std::string inside =
      forecast_tally(dir, "fit", {"--posterior-draws", "fit_draws.csv", "-i", "patches.txt"}, &err);
  EXPECT_NE(err.find("the patches as in the fit: --coordinates coords.txt\n"), std::string::npos)
      << err;
  // The working folder now has a coords.txt of far points. Looking up the recorded name there
  // would find the wrong landscape, so an equal tally and the path fit/coords.txt in the message
  // show that the draws file's folder was used.
  const std::vector<std::string> fromAbove = {"--posterior-draws", "fit/fit_draws.csv", "-i",
                                              "fit/patches.txt"};
  EXPECT_EQ(forecast_tally(dir, "", fromAbove, &err), inside);
  EXPECT_NE(err.find("the patches as in the fit: --coordinates fit/coords.txt\n"),
            std::string::npos)
      << err;
  // The same file by another name, and a copy of it, are the fit's own.
  EXPECT_EQ(forecast_tally(dir, "", with(fromAbove, {"--coordinates", dir.file("fit/coords.txt")})),
            inside);
  // The same file by a roundabout path, which must not count as a different one.
  EXPECT_EQ(forecast_tally(dir, "", with(fromAbove, {"--coordinates", "./fit/../fit/coords.txt"})),
            inside);
  EXPECT_EQ(forecast_tally(dir, "", with(fromAbove, {"--coordinates", "copy.txt"})), inside);
  // The draws file and its coordinates moved together to another folder.
  ASSERT_EQ(std::rename(dir.file("fit").c_str(), dir.file("moved").c_str()), 0);
  // No --coordinates is given and fit/ is gone, so the recorded name has to lead to
  // moved/coords.txt; the coords.txt in the working folder is still the far one.
  EXPECT_EQ(forecast_tally(dir, "",
                           {"--posterior-draws", "moved/fit_draws.csv", "-i", "moved/patches.txt"}),
            inside);
}

TEST(RecordedFiles, TheSidecarsCoordinatesAreFoundFromItsFolder) {
  ScratchDir dir;
  fixture().copy_into(dir);
  // A decoy in the folder above: the second run starts there and must not pick it up in place of
  // fit/coords.txt.
  write_file(dir.file("coords.txt"), kFarPoints);
  const RunResult inside = run_single(
      "VELQUORN_impute_MPI", {"--posterior", "loglik.txt", "-q", "a.txt"}, dir.file("fit"));
  ASSERT_EQ(inside.status, 0) << inside.err;
  // From above, the data files have to be named, since input.txt and J.txt lie in fit/. The
  // coordinates are left out on purpose, so that they come from the sidecar.
  const RunResult above = run_single(
      "VELQUORN_impute_MPI",
      {"--posterior", "fit/loglik.txt", "-i", "fit/input.txt", "-J", "fit/J.txt", "-q", "a.txt"},
      dir.path());
  ASSERT_EQ(above.status, 0) << above.err;
  EXPECT_NE(above.err.find("--coordinates fit/coords.txt"), std::string::npos) << above.err;
  // Each run wrote a.txt in its own working folder, so these are two separate results, and equal
  // bytes mean that both used the same landscape.
  EXPECT_EQ(read_file(dir.file("a.txt")), read_file(dir.file("fit/a.txt")));
}

// Data of the recorded shape but other bytes are read with one warning that names both files.
TEST(RecordedFiles, OtherDataOfTheSameShapeAreReadWithOneWarning) {
  ScratchDir dir;
  fixture().copy_into(dir);
  std::string other = read_file(dir.file("fit/input.txt"));
  // Swaps the first character between 0 and 1, so the file keeps its 160 bytes and its shape of 8
  // patches by 10 years while its checksum changes.
  other[0] = other[0] == '0' ? '1' : '0';
  write_file(dir.file("fit/other.txt"), other);
  const RunResult summary =
      run_single("VELQUORN_summary", {"-q", "loglik.txt", "-i", "other.txt"}, dir.file("fit"));
  ASSERT_EQ(summary.status, 0) << summary.err;
  const std::string warning =
      "VELQUORN_summary: warning: loglik.txt.grid was computed from other data files than those "
      "given: -i other.txt (160 bytes, checksum ";
  EXPECT_NE(summary.err.find(warning), std::string::npos) << summary.err;
  // This size and checksum belong to examples/input.txt, so any edit to that example has to be
  // followed here.
  EXPECT_NE(summary.err.find(") is not its input.txt (160 bytes, checksum b81711f6a044fd1a)"),
            std::string::npos)
      << summary.err;
  // The counterpart without -i: with the recorded data the warning must stay away.
  const RunResult same = run_single("VELQUORN_summary", {"-q", "loglik.txt"}, dir.file("fit"));
  ASSERT_EQ(same.status, 0) << same.err;
  EXPECT_EQ(same.err.find("warning: loglik.txt.grid"), std::string::npos) << same.err;

  // Run on two processes, so that a warning printed by each of them would be counted twice.
  const RunResult imputed =
      run_mpi(2, "VELQUORN_impute_MPI", {"--posterior-draws", "fit_draws.csv", "-i", "other.txt"},
              dir.file("fit"));
  ASSERT_EQ(imputed.status, 0) << imputed.err;
  std::size_t count = 0;
  // The first search wants the full wording, the later ones any further warning about
  // fit_draws.csv, so a second warning in other words also breaks the count of one.
  for (std::size_t at = imputed.err.find("warning: fit_draws.csv was computed from other data");
       at != std::string::npos; at = imputed.err.find("warning: fit_draws.csv", at + 1))
    ++count;
  EXPECT_EQ(count, 1u) << imputed.err;
}

// Files of the first format, which record neither their data nor any checksum, are read as
// before, with one warning that says what cannot be checked.
TEST(RecordedFiles, FilesOfTheFirstFormatAreReadWithOneWarning) {
  ScratchDir dir;
  fixture().copy_into(dir);
  const std::string fit = dir.file("fit");
  const std::string draws = read_file(fit + "/fit_draws.csv");
  // Puts two header lines in place of everything above the column names and keeps the draws as
  // they are. It goes to a new name, as --posterior-draws can point to any file.
  write_file(fit + "/old_draws.csv", "# landscape: --coordinates coords.txt\n# free: e c f\n" +
                                         draws.substr(draws.find("chain,draw")));
  std::string sidecar;
  // A find result of 0 means that the line starts with the word, so lines starting with format,
  // patches, years or --coordinates bytes are dropped, as is any line with checksum in it. All
  // others stay in their order.
  for (const std::string& line : testing::lines_of(read_file(fit + "/loglik.txt.grid")))
    if (line.find("format") != 0 && line.find("patches") != 0 && line.find("years") != 0 &&
        line.find("checksum") == std::string::npos && line.find("--coordinates bytes") != 0)
      sidecar += line + "\n";
  // Written over the sidecar in place, because it is found by the table's name with .grid added.
  write_file(fit + "/loglik.txt.grid", sidecar);
  const std::string unchecked =
      "written by an earlier version, it records neither the shape of its data nor the bytes of "
      "its files, so these cannot be checked";

  const RunResult forecast =
      run_mpi(2, "VELQUORN_future_MPI",
              with(kForecast, {"--posterior-draws", "old_draws.csv", "-i", "patches.txt"}), fit);
  ASSERT_EQ(forecast.status, 0) << forecast.err;
  EXPECT_NE(forecast.err.find("VELQUORN_future_MPI: warning: old_draws.csv: " + unchecked),
            std::string::npos)
      << forecast.err;
  // The first and last places where the text occurs are the same, so it stands there once,
  // although two processes ran. The check before this one rules out that both searches found
  // nothing.
  EXPECT_EQ(forecast.err.find(unchecked), forecast.err.rfind(unchecked)) << "once";
  const RunResult summary = run_single("VELQUORN_summary", {"-q", "loglik.txt"}, fit);
  ASSERT_EQ(summary.status, 0) << summary.err;
  EXPECT_NE(summary.err.find("VELQUORN_summary: warning: loglik.txt.grid: " + unchecked),
            std::string::npos)
      << summary.err;
  const RunResult imputed =
      run_single("VELQUORN_impute_MPI", {"--posterior", "loglik.txt", "-q", "a.txt"}, fit);
  ASSERT_EQ(imputed.status, 0) << imputed.err;
  EXPECT_NE(imputed.err.find(unchecked), std::string::npos) << imputed.err;
}

}  // namespace
}  // namespace velquorn

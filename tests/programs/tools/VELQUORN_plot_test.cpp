// End-to-end runs of VELQUORN_plot: every kind as PNG and SVG from tables and draws files in the
// layouts the programs write, and the refusal of tables and options it cannot use.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "plot_options.hpp"
#include "plot_run.hpp"
#include "run_frame.hpp"
#include "test_support.hpp"

namespace velquorn::testing {
namespace {

// One name for three uses: the program that run_single starts, the name in front of the arguments
// given to CommandLine, and the program field of RunContext.
const char* kProgram = "VELQUORN_plot";

// Small tables as the programs write them.
// VELQUORN_MPI, -s 0.5: 3 x 3 values with a tab after each (the offset does not matter).
const char* const kLoglik =
    "-inf\t-inf\t-inf\t\n"
    "-inf\t330.5\t328.25\t\n"
    "-inf\t331.75\t329.0\t\n";
// VELQUORN_impute_MPI -q: three years of three patches; the last year no state explains.
const char* const kPatches =
    "0.10000\t0.95000\t1.00000\n"
    "0.50000\t0.20000\t0.00000\n"
    "nan\tnan\tnan\n";
// VELQUORN_future_MPI -o, -n 10: counts with a tab after each and no newline.
const char* const kTally = "0\t3\t7\t10\t";
// VELQUORN_loss_MPI -o, -s 3 -v 2.
const char* const kLoss =
    "0.00012000000000000000\t0.00010000000000000000\t\n"
    "0.00030000000000000000\t0.00020000000000000000\t\n"
    "0.00000000000000000000\t0.00005000000000000000\t\n";
// VELQUORN_dieoff_MPI -o, -s 4: one line, no newline.
const char* const kDieoff =
    "0.01000000000000000000\t0.03000000000000000000\t0.02000000000000000000\t0."
    "00100000000000000000\t";

// VELQUORN_fit --method mcmc, --draws: two chains of five draws, m fixed.
const char* const kDraws =
    "# landscape: -d 100\n"
    "chain,draw,e,c,f,m,p,loglik\n"
    "1,1,0.31,0.12,0.61,400,0.5,-120.5\n"
    "1,2,0.33,0.15,0.58,400,0.52,-119.25\n"
    "1,3,0.29,0.11,0.64,400,0.47,-121\n"
    "1,4,0.35,0.18,0.55,400,0.55,-118.75\n"
    "1,5,0.3,0.13,0.6,400,0.5,-120\n"
    "2,1,0.4,0.2,0.5,400,0.45,-125.5\n"
    "2,2,0.38,0.19,0.52,400,0.48,-124\n"
    "2,3,0.36,0.17,0.57,400,0.51,-122.5\n"
    "2,4,0.34,0.16,0.59,400,0.49,-121.5\n"
    "2,5,0.32,0.14,0.62,400,0.53,-120.25\n";

// One plot kind with all that a run of it needs. The name is both the command's first word and
// part of the closing message. The file is what the table is saved as before the run, and the
// options follow the output name on the command line.
struct Kind {
  const char* name;
  const char* file;
  const char* table;
  std::vector<std::string> options;
  std::vector<std::string> labels;  // texts the SVG must carry
};

// The list is built once, on the first call, and shared by the tests. Its order matters: two tests
// pick a kind by position, [2] for occupancy and [3] for smoothed, so a new kind belongs at the
// end.
const std::vector<Kind>& kinds() {
  // The labels follow from the tables. With step 0.5 the largest log-likelihood, 331.75, is in the
  // third row and second column, hence e = 1, c = 0.5. The largest loss value, 0.0003, is in the
  // second row and first column: s = 3.16, the middle strength, and L = 200, the smallest
  // distance, hence the note on the border. The largest die-off value, 0.03, is the second of
  // four, r = 1.
  static const std::vector<Kind> all = {
      {"posterior",
       "loglik.txt",
       kLoglik,
       {"-s", "0.5", "--true", "0.5,0.25"},
       {"extinction probability e (per patch and year)", "colonisation parameter c",
        "posterior density", "95 % highest-posterior region", "maximum: e = 1, c = 0.5",
        "true value: e = 0.5, c = 0.25",
        "Posterior of (e, c), flat prior over the grid (zoomed to 99.9 % of the mass)"}},
      {"marginals",
       "loglik.txt",
       kLoglik,
       {"-s", "0.5", "--true", "0.5,0.25", "--whole-window"},
       {"extinction probability e (per patch and year)", "colonisation parameter c",
        "posterior density", "true value 0.5", "true value 0.25",
        "Marginal posteriors, flat prior over the grid"}},
      {"occupancy",
       "patches.txt",
       kPatches,
       {"-i", "input.txt", "-J", "J.txt"},
       {"year", "patch", "probability that the patch is occupied",
        "no state explains the surveys (nan)", "detected", "surveyed, not detected",
        "not surveyed"}},
      {"smoothed",
       "patches_smoothed.txt",
       kPatches,
       {"--sites", "sites.txt"},
       {"year", "site", "North pond", "x_2^3",
        "Occupancy by patch and year, given all the surveys"}},
      {"risk",
       "pext_future.txt",
       kTally,
       {"-n", "10"},
       {"years after the last survey", "extinction risk (no patch occupied)",
        "Extinction risk by year, 10 replicates"}},
      {"loss",
       "lh_loss.txt",
       kLoss,
       {"-s", "3", "-v", "2"},
       {"source strength s (log scale)", "source distance L from the first patch (distance unit)",
        "likelihood relative to the largest", "largest (dot) at s = 3.16, L = 200",
        "largest on the grid's border (smallest L): widen the grid"}},
      {"dieoff",
       "lh_dieoff.txt",
       kDieoff,
       {"-s", "4"},
       {"die-off factor r (log scale)", "likelihood relative to the largest", "largest: r = 1",
        "r = 1: no die-off"}},
      {"trace",
       "draws.csv",
       kDraws,
       {},
       {"Traces of 2 chains over their draws", "m = 400 fixed", "extinction e", "colonisation c",
        "detection f", "first-year occupancy p", "log-likelihood", "draw", "chain 1", "chain 2"}},
      {"pairs",
       "draws.csv",
       kDraws,
       {},
       {"Posterior draws: marginal densities and pairs",
        "10 draws, 10 in each scatter; m = 400 fixed", "extinction e", "colonisation c",
        "detection f", "first-year occupancy p", "e", "p"}},
  };
  return all;
}

// The surveys behind kPatches, for the occupancy kinds' -i, -J and --sites.
const char* const kObservations = "0\t2\t1\n1\t0\t0\n0\t0\t0\n";
// A line is a year and a column a patch, as in kObservations. A 0 here means not surveyed, while a
// 0 there with a count above 0 here means surveyed without a detection, so the two tables together
// give each of the three markers three cells. Blanks separate the numbers here and tabs there, so
// both separators are read.
const char* const kSurveys = "0 2 3\n2 3 0\n1 0 2\n";
// Names with blanks and enhanced-text markup, drawn as they are; a CRLF file.
const char* const kSites = "North pond\r\nx_2^3\r\nwood\r\n";

// Sets up the folder and runs one kind. The observation, survey and sites files are written for
// every kind, also for those that do not use them, so folder listings must count them. The result
// is returned unchecked: callers look at the status before they read the picture.
RunResult plot(const Kind& kind, const ScratchDir& dir, const std::string& output) {
  write_file(dir.file(kind.file), kind.table);
  write_file(dir.file("input.txt"), kObservations);
  write_file(dir.file("J.txt"), kSurveys);
  write_file(dir.file("sites.txt"), kSites);
  std::vector<std::string> args{kind.name, kind.file, "-o", output};
  args.insert(args.end(), kind.options.begin(), kind.options.end());
  return run_single(kProgram, args, dir.path());
}

// The SVG the plot draws of `table`, written as t.txt, with `args` and "-o p.svg"; the run must
// succeed (empty text when it does not).
std::string svg_of_table(const std::vector<std::string>& args, const std::string& table) {
  ScratchDir dir;
  write_file(dir.file("t.txt"), table);
  std::vector<std::string> all = args;
  // The caller's arguments must already name t.txt as the table; just the output is added here,
  // behind any options.
  all.insert(all.end(), {"-o", "p.svg"});
  const RunResult run = run_single(kProgram, all, dir.path());
  EXPECT_EQ(run.status, 0) << table << ": " << run.err;
  // A failed run has already failed the test through the EXPECT above. That matters for callers
  // that look for a text's absence, since an empty string would satisfy them.
  return run.status == 0 ? read_file(dir.file("p.svg")) : std::string();
}

// The picture is checked from outside, by its first and last bytes and its size, and not decoded.
// The message and the folder are compared exactly, so a script or a scratch file left beside the
// picture fails the test.
TEST(PlotProgram, EveryKindDrawsAPng) {
  // The eight bytes that open every PNG file, which is why the first 8 characters are compared
  // below.
  const std::string signature = "\x89PNG\r\n\x1a\n";
  for (const Kind& kind : kinds()) {
    ScratchDir dir;
    const RunResult run = plot(kind, dir, "picture.png");
    ASSERT_EQ(run.status, 0) << kind.name << ": " << run.err;
    EXPECT_EQ(run.out, std::string("Wrote the ") + kind.name + " plot of " + kind.file +
                           " to picture.png\n");
    const std::string png = read_file(dir.file("picture.png"));
    // Besides ruling out a stub of a file, this protects the check of the last 12 bytes: with
    // fewer than 12, the subtraction there would wrap round and substr would throw.
    ASSERT_GT(png.size(), 1000u) << kind.name;
    EXPECT_EQ(png.substr(0, 8), signature) << kind.name;
    // The last chunk, IEND with its CRC: the picture is whole.
    EXPECT_EQ(png.substr(png.size() - 12), std::string("\0\0\0\0IEND\xae\x42\x60\x82", 12))
        << kind.name;
    // Sorted before the comparison because the table's name differs from kind to kind, so its
    // place in the listing does too.
    std::vector<std::string> files{kind.file, "picture.png", "input.txt", "J.txt", "sites.txt"};
    std::sort(files.begin(), files.end());
    EXPECT_EQ(list_dir(dir.path()), files);
  }
}

// The output name ends in .SVG in capitals, so the test also shows that the ending chooses the
// format whatever its case.
TEST(PlotProgram, EveryKindDrawsAnSvgWithItsLabels) {
  for (const Kind& kind : kinds()) {
    ScratchDir dir;
    const RunResult run = plot(kind, dir, "picture.SVG");
    ASSERT_EQ(run.status, 0) << kind.name << ": " << run.err;
    const std::string svg = read_file(dir.file("picture.SVG"));
    // rfind with position 0 can match at the very start alone, so this tests for a prefix without
    // searching the whole text.
    EXPECT_EQ(svg.rfind("<?xml", 0), 0u) << kind.name;
    const std::size_t open = svg.find("<svg"), close = svg.rfind("</svg>");
    ASSERT_NE(open, std::string::npos) << kind.name;
    ASSERT_NE(close, std::string::npos) << kind.name;
    EXPECT_LT(open, close) << kind.name;
    // close + 6 is the first character after "</svg>". Only blanks and newlines may follow, so a
    // second document or stray output behind the picture is caught.
    EXPECT_EQ(svg.find_first_not_of(" \n", close + 6), std::string::npos) << kind.name;
    // The label is searched between ">" and "<", so it must be the entire text of an element: a
    // title with something added to it would not match.
    for (const std::string& label : kind.labels)
      EXPECT_NE(svg.find(">" + label + "<"), std::string::npos) << kind.name << ": " << label;
  }
}

// The run function alone, in the test's own process without mpirun, draws every kind as the
// program does. The script names only the plot folder's own files, so the pictures agree though
// this run names its inputs by their whole paths.
TEST(PlotProgram, TheRunInThisProcessDrawsWhatTheProgramDraws) {
  for (const Kind& kind : kinds()) {
    ScratchDir dir;
    // This run also puts the input files in the folder; the run in this process then reads the
    // same ones and writes a second picture beside the first.
    const RunResult program = plot(kind, dir, "program.svg");
    ASSERT_EQ(program.status, 0) << kind.name << ": " << program.err;
    // The test's own process does not work from the scratch folder, so the table and the picture
    // are named by their whole paths.
    std::vector<std::string> args{kind.name, dir.file(kind.file), "-o", dir.file("here.svg")};
    // A word that names a file in the folder, such as input.txt after -i, becomes a whole path.
    // Words such as "-i" or "0.5" match no file there and pass unchanged, so the kinds need no
    // second list of options.
    for (const std::string& word : kind.options)
      args.push_back(file_exists(dir.file(word)) ? dir.file(word) : word);
    CommandLine line(kProgram, args);
    RunContext ctx;
    ctx.program = kProgram;
    // Empties the test's own pending output first, as text that reached standard output by another
    // way than this buffer would otherwise come out ahead of it.
    std::fflush(stdout);
    // The context goes to the parser as well as to the run. A return value of 0 stands for the
    // exit status that the program run showed above.
    EXPECT_EQ(run_plot(ctx, parse_plot_options(ctx, line.argc(), line.argv())), 0) << kind.name;
    std::fflush(stdout);
    EXPECT_EQ(read_file(dir.file("here.svg")), read_file(dir.file("program.svg"))) << kind.name;
  }
}

// The output name is a legal file name but full of characters a shell would act on. The picture
// must appear under exactly that name, and no command inside the name may run.
TEST(PlotProgram, FileNamesNeverReachAShell) {
  ScratchDir dir;
  // Single and double quotes, a command substitution, a semicolon and backquotes: whichever way a
  // shell quoted the name, one of the two touch commands could get through. It ends in .png
  // because the ending chooses the format.
  const std::string name = "it's \"a\" $(touch hacked); `touch hacked`.png";
  const RunResult run = plot(kinds()[3], dir, name);
  ASSERT_EQ(run.status, 0) << run.err;
  // Characters 1 to 3 of the PNG signature, after its first byte, so the file under the odd name
  // really is the picture.
  EXPECT_EQ(read_file(dir.file(name)).substr(1, 3), "PNG");
  // Had either command run in the run's folder, it would have left this file there.
  EXPECT_FALSE(file_exists(dir.file("hacked")));
}

// The markers of each plot of an SVG, by the plot's title: the centres of its points, the last of
// which is the sample in the key.
std::map<std::string, std::vector<std::pair<double, double>>> svg_markers(const std::string& svg) {
  std::map<std::string, std::vector<std::pair<double, double>>> markers;
  // In gnuplot's SVG each plot is a group whose id starts this way, with the plot's title in a
  // title element inside it. The marker search rests on that form.
  const std::string open = "<g id=\"gnuplot_plot_", title = "<title>";
  for (std::size_t at = svg.find(open); at != std::string::npos;) {
    const std::size_t next = svg.find(open, at + 1);
    // A group's text runs up to the start of the next group; for the last one, npos as the length
    // takes all that is left.
    const std::string group = svg.substr(at, next == std::string::npos ? next : next - at);
    const std::size_t t = group.find(title) + title.size();
    // The entry is made even when the group holds no markers, so a caller can tell a plot without
    // points from a title that was not drawn, for which at() throws.
    auto& points = markers[group.substr(t, group.find("</title>") - t)];
    for (std::size_t u = group.find("<use "); u != std::string::npos;
         u = group.find("<use ", u + 1)) {
      // 10 is the length of "translate(". In "translate(12.5,30)" the first number ends at the
      // comma, and stod stops by itself at the closing bracket after the second.
      const std::size_t translate = group.find("translate(", u) + 10;
      const std::size_t comma = group.find(',', translate);
      points.emplace_back(std::stod(group.substr(translate, comma - translate)),
                          std::stod(group.substr(comma + 1)));
    }
    // The key's sample is drawn like any other marker and would count as a survey. The test for
    // empty is needed because pop_back on an empty vector is undefined, and a plot of lines has no
    // markers.
    if (!points.empty()) points.pop_back();  // the key's sample
    at = next;
  }
  return markers;
}

// The surveys drawn over the map, read back from the SVG: each marker's column is its year and its
// row (counted from the bottom) its patch.
TEST(PlotProgram, OccupancyDrawsEverySurveyOverItsCell) {
  ScratchDir dir;
  const RunResult run = plot(kinds()[2], dir, "o.svg");
  ASSERT_EQ(run.status, 0) << run.err;
  const auto markers = svg_markers(read_file(dir.file("o.svg")));
  std::set<double> xs, ys;
  // Gathers the distinct positions over all three plots together, since one plot alone need not
  // have a marker in every year and every patch. The exact comparison of doubles works as long as
  // the markers of one column are written with the same number.
  for (const char* title : {"detected", "surveyed, not detected", "not surveyed"})
    for (const auto& [x, y] : markers.at(title)) xs.insert(x), ys.insert(y);
  // Three years and three patches must give three positions each way; otherwise the ranks worked
  // out below would not be years and patches.
  ASSERT_EQ(xs.size(), 3u);
  ASSERT_EQ(ys.size(), 3u);
  using Cells = std::set<std::pair<int, int>>;  // (year, patch)
  // Turns positions into cell numbers by rank. The smallest x is year 1. In an SVG y grows
  // downwards, so the patch is counted from the other end: the largest y is the last element, at
  // distance 1 from end(), and is patch 1, while the smallest is patch 3.
  auto cells = [&](const char* title) {
    Cells found;
    for (const auto& [x, y] : markers.at(title))
      found.emplace(static_cast<int>(std::distance(xs.begin(), xs.find(x))) + 1,
                    static_cast<int>(std::distance(ys.find(y), ys.end())));
    return found;
  };
  // The expected cells come from the two tables: year 1 has detections 0, 2, 1 in 0, 2, 3 surveys,
  // so patches 2 and 3 are detected there and patch 1 is not surveyed.
  EXPECT_EQ(cells("detected"), (Cells{{1, 2}, {1, 3}, {2, 1}}));
  EXPECT_EQ(cells("surveyed, not detected"), (Cells{{2, 2}, {3, 1}, {3, 3}}));
  EXPECT_EQ(cells("not surveyed"), (Cells{{1, 1}, {2, 3}, {3, 2}}));
}

// A maximum on a side that cuts the parameter off is no estimate; e = 0, e = 1 and c = 0 are the
// parameters' own bounds.
TEST(PlotProgram, TitlesMarkAMaximumOnTheBorder) {
  // The words that all the border titles share, so a case that expects no note can look for them
  // whatever side would have been named.
  const char* const note = "grid's border";
  // With step 0.5 the first table's largest value, 331.75, is at e = 0.5, c = 1, the top of c. In
  // the second, -l 0.5 and -v 0.5 cut both axes and the largest, 2, lies at e = 0.5, c = 0.5, on
  // both cuts. kLoglik has its maximum at e = 1, a bound of e itself, so no note. The die-off
  // table with -l 100 and -u 0.1 runs downwards, so its last value belongs to the smallest r.
  const struct {
    std::vector<std::string> args;
    const char* table;
    std::string title;  // empty: no note
  } cases[] = {
      {{"posterior", "t.txt", "-s", "0.5"},
       "-inf\t-inf\t-inf\t\n-inf\t328\t331.75\t\n-inf\t329\t330\t\n",
       "maximum on the grid's border (largest c): widen the grid"},
      {{"posterior", "t.txt", "-s", "0.5", "-l", "0.5", "-v", "0.5", "--whole-window"},
       "1\t2\t\n0\t0\t\n",
       "maximum on the grid's border (smallest e and largest c): widen the grid"},
      {{"posterior", "t.txt", "-s", "0.5"}, kLoglik, ""},
      {{"dieoff", "t.txt", "-s", "4"},
       "1\t2\t3\t4\t",
       "largest on the grid's border (largest r): widen the grid"},
      {{"dieoff", "t.txt", "-s", "4", "-l", "100", "-u", "0.1"},
       "1\t2\t3\t4\t",
       "largest on the grid's border (smallest r): widen the grid"},
      {{"dieoff", "t.txt", "-s", "4"}, kDieoff, ""},
  };
  for (const auto& k : cases) {
    const std::string svg = svg_of_table(k.args, k.table);
    if (k.title.empty())
      EXPECT_EQ(svg.find(note), std::string::npos) << k.table;
    else
      EXPECT_NE(svg.find(">" + k.title + "<"), std::string::npos) << k.table;
  }
}

// The zoomed posterior shows the cells that hold 99.9 % of the mass and one more on each side;
// --whole-window the whole grid. Read back from the axis tics of the SVG.
TEST(PlotProgram, PosteriorZoomsToItsMass) {
  // e = 0, 0.1, ..., 1 and c likewise; the mass lies at e = 0.5, c = 0.2 and its neighbours.
  std::string table;
  for (int i = 0; i <= 10; ++i) {
    for (int j = 0; j <= 10; ++j) {
      // Steps along the grid from the peak at row 5, column 2, that is e = 0.5, c = 0.2; four
      // cells are at distance 1.
      const int distance = std::abs(i - 5) + std::abs(j - 2);
      // As log-likelihoods these weigh 1 at the peak, about 0.37 at each of the four neighbours
      // and next to nothing elsewhere, so those five cells hold more than 99.9 % of the mass. They
      // span e from 0.4 to 0.6 and c from 0.1 to 0.3, and one more cell on each side gives the
      // window expected below.
      table += (distance == 0 ? "0" : distance == 1 ? "-1" : "-40") + std::string("\t");
    }
    table += "\n";
  }
  // The fractional tic labels in the order drawn: the e axis, then the c axis (the density tics
  // are whole numbers).
  auto tics = [&](bool whole) {
    ScratchDir dir;
    write_file(dir.file("t.txt"), table);
    // The marginals plot is used because it draws e and c each on an axis of its own, one after
    // the other, so the labels come out in two runs.
    std::vector<std::string> args{"marginals", "t.txt", "-s", "0.1", "-o", "p.svg"};
    if (whole) args.push_back("--whole-window");
    const RunResult run = run_single(kProgram, args, dir.path());
    EXPECT_EQ(run.status, 0) << run.err;
    const std::string svg = read_file(dir.file("p.svg"));
    std::string labels;
    // The tic labels are written with a blank in front, so "> " finds them and passes over titles,
    // which follow the bracket directly.
    for (std::size_t at = svg.find("> "); at != std::string::npos; at = svg.find("> ", at + 1)) {
      // For "> 0.3<" the next "<" is 5 characters on; less the 2 of "> " that leaves the 3 of the
      // label.
      const std::string label = svg.substr(at + 2, svg.find('<', at) - at - 2);
      // Keeping just the labels with a point also drops the whole numbers on the parameters' axes:
      // the zoomed c axis starts at 0, yet its first label in the result is 0.1.
      if (label.find('.') != std::string::npos) labels += label + " ";
    }
    return labels;
  };
  // Zoomed: e from 0.3 to 0.7, c from 0 to 0.4.
  EXPECT_EQ(tics(false), "0.3 0.4 0.5 0.6 0.7 0.1 0.2 0.3 0.4 ");
  // Over the whole grid the tics are 0.2 apart on both axes, and their ends, 0 and 1, are left out
  // as whole numbers.
  EXPECT_EQ(tics(true), "0.2 0.4 0.6 0.8 0.2 0.4 0.6 0.8 ");
}

// The colours of the loss map span the values drawn, not 0 to 1.
TEST(PlotProgram, LossColoursSpanTheValues) {
  ScratchDir dir;
  // Relative to the largest, 0.001, the values are 0.9, 0.95, 1 and 0.98, so a scale fitted to
  // them runs from 0.9 to 1.
  write_file(dir.file("t.txt"), "0.0009\t0.00095\t\n0.001\t0.00098\t\n");
  const RunResult run =
      run_single(kProgram, {"loss", "t.txt", "-s", "2", "-v", "2", "-o", "p.svg"}, dir.path());
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string svg = read_file(dir.file("p.svg"));
  // A tic at 0.92 needs a scale over that narrow range, while a tic at 0.2 would show that the
  // colours start from 0, where these four values could hardly be told apart.
  EXPECT_NE(svg.find("> 0.92<"), std::string::npos);
  EXPECT_EQ(svg.find("> 0.2<"), std::string::npos);
}

// One command line and the single message it must give. The message is kept without the program's
// prefix and final newline, which the loop adds. An empty file name means that no table is
// written, either because the case is about its absence or because the refusal comes before it is
// opened.
struct Refusal {
  const char* name;
  std::vector<std::string> args;
  std::string file, table;  // written before the run when file is not empty
  std::string message;
};

TEST(PlotProgram, RefusesInputItCannotDraw) {
  // Some numbers in the messages come from the tables: the default grid has 101 values an axis,
  // from 0 to 1 by 0.01; kTally's fourth count, 10, exceeds the 9 of -n; an observation table of 3
  // + 2 + 3 numbers holds 8 where 3 years of 3 patches need 9. The order of the checks is covered
  // too: an option of another kind is refused although t.txt does not exist, so options are judged
  // before the table is opened.
  const Refusal cases[] = {
      {"no kind",
       {"-o", "p.png"},
       "",
       "",
       "no plot kind given: VELQUORN_plot KIND INPUT -o FILE, KIND one of posterior, marginals, "
       "occupancy, smoothed, risk, loss, dieoff, trace, pairs (see --help)"},
      {"unknown kind",
       {"contour", "t.txt", "-o", "p.png"},
       "",
       "",
       "unknown plot kind `contour': use one of posterior, marginals, occupancy, smoothed, risk, "
       "loss, dieoff, trace, pairs"},
      {"two tables",
       {"risk", "t.txt", "u.txt", "-n", "10", "-o", "p.png"},
       "",
       "",
       "the risk plot draws one table: give only one file after the kind"},
      {"no output",
       {"risk", "t.txt", "-n", "10"},
       "",
       "",
       "option -o is required: the picture to write, FILE.png or FILE.svg"},
      {"other format",
       {"risk", "t.txt", "-n", "10", "-o", "p.jpg"},
       "",
       "",
       "p.jpg: the picture's name must end in .png or .svg, which choose its format"},
      {"option of another kind",
       {"occupancy", "t.txt", "-s", "0.5", "-o", "p.png"},
       "",
       "",
       "option -s is not used by the occupancy plot (see --help)"},
      {"missing table",
       {"occupancy", "t.txt", "-o", "p.png"},
       "",
       "",
       "t.txt: cannot open: No such file or directory"},
      {"estimator table of another grid",
       {"posterior", "t.txt", "-o", "p.png"},
       "t.txt",
       kLoglik,
       "t.txt: holds 3 rows of 3 values, but the grid options give 101 rows (e from -l 0 to -u 1) "
       "of 101 values (c from -h 0 to -v 1) with step -s 0.01: give -l -u -h -v -s as in the run "
       "that wrote the table"},
      {"one-row grid",
       {"marginals", "t.txt", "-s", "0.5", "-u", "0", "-o", "p.png"},
       "t.txt",
       "1\t2\t3\t\n",
       "the grid holds one e value only: a plot needs at least two on each axis (check -l -u -h -v "
       "-s)"},
      {"patch table with text",
       {"occupancy", "t.txt", "-o", "p.png"},
       "t.txt",
       "0.1\t0.2\n0.3\tx\n",
       "t.txt: line 2: 'x' is not a number"},
      {"patch table that is ragged",
       {"occupancy", "t.txt", "-o", "p.png"},
       "t.txt",
       "0.1\t0.2\n0.3\n",
       "t.txt: line 2: holds 1 value where line 1 holds 2: every line holds one value per patch"},
      {"patch table cut short",
       {"occupancy", "t.txt", "-o", "p.png"},
       "t.txt",
       "0.1\t0.2\n0.3\t0.4",
       "t.txt: line 2: does not end with a newline: VELQUORN_impute_MPI ends every line, the last "
       "one too, with one (is the file cut short?)"},
      {"observation file for a patch table",
       {"occupancy", "t.txt", "-o", "p.png"},
       "t.txt",
       "0\t2\n1\t3\n",
       "t.txt: line 1: '2' is not an occupancy probability (0 to 1): is this the patch table of "
       "VELQUORN_impute_MPI (its -q)?"},
      {"risk without n",
       {"risk", "t.txt", "-o", "p.png"},
       "t.txt",
       kTally,
       "option -n is required for the risk plot: the number of replicates of the forecast run (its "
       "-n; 10000 when it was not given)"},
      {"risk with too small an n",
       {"risk", "t.txt", "-n", "9", "-o", "p.png"},
       "t.txt",
       kTally,
       "t.txt: line 1: year 4 counts 10 extinct replicates, more than the 9 of -n: give -n as in "
       "the forecast run"},
      {"tally of fractions",
       {"risk", "t.txt", "-n", "10", "-o", "p.png"},
       "t.txt",
       "0\t0.5\t",
       "t.txt: line 1: '0.5' is not a count of replicates (a whole number, 0 or more): is this the "
       "tally of VELQUORN_future_MPI (its -o)?"},
      {"empty tally",
       {"risk", "t.txt", "-n", "10", "-o", "p.png"},
       "t.txt",
       "",
       "t.txt: holds no counts"},
      {"loss table of another grid",
       {"loss", "t.txt", "-s", "2", "-v", "2", "-o", "p.png"},
       "t.txt",
       kLoss,
       "t.txt: holds 3 rows of 2 values, but -s 2 and -v 2 give 2 source strengths of 2 source "
       "distances: give -s and -v as in the habitat-loss run"},
      {"loss grid of one distance",
       {"loss", "t.txt", "-s", "2", "-v", "1", "-o", "p.png"},
       "t.txt",
       "1\t\n2\t\n",
       "-v 1: a plot needs at least 2 source distances"},
      {"loss table of logarithms with +inf",
       {"loss", "t.txt", "-s", "2", "-v", "2", "-o", "p.png"},
       "t.txt",
       "1\t2\t\n-3\tinf\t\n",
       "t.txt: line 2: 'inf' is not a log-likelihood (a finite number or -inf)"},
      {"loss table of logarithms, all -inf",
       {"loss", "t.txt", "-s", "2", "-v", "2", "--log", "-o", "p.png"},
       "t.txt",
       "-inf\t-inf\t\n-inf\t-inf\t\n",
       "t.txt: every log-likelihood is -inf (every likelihood 0), so none can be drawn relative to "
       "the largest"},
      {"--log on a posterior",
       {"posterior", "t.txt", "-s", "0.5", "--log", "-o", "p.png"},
       "t.txt",
       kLoglik,
       "option --log is not used by the posterior plot (see --help)"},
      {"loss table with nan",
       {"loss", "t.txt", "-s", "2", "-v", "2", "-o", "p.png"},
       "t.txt",
       "1\t2\t\n3\tnan\t\n",
       "t.txt: line 2: 'nan' is not a likelihood (a finite number, 0 or more)"},
      {"loss strengths from 0",
       {"loss", "t.txt", "-s", "2", "-v", "2", "-l", "0", "-o", "p.png"},
       "t.txt",
       "1\t2\t\n3\t4\t\n",
       "-l 0 and -u 100: the source strengths are spaced evenly in log10, so both bounds must be "
       "above 0"},
      {"die-off line of another grid",
       {"dieoff", "t.txt", "-o", "p.png"},
       "t.txt",
       kDieoff,
       "t.txt: holds 4 values, but -s 151 gives 151 die-off factors: give -s as in the die-off "
       "run"},
      {"die-off of two lines",
       {"dieoff", "t.txt", "-s", "2", "-o", "p.png"},
       "t.txt",
       "1\t2\t\n3\t4\t",
       "t.txt: line 2: holds a second line: the file holds its likelihoods on one line"},
      {"observations without surveys",
       {"occupancy", "p.txt", "-i", "t.txt", "-o", "p.png"},
       "t.txt",
       kObservations,
       "options -i and -J go together: the observation file and the survey file of the "
       "imputation run, to draw its surveys over the map"},
      {"sites for a risk plot",
       {"risk", "t.txt", "-n", "10", "--sites", "s.txt", "-o", "p.png"},
       "t.txt",
       kTally,
       "option --sites is not used by the risk plot (see --help)"},
      {"true value for an occupancy map",
       {"occupancy", "p.txt", "--true", "0.1,0.2", "-o", "p.png"},
       "",
       "",
       "option --true is not used by the occupancy plot (see --help)"},
      {"whole window for a loss plot",
       {"loss", "t.txt", "--whole-window", "-o", "p.png"},
       "t.txt",
       kLoss,
       "option --whole-window is not used by the loss plot (see --help)"},
      {"observation file of another shape",
       {"occupancy", "p.txt", "-i", "t.txt", "-J", "J.txt", "-o", "p.png"},
       "t.txt",
       "0\t1\t1\n1\t0\n0\t0\t0\n",
       "t.txt: holds 8 numbers where 9 are needed, since the patch table holds 3 years of 3 "
       "patches: give the observation and survey files of the imputation run"},
      {"survey file of another shape",
       {"occupancy", "p.txt", "-i", "J.txt", "-J", "t.txt", "-o", "p.png"},
       "t.txt",
       "0 1 1 1 0 0 0 0 0 1\n",
       "t.txt: holds 10 numbers where 9 are needed, since the patch table holds 3 years of 3 "
       "patches: give the observation and survey files of the imputation run"},
      {"survey file of fractions",
       {"occupancy", "p.txt", "-i", "t.txt", "-J", "p.txt", "-o", "p.png"},
       "t.txt",
       kObservations,
       "p.txt: line 1: '0.10000' is not a number of surveys (a whole number, 0 or more)"},
      {"negative detections",
       {"occupancy", "p.txt", "-i", "t.txt", "-J", "J.txt", "-o", "p.png"},
       "t.txt",
       "0\t1\t1\n1\t0\t0\n0\t0\t-1\n",
       "t.txt: line 3: '-1' is not a number of detections (a whole number, 0 or more)"},
      {"more detections than surveys",
       {"occupancy", "p.txt", "-i", "t.txt", "-J", "J.txt", "-o", "p.png"},
       "t.txt",
       "0\t2\t1\n3\t0\t0\n0\t0\t0\n",
       "t.txt: line 2: patch 1 was detected 3 times in year 2, but the survey file counts 2 "
       "surveys "
       "of it"},
      {"true value out of range",
       {"posterior", "t.txt", "--true", "1.5,0.2", "-o", "p.png"},
       "t.txt",
       kLoglik,
       "Option --true needs a number from 0 to 1, not `1.5'."},
      {"true value without a comma",
       {"posterior", "t.txt", "--true", "0.5", "-o", "p.png"},
       "t.txt",
       kLoglik,
       "Option --true needs E,C (two numbers and a comma), not `0.5'."},
      {"sites of another count",
       {"smoothed", "p.txt", "--sites", "t.txt", "-o", "p.png"},
       "t.txt",
       "a\nb\n",
       "t.txt: holds 2 site names, but the patch table holds 3 patches: give the sites file of "
       "these data"},
      {"sites with an empty line",
       {"smoothed", "p.txt", "--sites", "t.txt", "-o", "p.png"},
       "t.txt",
       "a\n \nc\n",
       "t.txt: line 2: holds no site name: the file holds one name a line, in patch order"},
      {"two draws files",
       {"pairs", "t.txt", "u.txt", "-o", "p.png"},
       "",
       "",
       "the pairs plot draws one draws file: give only one file after the kind"},
      {"option of a table for the draws",
       {"trace", "t.txt", "-n", "10", "-o", "p.png"},
       "t.txt",
       kDraws,
       "option -n is not used by the trace plot (see --help)"},
      {"estimator table for the draws",
       {"trace", "t.txt", "-o", "p.png"},
       "t.txt",
       kLoglik,
       "t.txt: line 1: is not the \"# format = 2\" line (nor an earlier fit's \"# landscape: -d "
       "D\") that starts a draws file of VELQUORN_fit"},
      {"draws file without the detection column",
       {"pairs", "t.txt", "-o", "p.png"},
       "t.txt",
       "# landscape: -d 100\nchain,draw,e,c,m,p,loglik\n1,1,0.3,0.2,400,0.5,-10\n",
       "t.txt: line 2: the header is not \"chain,draw,e,c,f,m,p,loglik\" but "
       "\"chain,draw,e,c,m,p,loglik\""},
      {"draws that never move",
       {"trace", "t.txt", "-o", "p.png"},
       "t.txt",
       "# landscape: -d 100\nchain,draw,e,c,f,m,p,loglik\n1,1,0.3,0.2,0.6,400,0.5,-10\n"
       "2,1,0.3,0.2,0.6,400,0.5,-10\n",
       "t.txt: every parameter holds one value in all its draws (e = 0.3, c = 0.2, f = 0.6, "
       "m = 400 and p = 0.5): there is nothing to draw"},
      {"die-off likelihoods all 0",
       {"dieoff", "t.txt", "-s", "2", "-o", "p.png"},
       "t.txt",
       "0.00000000000000000000\t0.00000000000000000000\t",
       "t.txt: every likelihood is 0, so none can be drawn relative to the largest"},
  };
  for (const Refusal& k : cases) {
    ScratchDir dir;
    // Usable patch and survey tables are there in every case, so a case can name p.txt or J.txt
    // and have t.txt as the one input at fault.
    write_file(dir.file("p.txt"), kPatches);
    write_file(dir.file("J.txt"), kSurveys);
    // An earlier picture of the same name stays as it was.
    write_file(dir.file("p.png"), "earlier");
    if (!k.file.empty()) write_file(dir.file(k.file), k.table);
    const RunResult run = run_single(kProgram, k.args, dir.path());
    EXPECT_EQ(run.status, 1) << k.name;
    // Option values are refused as the other programs refuse them, without the program's name.
    const bool optionValue = k.message.rfind("Option ", 0) == 0;
    // The whole standard error is compared, so nothing may come before or after the message. The
    // brackets are needed because + binds more tightly than the conditional. Messages that start
    // with a small "option" do not match the test above and carry the program's name.
    EXPECT_EQ(run.err, (optionValue ? "" : "VELQUORN_plot: error: ") + k.message + "\n") << k.name;
    EXPECT_EQ(run.out, "") << k.name;
    // The same text as before the run: a refusal must come before the output is opened for
    // writing, or must leave the old file untouched.
    EXPECT_EQ(read_file(dir.file("p.png")), "earlier") << k.name;
    std::vector<std::string> expected{"J.txt", "p.png", "p.txt"};
    // The table is expected in the folder only when this case wrote it; the sort then puts it
    // where the listing has it.
    if (!k.file.empty()) expected.push_back(k.file);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(list_dir(dir.path()), expected) << k.name;
  }
}

// Scenario tables of natural logarithms, as --log and the A-variants write them: read as such
// when a value is negative or -inf, or with --log; the largest is marked where the plain table
// has it.
TEST(PlotProgram, ScenarioLogarithmsDraw) {
  // The loss table holds the natural logarithms of kLoss, for instance ln 0.0003 = -8.1117, with
  // -inf for its 0, so the same maximum is expected. The first die-off table is all positive and
  // could pass for plain likelihoods, hence its --log. In the last, values near -1500 would all
  // become 0 if raised to e one by one, so they must be compared with the largest while still
  // logarithms.
  const struct {
    std::vector<std::string> args;
    const char* table;
    const char* label;
  } cases[] = {
      {{"loss", "t.txt", "-s", "3", "-v", "2"},
       "-9.028\t-9.2103\t\n-8.1117\t-8.5172\t\n-inf\t-9.9035\t\n",
       "largest (dot) at s = 3.16, L = 200"},
      {{"dieoff", "t.txt", "-s", "4", "--log"}, "15.39\t16.49\t16.09\t13.09\t", "largest: r = 1"},
      {{"dieoff", "t.txt", "-s", "4"}, "-1500.5\t-1499.25\t-1510\t-inf\t", "largest: r = 1"},
  };
  for (const auto& k : cases)
    EXPECT_NE(svg_of_table(k.args, k.table).find(std::string(">") + k.label + "<"),
              std::string::npos)
        << k.table;
}

// A parameter the fit held fixed has one value in every draw: left out of both draws plots, and
// said once on standard error.
TEST(PlotProgram, DrawsPlotsLeaveFixedParametersOut) {
  // f fixed too, at 0.6.
  std::string fixedDetection;
  // Derives the second set of draws from kDraws, so that the two differ in the f column alone and
  // every other value still moves as before.
  for (const std::string& line : lines_of(kDraws)) {
    std::string row = line;
    // Picks the rows of draws: eight columns make seven commas, which leaves out the landscape
    // line, and the first letter leaves out the header, which starts with "chain".
    if (std::count(row.begin(), row.end(), ',') == 7 && row[0] != 'c') {
      std::size_t at = 0;
      // Each step moves to the character after the next comma, so after four of them the position
      // is the start of the fifth field, f. In "1,1,0.31,0.12,0.61,400" that is the 0.61, which
      // the next line replaces up to the following comma.
      for (int comma = 0; comma < 4; ++comma) at = row.find(',', at) + 1;
      row.replace(at, row.find(',', at) - at, "0.6");
    }
    fixedDetection += row + "\n";
  }
  // The note is worded for one fixed parameter or for several, and both wordings are covered. For
  // the pairs plot the bare letter f must be gone too, since that plot uses letters as labels
  // beside the full names.
  const struct {
    const char* kind;
    std::string draws, note;
    std::vector<std::string> absent;
  } cases[] = {
      {"trace", kDraws, "m = 400 is fixed", {"dispersal distance m"}},
      {"pairs", fixedDetection, "f = 0.6 and m = 400 are fixed", {"detection f", "f"}},
  };
  for (const auto& k : cases) {
    ScratchDir dir;
    write_file(dir.file("draws.csv"), k.draws);
    const RunResult run = run_single(kProgram, {k.kind, "draws.csv", "-o", "p.svg"}, dir.path());
    ASSERT_EQ(run.status, 0) << k.kind << ": " << run.err;
    // The note goes to standard error while the status stays 0. The exact comparison also shows
    // that it is given once, and not again for each chain or panel.
    EXPECT_EQ(run.err, "VELQUORN_plot: " + k.note + " in draws.csv: left out of the plot\n");
    const std::string svg = read_file(dir.file("p.svg"));
    for (const std::string& label : k.absent)
      EXPECT_EQ(svg.find(">" + label + "<"), std::string::npos) << k.kind << ": " << label;
    // A parameter that does move must still be labelled; otherwise the absences above could come
    // from an empty picture or from a change in the labels' wording.
    EXPECT_NE(svg.find(">extinction e<"), std::string::npos) << k.kind;
  }
}

// Help is a success and not a refusal: status 0, with the usage on standard output, and neither a
// plot kind nor a table is needed. Only the first line is fixed, so the list of options can change
// without touching this test.
TEST(PlotProgram, Help) {
  ScratchDir dir;
  const RunResult help = run_single(kProgram, {"--help"}, dir.path());
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out.rfind("Usage: VELQUORN_plot KIND INPUT -o FILE [options]\n", 0), 0u);
}

}  // namespace
}  // namespace velquorn::testing

// VELQUORN_data end to end: the example spreadsheets in both layouts to the example data files,
// and refusals that leave nothing behind.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "data_options.hpp"
#include "data_run.hpp"
#include "patches_file.hpp"
#include "run_frame.hpp"
#include "test_support.hpp"

namespace velquorn {
namespace {

using testing::CommandLine;
using testing::expect_run_here_writes_the_programs_files;
using testing::list_dir;
using testing::read_file;
using testing::run_mpi;
using testing::run_single;
using testing::RunResult;
using testing::ScratchDir;
using testing::write_file;

// VELQUORN_SOURCE_DIR is a macro that the build must define as the source tree's path. The closing
// slash belongs to the constant, so a bare file name can be appended to it, as in kExamples +
// "input.txt".
const std::string kExamples = std::string(VELQUORN_SOURCE_DIR) + "/examples/";

// The same survey goes through the program twice, once per layout, each run in a scratch folder of
// its own because both write J.txt, coordinates.txt and sites.txt under the same names. The
// observation and survey files are held against the examples. The other two are compared between
// the runs, and the wide run's copies are then held against literal text.
TEST(VelquornData, BothExampleLayoutsGiveTheExampleDataFiles) {
  ScratchDir wide, tall;
  RunResult w = run_single("VELQUORN_data", {kExamples + "survey_wide.csv"}, wide.path());
  // ASSERT and not EXPECT: after a failed run the files read below would not be there, and the
  // run's own message, streamed here, is the useful part of the failure.
  ASSERT_EQ(w.status, 0) << w.err;
  EXPECT_EQ(w.err, "");
  // The long run also renames its observation file with -i, so the renaming is tested on the way:
  // its observations are read from obs.txt below, while J.txt keeps its default name.
  RunResult l =
      run_single("VELQUORN_data",
                 {"--layout", "long", kExamples + "survey_long.csv", "-i", "obs.txt"}, tall.path());
  ASSERT_EQ(l.status, 0) << l.err;
  EXPECT_NE(w.out.find("Sites: 8; years: 10, from 2011 to 2020\n"), std::string::npos) << w.out;
  EXPECT_NE(w.out.find("Wrote input.txt, J.txt, coordinates.txt and sites.txt: 8 patches, 10 "
                       "years\n"),
            std::string::npos)
      << w.out;
  // The comparisons are byte for byte, so a change of separator, number format or final newline in
  // the program's output needs the example files written anew.
  EXPECT_EQ(read_file(wide.file("input.txt")), read_file(kExamples + "input.txt"));
  EXPECT_EQ(read_file(wide.file("J.txt")), read_file(kExamples + "J.txt"));
  EXPECT_EQ(read_file(tall.file("obs.txt")), read_file(kExamples + "input.txt"));
  EXPECT_EQ(read_file(tall.file("J.txt")), read_file(kExamples + "J.txt"));
  for (const char* file : {"coordinates.txt", "sites.txt"})
    EXPECT_EQ(read_file(tall.file(file)), read_file(wide.file(file))) << file;
  EXPECT_EQ(read_file(wide.file("sites.txt")), "P1\nP2\nP3\nP4\nP5\nP6\nP7\nP8\n");
  // Just the start is compared, and 12 is the length of the literal: 4 characters for the first
  // site's line, 6 for the second's, and the first 2 of the third. A longer literal needs a larger
  // count.
  EXPECT_EQ(read_file(wide.file("coordinates.txt")).substr(0, 12), "0\t0\n100\t0\n20");
}

// One site without coordinates is enough to drop the whole coordinates file, as a shorter file
// would no longer have a line for each patch. The run still succeeds and both sites stay in the
// other files.
TEST(VelquornData, WarnsOnStandardErrorAndLeavesOutIncompleteCoordinates) {
  ScratchDir dir;
  // B's x and y cells are empty but its two visits, 0 and 1, are there, so it counts as a site
  // with visits. A has both coordinates, which shows that one complete site does not save the
  // file.
  write_file(dir.file("t.csv"), "site,x,y,y1.v1,y2.v1\nA,0,0,1,1\nB,,,0,1\n");
  RunResult run = run_single("VELQUORN_data", {"t.csv"}, dir.path());
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err,
            "VELQUORN_data: warning: 1 site with visits but no coordinates ('B'): no coordinates "
            "file is written\n");
  // The closing message must name the files really written, so coordinates.txt is missing from its
  // list, while the count of patches still includes B.
  EXPECT_NE(run.out.find("Wrote input.txt, J.txt and sites.txt: 2 patches, 2 years\n"),
            std::string::npos)
      << run.out;
  // The expected names stand in the order of std::string comparison, in which capitals come before
  // small letters: J.txt is first. The table itself is part of the listing.
  EXPECT_EQ(list_dir(dir.path()),
            (std::vector<std::string>{"J.txt", "input.txt", "sites.txt", "t.csv"}));
}

// Each case is a command line the program must turn down with status 1 and without leaving any
// file, whether the fault lies in the options, in the table's cells or in the names given for
// output.
TEST(VelquornData, RefusalsWriteNothing) {
  // The message is looked for inside the standard error and not compared with the whole of it, so
  // a case leaves out any prefix that comes before its text.
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  // The tables differ in one cell: t.csv can be used, while bad.csv holds a 2 on its third line,
  // counting the header. Cases that name t.csv are therefore refused for their options. The value
  // 0 for --visits-per-year lies just below the lowest one allowed, and the last case names the
  // table itself as the -J output, which would overwrite it.
  const Case cases[] = {
      {{"bad.csv"}, "bad.csv: line 3: column 2 (y1.v1): '2' is not 0, 1, NA or empty\n"},
      {{}, "No table given: VELQUORN_data [options] FILE.csv (see --help).\n"},
      {{"t.csv", "u.csv"}, "Unexpected argument `u.csv'.\n"},
      {{"--layout", "tall", "t.csv"}, "Option --layout needs wide or long, not `tall'.\n"},
      {{"--visits-per-year", "0", "t.csv"},
       "Option --visits-per-year needs a whole number from 1 to 100000, not `0'.\n"},
      {{"--layout", "long", "--visits-per-year", "2", "t.csv"},
       "Option --visits-per-year is for the wide layout: the long layout names the year of "
       "every visit.\n"},
      {{"no.csv"}, "no.csv: cannot open: No such file or directory\n"},
      {{"t.csv", "-J", "t.csv"},
       "the output file (-J) is the input file (the table): writing it would destroy the "
       "input; give another name\n"},
  };
  for (const Case& c : cases) {
    // A new folder for each case keeps a file left by one refusal from showing up in the next
    // case's listing. Both tables are written each time, so the expected listing is the same for
    // all the cases.
    ScratchDir dir;
    write_file(dir.file("t.csv"), "site,y1.v1\nA,1\nB,0\n");
    write_file(dir.file("bad.csv"), "site,y1.v1\nA,1\nB,2\n");
    RunResult run = run_single("VELQUORN_data", c.args, dir.path());
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    // The whole listing is compared, so a half-written output or a temporary file left behind
    // fails the case as surely as a finished file would.
    EXPECT_EQ(list_dir(dir.path()), (std::vector<std::string>{"bad.csv", "t.csv"}));
  }
}

// Tables whose first line is data, or whose header disagrees with --visits-per-year or ends in
// the empty cells a spreadsheet saves, and tables without coordinates where a coordinates file is
// already there: the status, the exact standard error, the files written and the folder after.
TEST(VelquornData, KeepsEverySiteAndSaysWhatItAssumed) {
  // The smallest table without x and y: one visit in each of two years. The files hold a line per
  // year and a column per site, so A = 1, 1 and B = 0, 1 become "1\t0\n1\t1\n" in input.txt, and
  // J.txt holds 1 everywhere.
  const std::string noCoordinates = "site,y1.v1,y2.v1\nA,1,1\nB,0,1\n";
  const std::string earlier = "0\t0\n100\t0\n";  // as an earlier run on another table wrote it
  const std::string removed =
      "VELQUORN_data: note: removed coordinates.txt, left by an earlier run: this table has no x "
      "and y columns, so this run writes no coordinates file\n";
  // The folder after a run that succeeds without coordinates, shared by the cases that end that
  // way. It lists t.csv too, and keeps the order in which list_dir gives the names.
  const std::vector<std::string> written = {"J.txt", "input.txt", "sites.txt", "t.csv"};
  // A case fixes the folder before the run and everything that can be seen after it. The standard
  // error and the folder listing are compared whole, so an empty err demands silence, while an
  // empty list of files checks no contents.
  struct Case {
    const char* what;
    std::string table;                                        // t.csv
    std::vector<std::pair<std::string, std::string>> before;  // other files there first
    std::vector<std::string> args;
    int status;
    std::string err;
    std::vector<std::pair<std::string, std::string>> files;  // their contents after
    std::vector<std::string> folder;
    // Left empty, this asks for nothing: searching for an empty string succeeds at position 0 of
    // any output, so cases without a line of interest can omit it.
    std::string outLine = "";  // a line that standard output holds
  };
  // In the case of visits that stop at a detection, the site-years with one have 2, 1, 3, 2 and 1
  // visits and one detection each, hence 5/9 = 0.556. C's second year, three visits without a
  // detection, is left out of the ratio. J.txt counts the cells that are not NA: 2, 3 and 1 in the
  // first year. With --visits-per-year 2, columns 2 and 3 are year 1 and columns 4 and 5 year 2,
  // whatever their names say, which the second case makes disagree.
  const Case cases[] = {
      {"the first site's first visit is '-', without a header line",
       "A,-,1,0,1\nB,0,1,NA,1\n",
       {},
       {"--visits-per-year", "2", "t.csv"},
       1,
       "VELQUORN_data: error: t.csv: line 1: column 2: '-' is not 0, 1, NA or empty (the first "
       "line is data, not a header, as column 3 holds '1')\n",
       {},
       {"t.csv"}},
      {"the header's years in another order than --visits-per-year's",
       "site,y2.v1,y2.v2,y1.v1,y1.v2\nA,1,0,0,1\nB,0,1,NA,1\n",
       {},
       {"--visits-per-year", "2", "t.csv"},
       1,
       "VELQUORN_data: error: t.csv: line 1: --visits-per-year 2 makes column 3 (y2.v2) year 1, "
       "visit 2 and column 4 (y1.v1) year 2, visit 1, but their names say year 2, visit 2 and "
       "year 1, visit 1: leave out --visits-per-year to take each visit's year and visit from its "
       "column's name, or rename the columns\n",
       {},
       {"t.csv"}},
      {"empty header cells past the last column",
       "site,y2011.v1,y2011.v2,y2012.v1,y2012.v2,,\nA,1,0,0,1,,\nB,0,NA,1,1\n",
       {},
       {"--visits-per-year", "2", "t.csv"},
       0,
       "",
       {{"input.txt", "1\t0\n1\t2\n"}, {"J.txt", "2\t1\n2\t2\n"}, {"sites.txt", "A\nB\n"}},
       written},
      {"visits that stop at the first detection: no figure of the detection probability",
       "site,y1.v1,y1.v2,y1.v3,y2.v1,y2.v2,y2.v3\nA,0,1,NA,1,NA,NA\nB,0,0,1,0,1,NA\n"
       "C,1,NA,NA,0,0,0\n",
       {},
       {"t.csv"},
       0,
       "",
       {{"input.txt", "1\t1\t1\n1\t1\t0\n"}, {"J.txt", "2\t3\t1\n1\t2\t3\n"}},
       written,
       "\nDetections per visit in the site-years with a detection: 5/9 = 0.556 (above the "
       "detection probability, as each of those had one)\nDetection probability: VELQUORN_fit "
       "estimates it, with e and c, from the files written here\n"},
      {"a coordinates file that an earlier run left",
       noCoordinates,
       {{"coordinates.txt", earlier}},
       {"t.csv"},
       0,
       removed,
       {{"input.txt", "1\t0\n1\t1\n"}, {"J.txt", "1\t1\n1\t1\n"}},
       written},
      {"the same, the table's coordinates incomplete",
       "site,x,y,y1.v1,y2.v1\nA,0,0,1,1\nB,,,0,1\n",
       {{"coordinates.txt", earlier}},
       {"t.csv"},
       0,
       "VELQUORN_data: warning: 1 site with visits but no coordinates ('B'): no coordinates file "
       "is written\nVELQUORN_data: note: removed coordinates.txt, left by an earlier run: not "
       "every site of this table has both x and y, so this run writes no coordinates file\n",
       {},
       written},
      {"a table with coordinates writes over it",
       "site,x,y,y1.v1,y2.v1\nA,0,0,1,1\nB,5,0,0,1\n",
       {{"coordinates.txt", earlier}},
       {"t.csv"},
       0,
       "",
       {{"coordinates.txt", "0\t0\n5\t0\n"}},
       {"J.txt", "coordinates.txt", "input.txt", "sites.txt", "t.csv"}},
      {"a coordinates file of another form, as made by hand",
       noCoordinates,
       {{"coordinates.txt", "x,y\n0,0\n100,0\n"}},
       {"t.csv"},
       1,
       "VELQUORN_data: error: coordinates.txt: is there, but this table has no x and y columns, "
       "so this run writes no coordinates file, and this file is not in the form this program "
       "writes, so it is not removed: rename it, or remove it, so that it is not taken for this "
       "table's\n",
       {{"coordinates.txt", "x,y\n0,0\n100,0\n"}},
       {"coordinates.txt", "t.csv"}},
      {"a file that --coordinates names is the user's",
       noCoordinates,
       {{"c.txt", earlier}},
       {"t.csv", "--coordinates", "c.txt"},
       1,
       "VELQUORN_data: error: c.txt: is there already, but this table has no x and y columns, so "
       "this run writes no coordinates file, and the one that --coordinates names would be taken "
       "for this table's: remove it, or leave out --coordinates\n",
       {{"c.txt", earlier}},
       {"c.txt", "t.csv"}},
      {"even at the default name",
       noCoordinates,
       {{"coordinates.txt", earlier}},
       {"t.csv", "--coordinates", "coordinates.txt"},
       1,
       "VELQUORN_data: error: coordinates.txt: is there already, but this table has no x and y "
       "columns, so this run writes no coordinates file, and the one that --coordinates names "
       "would be taken for this table's: remove it, or leave out --coordinates\n",
       {{"coordinates.txt", earlier}},
       {"coordinates.txt", "t.csv"}},
      {"a file that --coordinates names and that is not there",
       noCoordinates,
       {},
       {"t.csv", "--coordinates", "c.txt"},
       0,
       "VELQUORN_data: warning: this table has no x and y columns: no coordinates file "
       "(--coordinates c.txt) is written\n",
       {},
       written},
      {"a run refused leaves the earlier file",
       "site,y1.v1\nA,1\nB,2\n",
       {{"coordinates.txt", earlier}},
       {"t.csv"},
       1,
       "VELQUORN_data: error: t.csv: line 3: column 2 (y1.v1): '2' is not 0, 1, NA or empty\n",
       {{"coordinates.txt", earlier}},
       {"coordinates.txt", "t.csv"}},
      {"the table itself at the default name",
       noCoordinates,
       {{"coordinates.txt", noCoordinates}},
       {"coordinates.txt"},
       0,
       "",
       {{"coordinates.txt", noCoordinates}, {"input.txt", "1\t0\n1\t1\n"}},
       {"J.txt", "coordinates.txt", "input.txt", "sites.txt", "t.csv"}},
      {"this run's observation file at the default name",
       noCoordinates,
       {{"coordinates.txt", earlier}},
       {"t.csv", "-i", "coordinates.txt"},
       0,
       "",
       {{"coordinates.txt", "1\t0\n1\t1\n"}},
       {"J.txt", "coordinates.txt", "sites.txt", "t.csv"}},
  };
  for (const Case& c : cases) {
    // The checks below mostly do not name their case, so the trace adds the case's description to
    // each failure message in this pass of the loop.
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    write_file(dir.file("t.csv"), c.table);
    // The other files are in place before the program starts, as if an earlier run or the user had
    // left them. What becomes of them is what most of the coordinates cases are about.
    for (const auto& [name, text] : c.before) write_file(dir.file(name), text);
    RunResult run = run_single("VELQUORN_data", c.args, dir.path());
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.err, c.err);
    // This also covers files the run must leave alone: the refused cases list the earlier
    // coordinates file with its old text, which shows that it was neither removed nor rewritten.
    for (const auto& [name, text] : c.files) EXPECT_EQ(read_file(dir.file(name)), text) << name;
    EXPECT_EQ(list_dir(dir.path()), c.folder);
    EXPECT_NE(run.out.find(c.outLine), std::string::npos) << run.out;
    // Holds for every case and not just the one with the ratio: the output may give detections per
    // visit, but must not present a figure as estimated from these data.
    EXPECT_EQ(run.out.find("estimated from"), std::string::npos) << run.out;
  }
}

// What is at the default name but is no file this program wrote there stays; a symbolic link,
// which would be followed to a file of its own, is refused.
TEST(VelquornData, LeavesWhatIsNoFileOfItsOwnAtTheDefaultName) {
  // The table has no x and y columns, so no run in this test has coordinates to write, and the
  // question each time is what happens to the thing that already bears the name.
  const std::string table = "site,y1.v1,y2.v1\nA,1,1\nB,0,1\n";
  {
    ScratchDir dir;
    write_file(dir.file("t.csv"), table);
    // The link's target holds text in the form the program writes. A plain file with this text
    // would be removed with a note, as the earlier cases show, so the refusal here must come from
    // the link itself.
    write_file(dir.file("elsewhere.txt"), "0\t0\n100\t0\n");
    // The target is a relative name, which the system resolves from the folder that holds the
    // link, so the link leads to the file written just above.
    ASSERT_EQ(symlink("elsewhere.txt", dir.file("coordinates.txt").c_str()), 0);
    RunResult run = run_single("VELQUORN_data", {"t.csv"}, dir.path());
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(
        run.err,
        "VELQUORN_data: error: coordinates.txt: is there, perhaps from an earlier run, but "
        "this table has no x and y columns, so this run writes no coordinates file, and a "
        "symbolic link is not removed: remove it, so that it is not taken for this table's\n");
    EXPECT_EQ(list_dir(dir.path()),
              (std::vector<std::string>{"coordinates.txt", "elsewhere.txt", "t.csv"}));
    // Reading goes through the link, so this one check shows both that the link still leads to its
    // target and that the target's text is unchanged.
    EXPECT_EQ(read_file(dir.file("coordinates.txt")), "0\t0\n100\t0\n");
  }
  // A folder, and a link that leads nowhere, are no coordinates file: left, and nothing said.
  for (bool folder : {true, false}) {
    ScratchDir dir;
    write_file(dir.file("t.csv"), table);
    // Either way the name is taken but no regular file can be read there. symlink succeeds
    // although its target does not exist, which is how the link that leads nowhere is made.
    if (folder)
      ASSERT_EQ(mkdir(dir.file("coordinates.txt").c_str(), 0755), 0);
    else
      ASSERT_EQ(symlink("nowhere.txt", dir.file("coordinates.txt").c_str()), 0);
    RunResult run = run_single("VELQUORN_data", {"t.csv"}, dir.path());
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    // The listing must still hold coordinates.txt, which here is the folder or the broken link,
    // next to the three files the run writes.
    EXPECT_EQ(list_dir(dir.path()), (std::vector<std::string>{"J.txt", "coordinates.txt",
                                                              "input.txt", "sites.txt", "t.csv"}));
  }
  // Nor is a device named to take what would be written.
  {
    ScratchDir dir;
    write_file(dir.file("t.csv"), table);
    // A regular file named by --coordinates is refused when it exists and there is nothing to
    // write to it. /dev/null exists as well but is a device, so the run goes on with the warning
    // alone.
    RunResult run =
        run_single("VELQUORN_data", {"t.csv", "--coordinates", "/dev/null"}, dir.path());
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err,
              "VELQUORN_data: warning: this table has no x and y columns: no coordinates file "
              "(--coordinates /dev/null) is written\n");
    EXPECT_EQ(list_dir(dir.path()),
              (std::vector<std::string>{"J.txt", "input.txt", "sites.txt", "t.csv"}));
  }
}

// The columns that describe a site, kept in the patches file in patch order, as the patches
// file's reader gives them back; the other files as the same table without those columns gives.
TEST(VelquornData, KeepsTheSitesColumnsInThePatchesFile) {
  // The second folder gets the same table without area, habitat and elevation, to show that
  // keeping those columns changes nothing in the four files both runs write.
  ScratchDir dir, plain;
  // The rows are chosen to catch mistakes: the sites are not in alphabetical order, elevation
  // comes after the visit columns, and one habitat holds a comma and so needs its quotes.
  write_file(dir.file("t.csv"),
             "Site,x,y,area,habitat,y1.v1,y1.v2,y2.v1,elevation\n"
             "B,0,0,2,pasture,1,0,1,120\n"
             "A,5,1.5,0.5,\"natural, wet\",0,NA,1,80\n"
             "C,9,2,1,pasture,NA,NA,0,95.5\n");
  write_file(plain.file("t.csv"),
             "Site,x,y,y1.v1,y1.v2,y2.v1\nB,0,0,1,0,1\nA,5,1.5,0,NA,1\nC,9,2,NA,NA,0\n");
  RunResult run = run_single("VELQUORN_data", {"t.csv", "--patches", "p.csv"}, dir.path());
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  // The visit columns are gone and the rest keep the table's order, with the first heading written
  // as "site" although the table says "Site". The value with a comma is quoted again, or it would
  // be read back as two cells.
  EXPECT_EQ(read_file(dir.file("p.csv")),
            "site,x,y,area,habitat,elevation\nB,0,0,2,pasture,120\n"
            "A,5,1.5,0.5,\"natural, wet\",80\nC,9,2,1,pasture,95.5\n");
  RunResult without = run_single("VELQUORN_data", {"t.csv"}, plain.path());
  ASSERT_EQ(without.status, 0) << without.err;
  for (const char* file : {"input.txt", "J.txt", "coordinates.txt", "sites.txt"})
    EXPECT_EQ(read_file(dir.file(file)), read_file(plain.file(file))) << file;
  EXPECT_NE(run.out.find("Wrote input.txt, J.txt, coordinates.txt, sites.txt and p.csv: 3 "
                         "patches, 2 years\n"),
            std::string::npos)
      << run.out;

  // The patches file is read back and put in the order of sites.txt from the same run, so the
  // check covers the writer and the reader together and not just the text.
  const Patches p = in_patch_order(read_patches_file(dir.file("p.csv")), "p.csv",
                                   read_sites_file(dir.file("sites.txt")), "sites.txt");
  EXPECT_EQ(p.sites, (std::vector<std::string>{"B", "A", "C"}));
  EXPECT_EQ(p.x, (std::vector<double>{0.0, 5.0, 9.0}));
  // The area has a vector of its own and is not among the covariates, which is why two covariates
  // and not three are expected below.
  EXPECT_EQ(p.areas, (std::vector<double>{2.0, 0.5, 1.0}));
  // ASSERT, as the next lines index both entries and would read past the end of a shorter vector.
  ASSERT_EQ(p.covariates.size(), 2u);
  // A column of text is held as levels, each listed once in order of first appearance: pasture
  // from B, then "natural, wet" from A, and nothing new from C. The elevation, being numeric, is
  // held as values instead.
  EXPECT_EQ(p.covariates[0].levels, (std::vector<std::string>{"pasture", "natural, wet"}));
  EXPECT_EQ(p.covariates[1].values, (std::vector<double>{120.0, 80.0, 95.5}));

  // One writer, whatever the count of processes.
  for (int processes : {2, 4}) {
    ScratchDir again;
    write_file(again.file("t.csv"), read_file(dir.file("t.csv")));
    RunResult many =
        run_mpi(processes, "VELQUORN_data", {"t.csv", "--patches", "p.csv"}, again.path());
    ASSERT_EQ(many.status, 0) << many.err;
    // If each process wrote the file, or the rows depended on how the work was shared out, the
    // bytes would differ from those of the single run.
    EXPECT_EQ(read_file(again.file("p.csv")), read_file(dir.file("p.csv"))) << processes;
  }
}

// Each case either succeeds and is judged by the text of p.csv, or is refused and is judged by its
// exact message and by the table being alone in the folder.
TEST(VelquornData, PatchesFileCases) {
  const std::vector<std::string> refused = {"t.csv"};
  // An empty err is what marks a case as one that succeeds. It does not claim that the run is
  // silent, and the patches text is not looked at for a refused case.
  struct Case {
    const char* what;
    std::string table;
    std::vector<std::string> args;
    std::string err;      // "" for a run that succeeds
    std::string patches;  // what p.csv then holds
  };
  const Case cases[] = {
      {"long layout: one value per site, a number written two ways",
       "site,year,visit,detected,x,y,habitat,elev\nA,1,1,1,0,0,pasture,10\n"
       "A,1,2,0,0,0,pasture,10.0\nB,1,1,0,3,4,natural,7\n",
       {"--layout", "long", "t.csv", "--patches", "p.csv"},
       "",
       "site,x,y,habitat,elev\nA,0,0,pasture,10\nB,3,4,natural,7\n"},
      {"long layout: a site's value differs between two rows",
       "site,year,visit,detected,habitat\nA,1,1,1,pasture\nA,1,2,0,pasture\nB,1,1,1,x\n"
       "A,2,1,1,natural\n",
       {"--layout", "long", "t.csv", "--patches", "p.csv"},
       "VELQUORN_data: error: t.csv: line 5: column 5 (habitat): site 'A' has 'natural' here but "
       "'pasture' on line 2\n",
       ""},
      {"coordinates missing for a site: no x and y columns, as no coordinates file",
       "site,x,y,habitat,y1.v1\nA,0,0,open,1\nB,,,shade,0\n",
       {"t.csv", "--patches", "p.csv"},
       "",
       "site,habitat\nA,open\nB,shade\n"},
      {"no header line: the site names alone",
       "A,1,0\nB,0,1\n",
       {"--visits-per-year", "2", "t.csv", "--patches", "p.csv"},
       "",
       "site\nA\nB\n"},
      {"an area that is no number above 0, named by the table's line and column",
       "site,y1.v1,area\nA,1,2\nB,0,0\n",
       {"t.csv", "--patches", "p.csv"},
       "VELQUORN_data: error: t.csv: line 3: column 3 (area): '0' is not a number above 0\n",
       ""},
      {"a column of numbers with an empty cell: a value missing, which a model naming it refuses",
       "site,elev,y1.v1\nA,1,1\nB,,0\n",
       {"t.csv", "--patches", "p.csv"},
       "",
       "site,elev\nA,1\nB,\n"},
      {"a column that the patches file would name twice",
       "name,site,y1.v1\nA,u,1\nB,v,0\n",
       {"t.csv", "--patches", "p.csv"},
       "VELQUORN_data: error: t.csv: line 1: column 2 (site): the same name as column 1\n",
       ""},
      {"the same, the columns apart",
       "site,y1.v1,habitat,y2.v1,Habitat\nA,1,u,0,v\n",
       {"t.csv", "--patches", "p.csv"},
       "VELQUORN_data: error: t.csv: line 1: column 5 (Habitat): the same name as column 3\n",
       ""},
      {"without --patches a site's column is refused as before",
       "site,habitat,y1.v1\nA,open,1\n",
       {"t.csv"},
       "VELQUORN_data: error: t.csv: line 1: column 2 (habitat): cannot tell the year and visit "
       "from the name: name the visit columns like y1.v1, y1.v2, y2.v1, or give "
       "--visits-per-year J\n",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    write_file(dir.file("t.csv"), c.table);
    RunResult run = run_single("VELQUORN_data", c.args, dir.path());
    if (c.err.empty()) {
      // A run that fails here ends the whole test, not just this case, as ASSERT returns from the
      // test function; without p.csv there would be nothing to compare.
      ASSERT_EQ(run.status, 0) << run.err;
      EXPECT_EQ(read_file(dir.file("p.csv")), c.patches);
    } else {
      EXPECT_EQ(run.status, 1);
      EXPECT_EQ(run.err, c.err);
      EXPECT_EQ(list_dir(dir.path()), refused);
    }
  }
}

// The run function alone, in the test's own process without mpirun, writes the program's files.
TEST(VelquornData, TheRunInThisProcessWritesTheProgramsFiles) {
  ScratchDir dir;
  // The helper is given the arguments, the options that name output files, and the call to make.
  // The lambda does by hand what the program does around run_data: it names the program in a
  // RunContext and parses the command line.
  expect_run_here_writes_the_programs_files(
      "VELQUORN_data", {"--layout", "long", kExamples + "survey_long.csv"},
      {"-i", "-J", "--coordinates", "--sites", "--patches"}, dir, [](CommandLine& line) {
        RunContext ctx;
        ctx.program = "VELQUORN_data";
        return run_data(ctx, parse_data_options(line.argc(), line.argv()));
      });
}

}  // namespace
}  // namespace velquorn

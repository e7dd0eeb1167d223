// VELQUORN_data end to end: the example spreadsheets in both layouts to the example data files,
// and refusals that leave nothing behind.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_support.hpp"

namespace velquorn {
namespace {

using testing::list_dir;
using testing::read_file;
using testing::run_single;
using testing::RunResult;
using testing::ScratchDir;
using testing::write_file;

// The source folder is a macro that has to be defined when this file is compiled. The closing
// slash lets the tests append a file name directly.
const std::string kExamples = std::string(VELQUORN_SOURCE_DIR) + "/examples/";

TEST(VelquornData, BothExampleLayoutsGiveTheExampleDataFiles) {
  ScratchDir wide, tall;
  // No --layout is given, so this run also checks that wide is the layout taken by default. Its
  // standard error must stay empty: the example table gives no cause for a warning.
  RunResult w = run_single("VELQUORN_data", {kExamples + "survey_wide.csv"}, wide.path());
  ASSERT_EQ(w.status, 0) << w.err;
  EXPECT_EQ(w.err, "");
  // The option -i renames the observation file alone, so this folder holds obs.txt beside J.txt,
  // coordinates.txt and sites.txt under their usual names.
  RunResult l =
      run_single("VELQUORN_data",
                 {"--layout", "long", kExamples + "survey_long.csv", "-i", "obs.txt"}, tall.path());
  ASSERT_EQ(l.status, 0) << l.err;
  EXPECT_NE(w.out.find("Sites: 8; years: 10, from 2011 to 2020\n"), std::string::npos) << w.out;
  EXPECT_NE(w.out.find("Wrote input.txt, J.txt, coordinates.txt and sites.txt: 8 patches, 10 "
                       "years\n"),
            std::string::npos)
      << w.out;
  EXPECT_EQ(read_file(wide.file("input.txt")), read_file(kExamples + "input.txt"));
  EXPECT_EQ(read_file(wide.file("J.txt")), read_file(kExamples + "J.txt"));
  EXPECT_EQ(read_file(tall.file("obs.txt")), read_file(kExamples + "input.txt"));
  EXPECT_EQ(read_file(tall.file("J.txt")), read_file(kExamples + "J.txt"));
  // These two files are compared between the layouts rather than with the examples folder; the
  // wide run's copies are then checked against literal text below.
  for (const char* file : {"coordinates.txt", "sites.txt"})
    EXPECT_EQ(read_file(tall.file(file)), read_file(wide.file(file))) << file;
  EXPECT_EQ(read_file(wide.file("sites.txt")), "P1\nP2\nP3\nP4\nP5\nP6\nP7\nP8\n");
  // Twelve characters cover the first two lines, "0\t0\n" and "100\t0\n", and the first two digits
  // of the third.
  EXPECT_EQ(read_file(wide.file("coordinates.txt")).substr(0, 12), "0\t0\n100\t0\n20");
}

TEST(VelquornData, WarnsOnStandardErrorAndLeavesOutIncompleteCoordinates) {
  ScratchDir dir;
  // Site B has visits in both years but an empty x and y, while A is complete. One such site is
  // enough for the whole coordinates file to be left out, since its lines would no longer match
  // the patches.
  write_file(dir.file("t.csv"), "site,x,y,y1.v1,y2.v1\nA,0,0,1,1\nB,,,0,1\n");
  RunResult run = run_single("VELQUORN_data", {"t.csv"}, dir.path());
  ASSERT_EQ(run.status, 0) << run.err;
  // The comparison is exact, so a second warning or a repeated one would fail it.
  EXPECT_EQ(run.err,
            "VELQUORN_data: warning: 1 site with visits but no coordinates ('B'): no coordinates "
            "file is written\n");
  EXPECT_NE(run.out.find("Wrote input.txt, J.txt and sites.txt: 2 patches, 2 years\n"),
            std::string::npos)
      << run.out;
  // The names are in byte order, which puts the capital J before the lower-case names. The absence
  // of coordinates.txt is what the warning promised.
  EXPECT_EQ(list_dir(dir.path()),
            (std::vector<std::string>{"J.txt", "input.txt", "sites.txt", "t.csv"}));
}

TEST(VelquornData, RefusalsWriteNothing) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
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
    // Both tables are written for every case, even where the arguments name neither, so one
    // expected listing serves all of them.
    ScratchDir dir;
    write_file(dir.file("t.csv"), "site,y1.v1\nA,1\nB,0\n");
    write_file(dir.file("bad.csv"), "site,y1.v1\nA,1\nB,2\n");
    RunResult run = run_single("VELQUORN_data", c.args, dir.path());
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    // The two tables and nothing else may be left, so a program that opened an output before
    // checking its arguments or its table would fail here.
    EXPECT_EQ(list_dir(dir.path()), (std::vector<std::string>{"bad.csv", "t.csv"}));
  }
}

}  // namespace
}  // namespace velquorn

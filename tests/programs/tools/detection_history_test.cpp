// Detection histories read from spreadsheet CSV in both layouts, their figures and warnings, and
// the refusals of what cannot be read.
#include "detection_history.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "errors.hpp"
#include "test_support.hpp"

namespace velquorn {
namespace {

using testing::ScratchDir;
using testing::write_file;

// Three sites over three years, two visits a year, counted by hand:
//   detections  year 1: 1 0 0   year 2: 0 2 0   year 3: 1 0 0
//   visits      year 1: 2 1 2   year 2: 2 2 1   year 3: 1 0 2
const char* const kWide =
    "site,x,y,y1.v1,y1.v2,y2.v1,y2.v2,y3.v1,y3.v2\n"
    "A,0,0,1,0,0,0,1,NA\n"
    "B,3,4,0,NA,1,1,NA,NA\n"
    "C,6,8,0,0,,0,0,0\n";

// The same visits one a row, the columns in another order, some visits not made left out and
// the coordinates of one row left empty.
const char* const kLong =
    "detected,visit,year,site,x,y\n"
    "1,1,1,A,0,0\n0,2,1,A,0,0\n0,1,2,A,0,0\n0,2,2,A,0,0\n1,1,3,A,0,0\n"
    "0,1,1,B,3,4\nNA,2,1,B,3,4\n1,1,2,B,,\n1,2,2,B,3,4\n"
    "0,1,1,C,6,8\n0,2,1,C,6,8\n0,2,2,C,6,8\n0,1,3,C,6,8\n0,2,3,C,6,8\n";

// Copies a matrix into a plain vector so that a whole table can be compared with one list of
// numbers. The lists in these tests run year by year, the sites in order within each year.
std::vector<int> cells(const IntMatrix& m) {
  // Takes the first rows times columns values from data(), which relies on the matrix storing its
  // rows one after another without gaps.
  return std::vector<int>(m.data(), m.data() + m.rows() * m.columns());
}

// The reader takes a path, so the text goes through a file in a scratch directory of its own.
// Tests that compare a message holding the path cannot use this helper, as the path is not handed
// back. An InputError is not caught here and fails the calling test.
DetectionHistory read_text(const std::string& text, const HistoryOptions& options = {}) {
  ScratchDir dir;
  write_file(dir.file("t.csv"), text);
  return read_detection_history(dir.file("t.csv"), options);
}

TEST(DetectionHistory, EveryFormOfOneDataSetGivesTheSameCounts) {
  // Three values to a year, for A, B and C: B's 2 is the fifth value, year 2. The counts of visits
  // are needed beside these, since a 0 here means "not seen" for C in year 1 (two visits) but "not
  // looked for" for B in year 3 (no visit).
  const std::vector<int> detections = {1, 0, 0, 0, 2, 0, 1, 0, 0};
  const std::vector<int> visits = {2, 1, 2, 2, 2, 1, 1, 0, 2};
  HistoryOptions longLayout;
  longLayout.layout = HistoryLayout::kLong;
  HistoryOptions twoPerYear;
  twoPerYear.visitsPerYear = 2;
  // One way of writing the data set. The text and options go to the reader; `coordinates` says
  // whether the form has x and y columns, which the two forms without a header lack.
  struct Case {
    const char* what;
    std::string text;
    HistoryOptions options;
    bool coordinates;
  };
  // A visit not made may be NA, an empty cell or, in the long layout, a row that is not there. C's
  // first visit of year 2 is an empty cell in kWide and has no row in kLong, yet both must give C
  // one visit that year. B has no row at all for year 3 in kLong and must still get a 0 there.
  const Case cases[] = {
      {"wide", kWide, {}, true},
      {"long", kLong, longLayout, true},
      {"spreadsheet's UTF-8 with CRLF, quoted names, a blank row and trailing separators",
       "\xEF\xBB\xBFsite,x,y,y1.v1,y1.v2,y2.v1,y2.v2,y3.v1,y3.v2\r\n\"A\",0,0,1,0,0,0,1,NA\r\n"
       ",,,,,,,,\r\nB,3,4,0,NA,1,1,NA,NA,,\r\n\"C\" ,6,8,0,0,,0,0,0\r\n",
       {},
       true},
      {"semicolons",
       "site;x;y;y1.v1;y1.v2;y2.v1;y2.v2;y3.v1;y3.v2\nA;0;0;1;0;0;0;1;NA\n"
       "B;3;4;0;NA;1;1;NA;NA\nC;6;8;0;0;;0;0;0\n",
       {},
       true},
      {"tabs and other names",
       "site\tx\ty\t1_1\t1_2\t2_1\t2_2\t3_1\t3_2\nA\t0\t0\t1\t0\t0\t0\t1\tNA\n"
       "B\t3\t4\t0\tNA\t1\t1\tNA\tNA\nC\t6\t8\t0\t0\t\t0\t0\t0\n",
       {},
       true},
      {"no header, visits grouped by count", "A,1,0,0,0,1,NA\nB,0,NA,1,1,NA,NA\nC,0,0,,0,0,0\n",
       twoPerYear, false},
      {"header names that agree with the count", kWide, twoPerYear, true},
      {"empty header cells past the last column, as a spreadsheet saves them",
       "site,x,y,y1.v1,y1.v2,y2.v1,y2.v2,y3.v1,y3.v2,,,\nA,0,0,1,0,0,0,1,NA,,,\n"
       "B,3,4,0,NA,1,1,NA,NA\nC,6,8,0,0,,0,0,0,\n",
       {},
       true},
      {"the same, the visits grouped by count",
       "site,x,y,y1.v1,y1.v2,y2.v1,y2.v2,y3.v1,y3.v2,,\nA,0,0,1,0,0,0,1,NA,,\n"
       "B,3,4,0,NA,1,1,NA,NA\nC,6,8,0,0,,0,0,0,\n",
       twoPerYear, true},
      {"long, with empty header cells past the last column",
       "site,year,visit,detected,x,y,,\nA,1,1,1,0,0\nA,1,2,0,0,0,,\nA,2,1,0,0,0\nA,2,2,0,0,0\n"
       "A,3,1,1,0,0\nB,1,1,0,3,4\nB,2,1,1,3,4\nB,2,2,1,3,4\nC,1,1,0,6,8\nC,1,2,0,6,8\n"
       "C,2,2,0,6,8\nC,3,1,0,6,8\nC,3,2,0,6,8\n",
       longLayout, true},
      {"long without a header",
       "A,1,1,1\nA,1,2,0\nA,2,1,0\nA,2,2,0\nA,3,1,1\nB,1,1,0\nB,2,1,1\nB,2,2,1\nB,3,1,NA\n"
       "C,1,1,0\nC,1,2,0\nC,2,2,0\nC,3,1,0\nC,3,2,0\n",
       longLayout, false},
  };
  for (const Case& c : cases) {
    // A failed EXPECT does not end the loop, so the trace is what tells which form went wrong.
    SCOPED_TRACE(c.what);
    const DetectionHistory h = read_text(c.text, c.options);
    EXPECT_EQ(h.sites, (std::vector<std::string>{"A", "B", "C"}));
    // In the form without a header that is grouped by count, the years 1 to 3 come from position
    // alone: six visit columns at two a year make three years.
    EXPECT_EQ(h.years, (std::vector<long>{1, 2, 3}));
    EXPECT_EQ(cells(detection_counts(h)), detections);
    EXPECT_EQ(cells(visit_counts(h)), visits);
    // An ASSERT rather than an EXPECT, because the lines below reach through the coordinates of
    // single sites, which must exist for that. A mismatch ends the test, so later forms are not
    // tried.
    ASSERT_EQ(coordinates_complete(h), c.coordinates);
    if (c.coordinates) {
      // The coordinates follow the order of the sites: index 1 is B, index 2 is C. In kLong one of
      // B's rows has empty coordinates, and the 3 must still come from its other rows.
      EXPECT_EQ(h.coordinates[1]->x, 3.0);
      EXPECT_EQ(h.coordinates[2]->y, 8.0);
    }
  }
}

TEST(DetectionHistory, SummaryFiguresCountedByHand) {
  // Year 2 by hand: A 0 0, B 1 1, C empty 0. That is 2 + 2 + 1 = 5 visits at 3 sites, 1 of them
  // with a detection, so 1/3 = 0.333; the first visit has 1 detection in 2 and the second 1 in 3.
  // In year 3 B is not visited, so the share is 1 of 2 sites, not of 3. The 4/5 adds A in year 1
  // (1 of 2), B in year 2 (2 of 2) and A in year 3 (1 of 1).
  const std::vector<std::string> expected = {
      "Sites: 3; years: 3, from 1 to 3",
      "year  visits  sites surveyed  sites detected  naive occupancy  detections/visits by visit",
      "1          5               3               1            0.333  1/3 0/2",
      "2          5               3               1            0.333  1/2 1/3",
      "3          3               2               1            0.500  1/2 0/1",
      "Detections per visit in the site-years with a detection: 4/5 = 0.800 (above the "
      "detection probability, as each of those had one)",
      // 1 + 2 + 1 detections in 2, 2 and 1 visits: 4 f / (1 - (1 - f)^2) + 1 = 4 at f = 2/3.
      "Detection probability: VELQUORN_fit estimates it, with e and c, from the files written "
      "here",
      "Sites surveyed but never detected: 1 ('C')",
      "Sites seen, then not seen while surveyed, then seen again: 1 ('A')",
  };
  const DetectionHistory h = read_text(kWide);
  // Compares the whole list, so wording, column spacing and the order of the lines all count.
  EXPECT_EQ(history_summary(h), expected);
  // Nothing to warn of here: each site is visited at least once, each year has a detection and the
  // three sites have coordinates.
  EXPECT_TRUE(history_warnings(h).empty());
}

TEST(DetectionHistory, WarnsWhatTheModelCannotTake) {
  // D is never visited and has no coordinates, year 2 has visits but no detection, year 3 none,
  // and E was visited without coordinates.
  const DetectionHistory h =
      read_text("site,x,y,y1.v1,y2.v1,y4.v1\nA,0,0,1,0,1\nD,,,NA,NA,NA\nE,NA,NA,0,0,1\n");
  // The header names years 1, 2 and 4. Year 3 is filled in, so that the years run without a gap
  // and the table has a row for it.
  EXPECT_EQ(h.years, (std::vector<long>{1, 2, 3, 4}));
  // Four years of A, D and E: D's place is 0 in each year, and the third group of three is the
  // year that was filled in.
  EXPECT_EQ(cells(visit_counts(h)), (std::vector<int>{1, 0, 1, 1, 0, 1, 0, 0, 0, 1, 0, 1}));
  // Sites never visited come first, then the years in order, then the coordinates. Each problem is
  // told once: D also lacks coordinates but is named only as never visited, and year 3 also lacks
  // a detection but is named only as having no visit.
  const std::vector<std::string> expected = {
      "1 site never visited ('D'): such a patch enters the model with its state never observed; "
      "keep it only if it is habitat that the others are colonised from",
      "year 2 has visits but no detection: had no patch been occupied, none could be colonised "
      "again from within the patches; check that visits not made are NA or empty rather than 0",
      "year 3 has no visit: it enters the files as a year in which no patch was surveyed",
      "1 site with visits but no coordinates ('E'): no coordinates file is written",
  };
  EXPECT_EQ(history_warnings(h), expected);
  EXPECT_FALSE(coordinates_complete(h));
}

// With --visits-per-year, names that agree with it give the years and visits their labels; names
// that give no year and visit say nothing.
TEST(DetectionHistory, AgreeingNamesLabelTheYearsOfTheCount) {
  HistoryOptions twoPerYear;
  twoPerYear.visitsPerYear = 2;
  struct Case {
    std::string header;
    std::vector<long> years;
    std::vector<long> visits;  // of each year
  };
  // Labels may start anywhere as long as they step as the count does: visits numbered 0 and 1 are
  // kept so. In the fourth header v1 and v2 give no year, but y8 names the second group, so the
  // first is counted back to 8 - 1 = 7. Names that say nothing leave the plain positions 1 and 2.
  const Case cases[] = {
      {"site,y2011.v1,y2011.v2,y2012.v1,y2012.v2", {2011, 2012}, {1, 2}},
      {"site,2015_0,2015_1,2016_0,2016_1", {2015, 2016}, {0, 1}},
      {"site,first,second,third,fourth", {1, 2}, {1, 2}},
      {"site,v1,v2,y8.v1,y8.v2", {7, 8}, {1, 2}},
      {"site,y1.v1,y1.v2,y2.v1,y2.v2,,,", {1, 2}, {1, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.header);
    // The same two rows go under each header, because the names may change the labels but not the
    // counts. A has 1 0 and then NA 1, B has 0 0 and then 1 1: detections 1 0 and 1 2, visits 2 2
    // and 1 2.
    const DetectionHistory h = read_text(c.header + "\nA,1,0,NA,1\nB,0,0,1,1\n", twoPerYear);
    // Holds for first, second, third, fourth as well: a first line without an outcome in its visit
    // cells is a header even when its names give no year.
    EXPECT_TRUE(h.hadHeader);
    EXPECT_EQ(h.sites, (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(h.years, c.years);
    // One list of visit labels for each year, here the same for both.
    EXPECT_EQ(h.visitLabels, (std::vector<std::vector<long>>{c.visits, c.visits}));
    EXPECT_EQ(cells(detection_counts(h)), (std::vector<int>{1, 0, 1, 2}));
    EXPECT_EQ(cells(visit_counts(h)), (std::vector<int>{2, 2, 1, 2}));
  }
}

// Visits that stop at the first detection: the site-years with a detection say little of the
// detection probability, and the summary gives no figure of it from them.
TEST(DetectionHistory, SummaryGivesNoDetectionProbabilityOfItsOwn) {
  // Site-years with a detection: A 1 of 2 and 1 of 1, B 1 of 3 and 1 of 2, C 1 of 1 in year 1, D 1
  // of 3 in year 2, together 6 of 12. C's year 2 and D's year 1, three visits each without a
  // detection, stay out; with them the figure would be 6 of 18.
  const DetectionHistory h = read_text(
      "site,y1.v1,y1.v2,y1.v3,y2.v1,y2.v2,y2.v3\nA,0,1,NA,1,NA,NA\nB,0,0,1,0,1,NA\n"
      "C,1,NA,NA,0,0,0\nD,0,0,0,0,0,1\n");
  const std::vector<std::string> summary = history_summary(h);
  // The index depends on the number of years: the line of sites, the table's heading and two year
  // lines take 0 to 3. Another year in the data would move this line and the next one down.
  EXPECT_EQ(summary[4],
            "Detections per visit in the site-years with a detection: 6/12 = 0.500 (above the "
            "detection probability, as each of those had one)");
  EXPECT_EQ(summary[5],
            "Detection probability: VELQUORN_fit estimates it, with e and c, from the files "
            "written here");
  for (const std::string& line : summary)
    EXPECT_EQ(line.find("estimated from"), std::string::npos) << line;
}

TEST(DetectionHistory, RefusesWithLineAndColumn) {
  HistoryOptions longLayout;
  longLayout.layout = HistoryLayout::kLong;
  HistoryOptions twoPerYear;
  twoPerYear.visitsPerYear = 2;
  HistoryOptions threePerYear;
  threePerYear.visitsPerYear = 3;
  struct Case {
    std::string text;
    HistoryOptions options;
    std::string message;  // after "FILE: "
  };
  const Case cases[] = {
      {"site,y1.v1,y1.v2\nA,1,0\nB,0,2\n",
       {},
       "line 3: column 3 (y1.v2): '2' is not 0, 1, NA or empty"},
      {"site,y1.v1\nA,1\nB,0\nA,0\n", {}, "line 4: column 1: site 'A' is already on line 2"},
      {"site,y1.v1,y1.v2\nA,1\n", {}, "line 2: has 2 columns, not the 3 of the first line"},
      {"site;x;y;y1.v1\nA;1,5;2;1\n", {}, "line 2: column 2 (x): '1,5' is not a number"},
      {"site,x,y,y1.v1\nA,1,,1\n",
       {},
       "line 2: column 3 (y): is empty, but the other coordinate is given"},
      {"site,first,second\nA,1,0\n",
       {},
       "line 1: column 2 (first): cannot tell the year and visit from the name: name the visit "
       "columns like y1.v1, y1.v2, y2.v1, or give --visits-per-year J"},
      {"site,y1.v1,y1.v1\nA,1,0\n",
       {},
       "line 1: column 3 (y1.v1): the same year and visit as column 2 (y1.v1)"},
      {"A,1,0\n",
       {},
       "has no header line to tell each visit's year: give --visits-per-year J or "
       "name the visit columns like y1.v1, y1.v2, y2.v1"},
      {"site,y1,y2\nA,1,0\n", threePerYear,
       "line 1: has 2 visit columns, not a multiple of --visits-per-year 3"},
      {"\"A,1,0\n", threePerYear, "line 1: column 1: a quote is not closed"},
      {"site,year,visit,detected\nA,1,1,1\n",
       {},
       "line 1: column 2 (year): a column of the long layout (give --layout long)"},
      {"\n\n", {}, "holds no rows"},
      {"site,y1.v1,y10001.v1\nA,1,0\n",
       {},
       "names the years 1 to 10001: more than 10000 years (is a year or a visit column "
       "misnamed?)"},
      {"site,year,visit,detected\nA,2015a,1,1\n", longLayout,
       "line 2: column 2 (year): '2015a' is not a whole number"},
      {"site,year,visit,detected\nA,1,1,1\nA,1,1,0\n", longLayout,
       "line 3: site 'A', year 1, visit 1 is already on line 2"},
      {"site,year,visit\nA,1,1\n", longLayout,
       "line 1: has no column named detected (the long layout needs site, year, visit and "
       "detected)"},
      {"site,year,visit,detected,x,y\nA,1,1,1,0,0\nA,1,2,1,0,5\n", longLayout,
       "line 3: site 'A' has other coordinates than on an earlier line"},
      {"site,year,visit,detected\n,1,1,1\n", longLayout,
       "line 2: column 1 (site): the site has no name"},
      // A first line with an outcome is the first site's, whatever its first visit holds.
      {"A,-,1,0,1\nB,0,1,NA,1\n", twoPerYear,
       "line 1: column 2: '-' is not 0, 1, NA or empty (the first line is data, not a header, as "
       "column 3 holds '1')"},
      {"A,NaN,0,1,1\nB,0,1,NA,1\n", twoPerYear,
       "line 1: column 2: 'NaN' is not 0, 1, NA or empty (the first line is data, not a header, "
       "as column 3 holds '0')"},
      {"A,N/A,NA,1,1\nB,0,1,NA,1\n", twoPerYear,
       "line 1: column 2: 'N/A' is not 0, 1, NA or empty (the first line is data, not a header, "
       "as column 3 holds 'NA')"},
      {"A,?,,1,1\nB,0,1,NA,1\n", twoPerYear,
       "line 1: column 2: '?' is not 0, 1, NA or empty (the first line is data, not a header, as "
       "column 3 is empty)"},
      {"A,1,yes,1,1\nB,0,1,NA,1\n", twoPerYear,
       "line 1: column 3: 'yes' is not 0, 1, NA or empty (the first line is data, not a header, "
       "as column 2 holds '1')"},
      {"\n\nA,?,1\n",
       {},
       "line 3: column 2: '?' is not 0, 1, NA or empty (the first line is data, not a header, as "
       "column 3 holds '1')"},
      // A header with a name left out, or a named column past its empty cells, is no header.
      {"site,y1.v1,,y1.v2\nA,1,0,1\n", threePerYear,
       "line 1: column 2: 'y1.v1' is not 0, 1, NA or empty (the first line is data, not a header, "
       "as column 3 is empty)"},
      {"site,y1.v1,\nA,1,0\n",
       {},
       "line 1: column 2: 'y1.v1' is not 0, 1, NA or empty (the first line is data, not a header, "
       "as column 3 is empty)"},
      // The header's names against --visits-per-year: the years in another order, a year left
      // out, years of three visits, visits in another order.
      {"site,y2.v1,y2.v2,y1.v1,y1.v2\nA,1,0,0,1\n", twoPerYear,
       "line 1: --visits-per-year 2 makes column 3 (y2.v2) year 1, visit 2 and column 4 (y1.v1) "
       "year 2, visit 1, but their names say year 2, visit 2 and year 1, visit 1: leave out "
       "--visits-per-year to take each visit's year and visit from its column's name, or rename "
       "the columns"},
      {"site,x,y,y2011.v1,y2011.v2,y2013.v1,y2013.v2\nA,0,0,1,0,0,1\n", twoPerYear,
       "line 1: --visits-per-year 2 makes column 5 (y2011.v2) year 1, visit 2 and column 6 "
       "(y2013.v1) year 2, visit 1, but their names say year 2011, visit 2 and year 2013, visit 1: "
       "leave out --visits-per-year to take each visit's year and visit from its column's name, "
       "or rename the columns"},
      {"site,1_1,1_2,1_3,2_1,2_2,2_3\nA,1,0,0,1,0,0\n", twoPerYear,
       "line 1: --visits-per-year 2 makes column 3 (1_2) year 1, visit 2 and column 4 (1_3) year "
       "2, visit 1, but their names say year 1, visit 2 and year 1, visit 3: leave out "
       "--visits-per-year to take each visit's year and visit from its column's name, or rename "
       "the columns"},
      {"site,y1.v2,y1.v1,y2.v1,y2.v2\nA,1,0,0,1\n", twoPerYear,
       "line 1: --visits-per-year 2 makes column 2 (y1.v2) year 1, visit 1 and column 3 (y1.v1) "
       "year 1, visit 2, but their names say year 1, visit 2 and year 1, visit 1: leave out "
       "--visits-per-year to take each visit's year and visit from its column's name, or rename "
       "the columns"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Written out here instead of calling read_text, because the expected message starts with the
    // path of the file.
    ScratchDir dir;
    write_file(dir.file("t.csv"), c.text);
    try {
      read_detection_history(dir.file("t.csv"), c.options);
      // Reached only when the reader accepts the text. It records a failure without leaving the
      // loop, so the remaining cases still run. An exception of another type is not caught below
      // and fails the test.
      ADD_FAILURE() << "read: " << c.text;
    } catch (const InputError& error) {
      // Compares the complete message by content, the std::string on the right making it more than
      // a comparison of pointers.
      EXPECT_EQ(error.what(), dir.file("t.csv") + ": " + c.message);
    }
  }
}

}  // namespace
}  // namespace velquorn

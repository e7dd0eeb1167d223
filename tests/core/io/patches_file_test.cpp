/*
 * Exercises the reader of patch tables from both sides: the refusals it words and the tables it
 * accepts. Each test writes small CSV texts into a scratch folder, reads them back through
 * read_patches_file and compares whole vectors or whole messages, so a changed wording or order
 * fails here. The later tests carry the result further, putting the rows in the order of a sites
 * file with in_patch_order and sending cells written by patches_cell back through the reader.
 */
#include "patches_file.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "input_error.hpp"
#include "test_support.hpp"

namespace velquorn {
namespace {

using testing::input_error;
using testing::ScratchDir;
using testing::write_file;

TEST(PatchesFile, RefusesWhatItCannotUseNamingTheLine) {
  struct Case {
    const char* text;
    std::string message;
  };
  // Column names clash regardless of case, as area and Area show. Coordinates need both x and y,
  // and an area must be a number above 0, which shuts out 0, negatives and inf. A blank line is
  // refused only when a row follows it; the next test ends its file with blank lines and reads.
  const Case cases[] = {
      {"name,x,y\nA,0,0\n", "p.csv: line 1: has no column named site"},
      {"site,area,Area\nA,1,2\n", "p.csv: line 1: column 3 (Area): the same name as column 2"},
      {"site,habitat,habitat\nA,a,b\n",
       "p.csv: line 1: column 3 (habitat): the same name as column 2"},
      {"site,,elev\nA,1,2\n", "p.csv: line 1: column 2 has no name"},
      {"site,x\nA,0\n", "p.csv: line 1: has a column named x but none named y"},
      {"site,y\nA,0\n", "p.csv: line 1: has a column named y but none named x"},
      {"site,elev\nA,1\nB,2,3\n", "p.csv: line 3: has 3 fields, not the 2 of the header"},
      {"site,elev\nA,1\nB\n", "p.csv: line 3: has 1 field, not the 2 of the header"},
      {"site,elev\nA,1\n,2\n", "p.csv: line 3: column 1 (site): the site has no name"},
      {"site,elev\nA,1\nB,2\nA,3\n", "p.csv: line 4: site A is already on line 2"},
      {"site,x,y\nA,0,0\nB,,1\n", "p.csv: line 3: column 2 (x): '' is not a number"},
      {"site,x,y\nA,0,north\n", "p.csv: line 2: column 3 (y): 'north' is not a number"},
      {"site,area\nA,1\nB,0\n", "p.csv: line 3: column 2 (area): '0' is not a number above 0"},
      {"site,area\nA,-2\n", "p.csv: line 2: column 2 (area): '-2' is not a number above 0"},
      {"site,area\nA,big\n", "p.csv: line 2: column 2 (area): 'big' is not a number above 0"},
      {"site,area\nA,inf\n", "p.csv: line 2: column 2 (area): 'inf' is not a number above 0"},
      {"site,elev\nA,1\n\nB,2\n", "p.csv: line 3: is blank, between rows"},
      {"site,elev\n", "p.csv: holds no site rows"},
      {"", "p.csv: is empty: it needs a header line naming site"},
      {"site,habitat\nA,\"open\n", "p.csv: line 2: column 2: a quote is not closed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // A new folder for each case, so the full path in the message differs from the plain "p.csv"
    // of the table.
    ScratchDir dir;
    write_file(dir.file("p.csv"), c.text);
    // The table's messages start with the five characters "p.csv". Dropping them and putting the
    // real path in front turns "p.csv: holds no site rows" into the path followed by ": holds no
    // site rows".
    EXPECT_EQ(input_error([&] { read_patches_file(dir.file("p.csv")); }),
              dir.file("p.csv") + c.message.substr(5));
  }
}

TEST(PatchesFile, ReadsCoordinatesAreasAndColumnsOfNumbersAndOfText) {
  ScratchDir dir;
  // One file gathers the forms that must not disturb the values: a UTF-8 byte order mark before
  // the header, CRLF line ends, quoted cells holding a comma or doubled quotes, an exponent, and
  // blank lines at the end.
  write_file(dir.file("p.csv"),
             "\xEF\xBB\xBFsite,x,y,area,habitat,elevation,note\r\n"
             "A,0,10,2.5,pasture,120,\"dry, grazed\"\r\n"
             "B,5,0,0.5,natural,-3.5,\r\n"
             "\" C \",1e2,2,1,pasture,0,\"say \"\"wet\"\"\"\r\n"
             "\r\n\r\n");
  const Patches p = read_patches_file(dir.file("p.csv"));
  // Spaces inside quotes belong to the name, so " C " keeps both of them.
  EXPECT_EQ(p.sites, (std::vector<std::string>{"A", "B", " C "}));
  EXPECT_EQ(p.lines, (std::vector<long>{2, 3, 4}));
  ASSERT_TRUE(p.hasCoordinates);
  EXPECT_EQ(p.x, (std::vector<double>{0.0, 5.0, 100.0}));
  EXPECT_EQ(p.y, (std::vector<double>{10.0, 0.0, 2.0}));
  ASSERT_TRUE(p.hasAreas);
  EXPECT_EQ(p.areas, (std::vector<double>{2.5, 0.5, 1.0}));
  // Seven columns less site, x, y and area leave three covariates, in file order.
  ASSERT_EQ(p.covariates.size(), 3u);
  const Covariate& habitat = p.covariates[0];
  EXPECT_EQ(habitat.name, "habitat");
  EXPECT_EQ(habitat.kind, CovariateKind::kText);
  // Levels are numbered as they first appear: pasture is 0 and natural 1, so the third patch,
  // pasture again, points back to 0.
  EXPECT_EQ(habitat.levels, (std::vector<std::string>{"pasture", "natural"}));
  EXPECT_EQ(habitat.levelOfPatch, (std::vector<std::size_t>{0, 1, 0}));
  const Covariate& elevation = p.covariates[1];
  EXPECT_EQ(elevation.name, "elevation");
  EXPECT_EQ(elevation.kind, CovariateKind::kNumeric);
  EXPECT_EQ(elevation.values, (std::vector<double>{120.0, -3.5, 0.0}));
  // Text with an empty cell: the cell is a missing value, not a level.
  const Covariate& note = p.covariates[2];
  EXPECT_EQ(note.kind, CovariateKind::kText);
  EXPECT_EQ(note.levels, (std::vector<std::string>{"dry, grazed", "say \"wet\""}));
  EXPECT_EQ(note.missing, (std::vector<unsigned char>{0, 1, 0}));
  EXPECT_EQ(elevation.missing, (std::vector<unsigned char>{0, 0, 0}));

  // Numbers but for empty and NA cells: a column of numbers with missing values, not text.
  write_file(dir.file("m.csv"), "site,elev,soil\nA,120,NA\nB,,clay\nC,NA,sand\nD,130,clay\n");
  const Patches m = read_patches_file(dir.file("m.csv"));
  ASSERT_EQ(m.covariates.size(), 2u);
  EXPECT_EQ(m.covariates[0].kind, CovariateKind::kNumeric);
  // The empty cell and NA count alike as missing, one flag per patch.
  EXPECT_EQ(m.covariates[0].missing, (std::vector<unsigned char>{0, 1, 1, 0}));
  EXPECT_EQ(m.covariates[0].values[0], 120.0);
  // A missing number still takes its place in values, as NaN, so that the index of a value stays
  // the index of its patch.
  EXPECT_TRUE(std::isnan(m.covariates[0].values[1]));
  // NA on the first row does not become a level, so clay, the first real text, leads the list.
  EXPECT_EQ(m.covariates[1].levels, (std::vector<std::string>{"clay", "sand"}));
  EXPECT_EQ(m.covariates[1].missing, (std::vector<unsigned char>{1, 0, 0, 0}));

  // Neither coordinates nor areas: only the covariates, a column of a number and text is text.
  write_file(dir.file("q.csv"), "Site,zone\nA,1\nB,1b\n");
  const Patches q = read_patches_file(dir.file("q.csv"));
  EXPECT_FALSE(q.hasCoordinates);
  EXPECT_FALSE(q.hasAreas);
  ASSERT_EQ(q.covariates.size(), 1u);
  // One cell that is no number, "1b", makes the whole column text, and the "1" above it is then
  // kept as a level rather than a value.
  EXPECT_EQ(q.covariates[0].kind, CovariateKind::kText);
  EXPECT_EQ(q.covariates[0].levels, (std::vector<std::string>{"1", "1b"}));
}

TEST(PatchesFile, TakesThePatchOrderOfTheSitesFile) {
  ScratchDir dir;
  // The rows stand in the order 13, 11, 12, so every per-patch vector has to move for the sites
  // order 11, 12, 13. A vector left behind would pair one site with another's data.
  write_file(dir.file("p.csv"),
             "site,area,habitat,elev\nTOR13,3,natural,30\nTOR11,1,pasture,10\nTOR12,2,natural,"
             "20\n");
  write_file(dir.file("sites.txt"), "TOR11\nTOR12\nTOR13\n");
  const Patches read = read_patches_file(dir.file("p.csv"));
  // The two names are passed apart from the data and serve the messages below, which is why those
  // show bare file names and not scratch paths.
  const Patches p =
      in_patch_order(read, "p.csv", read_sites_file(dir.file("sites.txt")), "sites.txt");
  EXPECT_EQ(p.sites, (std::vector<std::string>{"TOR11", "TOR12", "TOR13"}));
  EXPECT_EQ(p.lines, (std::vector<long>{3, 4, 2}));
  EXPECT_EQ(p.areas, (std::vector<double>{1.0, 2.0, 3.0}));
  // The levels stay in the order the file names them.
  EXPECT_EQ(p.covariates[0].levels, (std::vector<std::string>{"natural", "pasture"}));
  EXPECT_EQ(p.covariates[0].levelOfPatch, (std::vector<std::size_t>{1, 0, 0}));
  EXPECT_EQ(p.covariates[1].values, (std::vector<double>{10.0, 20.0, 30.0}));

  struct Case {
    const char* sites;
    std::string message;
  };
  // Where the counts differ, the message gives the counts and not the first name without a
  // partner. With equal counts it names the row that has no patch and the patch found in that
  // place, here TOR12 against TOR14.
  const Case cases[] = {
      {"TOR11\nTOR13\nTOR14\n",
       "p.csv: line 4 names site TOR12, but patch 3 of sites.txt is TOR14"},
      {"TOR11\nTOR12\n", "p.csv: names 3 sites, but sites.txt names 2 patches"},
      {"TOR11\nTOR12\nTOR13\nTOR14\n", "p.csv: names 3 sites, but sites.txt names 4 patches"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sites);
    write_file(dir.file("s.txt"), c.sites);
    EXPECT_EQ(input_error([&] {
                in_patch_order(read, "p.csv", read_sites_file(dir.file("s.txt")), "sites.txt");
              }),
              c.message);
  }
  // A repeated site is refused while the sites file is read, before any matching with the table.
  write_file(dir.file("s.txt"), "TOR11\nTOR11\n");
  EXPECT_EQ(input_error([&] { read_sites_file(dir.file("s.txt")); }),
            dir.file("s.txt") + ": line 2: site TOR11 is already on line 1");
}

TEST(PatchesFile, WritesACellTheReaderGivesBack) {
  ScratchDir dir;
  // Each value strains the quoting differently: a comma, quotes, a leading space, nothing at all.
  // "1.50" keeps its final zero because the other values make the column text.
  const std::vector<std::string> values = {"plain", "a, b", "say \"x\"", " edge", "", "1.50"};
  std::string text = "site,v\n";
  for (std::size_t k = 0; k < values.size(); ++k)
    text += "S" + std::to_string(k) + "," + patches_cell(values[k]) + "\n";
  write_file(dir.file("p.csv"), text);
  const Patches p = read_patches_file(dir.file("p.csv"));
  ASSERT_EQ(p.covariates.size(), 1u);
  // An empty cell comes back as a missing value, which has no level to compare, so it is checked
  // by its flag. The others are looked up through levelOfPatch.
  for (std::size_t k = 0; k < values.size(); ++k)
    if (values[k].empty())
      EXPECT_TRUE(p.covariates[0].missing[k]);
    else
      EXPECT_EQ(p.covariates[0].levels[p.covariates[0].levelOfPatch[k]], values[k]);
}

}  // namespace
}  // namespace velquorn

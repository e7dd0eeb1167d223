/*
 * Writes small draws files into a scratch folder and reads them back with read_posterior_draws,
 * checking the parsed fields of accepted files and the exact message of refused ones. The refusals
 * run through one table and reading_error, which turns the thrown InputError into text that does
 * not depend on the folder. The last test covers landscape_text, whose two forms match the
 * landscape values that the sample files carry.
 */
#include "posterior_draws.hpp"

#include <gtest/gtest.h>

#include "errors.hpp"
#include "test_support.hpp"

namespace velquorn {
namespace {

using testing::ScratchDir;
using testing::write_file;

const std::string kTop = "# landscape: -d 100\nchain,draw,e,c,f,m,p,loglik\n";

// The message for `text`, the file named relative to the scratch folder; "" when it reads.
std::string reading_error(const std::string& text) {
  ScratchDir dir;
  write_file(dir.file("draws.csv"), text);
  try {
    read_posterior_draws(dir.file("draws.csv"));
  } catch (const InputError& error) {
    std::string message = error.what();
    // The message begins with the full path; dropping the folder and one separator leaves
    // "draws.csv: ...", the same on every run.
    message.erase(0, dir.path().size() + 1);
    return message;
  }
  return "";
}

TEST(PosteriorDraws, ReadsTheLandscapeAndEveryDrawInFileOrder) {
  ScratchDir dir;
  // One input gathers the tolerated variations: a byte-order mark, CRLF line ends, blanks around
  // the draw number and an empty line after the last draw. An empty line between two draws is
  // refused instead, as the table of RefusesUnusableFiles shows.
  write_file(dir.file("draws.csv"),
             "\xEF\xBB\xBF# landscape: --coordinates patches.csv\r\n"
             "chain,draw,e,c,f,m,p,loglik\r\n"
             "1,1,0.25,1.5,0.75,400,0.5,-12.5\r\n"
             "2, 1 ,0,0,1,0,1,-3\r\n\r\n");
  const PosteriorDraws read = read_posterior_draws(dir.file("draws.csv"));
  EXPECT_EQ(read.landscape, "--coordinates patches.csv");
  EXPECT_FALSE(read.freeListed);  // an older fit's file: the draws alone tell what was free
  // Stops the test here on a wrong count, since the checks below index both draws.
  ASSERT_EQ(read.draws.size(), 2u);
  const PosteriorDraw& first = read.draws[0];
  EXPECT_EQ(first.chain, 1u);
  EXPECT_EQ(first.draw, 1u);
  EXPECT_EQ(first.e, 0.25);
  EXPECT_EQ(first.c, 1.5);  // c is a rate: above 1 is allowed
  EXPECT_EQ(first.f, 0.75);
  EXPECT_EQ(first.m, 400.0);
  EXPECT_EQ(first.p, 0.5);
  EXPECT_EQ(first.logLikelihood, -12.5);
  EXPECT_EQ(read.draws[1].chain, 2u);
  EXPECT_EQ(read.draws[1].m, 0.0);  // isolated patches
}

TEST(PosteriorDraws, ReadsTheFreeParametersTheFitNamed) {
  ScratchDir dir;
  // The names on the free line are separated by a space and by a tab, and CRLF and LF line ends
  // are mixed in one file.
  write_file(dir.file("draws.csv"),
             "# landscape: -d 100\n# free: e c\tp\r\n"
             "chain,draw,e,c,f,m,p,loglik\n1,1,0.2,0.3,0.6,400,0.5,-4\n");
  const PosteriorDraws read = read_posterior_draws(dir.file("draws.csv"));
  EXPECT_TRUE(read.freeListed);
  EXPECT_EQ(read.freeParameters, (std::vector<std::string>{"e", "c", "p"}));
  ASSERT_EQ(read.draws.size(), 1u);
  EXPECT_EQ(read.draws[0].p, 0.5);
}

TEST(PosteriorDraws, RefusesUnusableFiles) {
  const struct {
    std::string text;
    std::string error;  // after "draws.csv: "
  } cases[] = {
      {"", "is empty: a draws file of VELQUORN_fit starts with its \"# format = 2\" line"},
      {"chain,draw,e,c,f,m,p,loglik\n1,1,0.1,0.1,0.5,400,0.5,-1\n",
       "line 1: is not the \"# format = 2\" line (nor an earlier fit's \"# landscape: -d D\") "
       "that starts a draws file of VELQUORN_fit"},
      {"# landscape: -d 100\n",
       "ends after its landscape line: the header \"chain,draw,e,c,f,m,p,loglik\" is missing"},
      {"# landscape: -d 100\nchain,draw,e,c,f,m,loglik\n",
       "line 2: the header is not \"chain,draw,e,c,f,m,p,loglik\" but "
       "\"chain,draw,e,c,f,m,loglik\""},
      {kTop, "holds no draw"},
      {"# landscape: -d 100\n# free: e\n",
       "ends after its landscape line: the header \"chain,draw,e,c,f,m,p,loglik\" is missing"},
      {"# landscape: -d 100\n# free: e x\nchain,draw,e,c,f,m,p,loglik\n",
       "line 2: the free line names 'x': it lists each of the parameters e c f m p that the fit "
       "left free once"},
      {"# landscape: -d 100\n# free: e e\nchain,draw,e,c,f,m,p,loglik\n",
       "line 2: the free line names 'e': it lists each of the parameters e c f m p that the fit "
       "left free once"},
      {"# landscape: -d 100\n# free: e\nchain,draw,e,c,f,m,loglik\n",
       "line 3: the header is not \"chain,draw,e,c,f,m,p,loglik\" but "
       "\"chain,draw,e,c,f,m,loglik\""},
      {kTop + "1,1,0.1,0.1,0.5,400,-1\n",
       "line 3: holds 7 values where 8 are needed (chain,draw,e,c,f,m,p,loglik)"},
      {kTop + "1,1,0.1,x,0.5,400,0.5,-1\n", "line 3: c 'x' is not a finite number"},
      {kTop + "1,1,0.1,0.1,0.5,400,0.5,nan\n", "line 3: loglik 'nan' is not a finite number"},
      {kTop + "1,1,0.1,0.1,0.5,400,0.5,\n", "line 3: loglik '' is not a finite number"},
      {kTop + "0,1,0.1,0.1,0.5,400,0.5,-1\n",
       "line 3: chain '0' is not a whole number from 1 (up to 4294967295)"},
      {kTop + "1,2.5,0.1,0.1,0.5,400,0.5,-1\n",
       "line 3: draw '2.5' is not a whole number from 1 (up to 4294967295)"},
      {kTop + "1,1,1.5,0.1,0.5,400,0.5,-1\n", "line 3: e = 1.5 lies outside [0, 1]"},
      {kTop + "1,1,0.1,-0.1,0.5,400,0.5,-1\n", "line 3: c = -0.1 is below 0"},
      {kTop + "1,1,0.1,0.1,0.5,-1,0.5,-1\n", "line 3: m = -1 is below 0"},
      {kTop + "1,1,0.1,0.1,1.5,400,0.5,-1\n", "line 3: f = 1.5 lies outside [0, 1]"},
      {kTop + "1,1,0.1,0.1,0.5,400,2,-1\n", "line 3: p = 2 lies outside [0, 1]"},
      {kTop + "1,1,0.1,0.1,0.5,4" + std::string(1, '\0') + "0,0.5,-1\n",
       "line 3: holds a NUL byte: the file is not text"},
      {kTop + "1,1,0.1,0.1,0.5,400,0.5,-1\n\n1,2,0.1,0.1,0.5,400,0.5,-1\n",
       "line 4: is blank: every line up to the last draw holds a draw"},
  };
  // A text that is accepted yields "" and so fails here too; the loop goes on after a mismatch and
  // prints the input concerned.
  for (const auto& c : cases) EXPECT_EQ(reading_error(c.text), "draws.csv: " + c.error) << c.text;
}

TEST(PosteriorDraws, LandscapeTextGivesTheSpacingExactlyOrTheCoordinatesFile) {
  PatchLayout line;
  EXPECT_EQ(landscape_text(line, 100.0), "-d 100");
  // 0.1 has no exact binary form, so it takes 17 significant digits to read back as the same
  // double, while 100 stays short.
  EXPECT_EQ(landscape_text(line, 0.1), "-d 0.10000000000000001");
  PatchLayout points;
  points.coordinatesFile = "patches.csv";
  // With a coordinates file set, the spacing passed in does not appear in the text.
  EXPECT_EQ(landscape_text(points, 100.0), "--coordinates patches.csv");
}

}  // namespace
}  // namespace velquorn

/*
 * Holds the reader of posterior draws files to its exact messages and values, for the older "#
 * landscape:" files and for the keyed format 2 header. The texts are built from shared header
 * pieces to which each test adds lines, so the line numbers in the expected messages follow from
 * the length of those pieces. Refusals mostly go through reading_error, which writes the text,
 * reads it and returns the message without its folder. Further tests feed what draws_file_header
 * and record_data produce back into the reader, and follow the draws' own model terms into
 * with_draw_terms.
 */
#include "posterior_draws.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "errors.hpp"
#include "input_error.hpp"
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
  // Only InputError is turned into a message. Another exception leaves the function and fails the
  // calling test instead of passing for a refusal.
  try {
    read_posterior_draws(dir.file("draws.csv"));
  } catch (const InputError& error) {
    std::string message = error.what();
    // The message begins with the full path. Erasing the folder and one separator leaves
    // "draws.csv: ...", the same on every run although the scratch folder may differ.
    message.erase(0, dir.path().size() + 1);
    return message;
  }
  return "";
}

TEST(PosteriorDraws, ReadsTheLandscapeAndEveryDrawInFileOrder) {
  ScratchDir dir;
  // A byte order mark, CRLF ends, spaces around the 1 of the second draw and a blank line at the
  // end are all to be read past without touching a value.
  write_file(dir.file("draws.csv"),
             "\xEF\xBB\xBF# landscape: --coordinates patches.csv\r\n"
             "chain,draw,e,c,f,m,p,loglik\r\n"
             "1,1,0.25,1.5,0.75,400,0.5,-12.5\r\n"
             "2, 1 ,0,0,1,0,1,-3\r\n\r\n");
  const PosteriorDraws read = read_posterior_draws(dir.file("draws.csv"));
  // The text after "# landscape: " comes back alone, without the carriage return that ended its
  // line.
  EXPECT_EQ(read.landscape, "--coordinates patches.csv");
  EXPECT_FALSE(read.freeListed);  // an older fit's file: the draws alone tell what was free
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
  // The names of the free line may be parted by spaces or a tab, and this line ends with CRLF
  // while the others end with LF. The last name must still come out as "p".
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
  // The text is a std::string because one case holds a NUL byte in its middle. A plain C string
  // would end there, and the reader would never see the byte.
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
  // The file's text is printed on failure, as the loop sets no other mark to tell the cases apart.
  for (const auto& c : cases) EXPECT_EQ(reading_error(c.text), "draws.csv: " + c.error) << c.text;
}

// The column header by itself, for files whose keyed lines come first. Its parameter order e, c,
// f, m, p is also the order of the values in kDraw.
const std::string kColumns = "chain,draw,e,c,f,m,p,loglik\n";
const std::string kKeyed =
    "# format = 2\n# program = VELQUORN_fit\n# version = 0.1.0\n"
    "# landscape = --coordinates ../points.txt\n# --coordinates bytes = 46\n"
    "# --coordinates checksum = 0123456789abcdef\n# patches = 8\n# years = 10\n"
    "# -i = input.txt\n# -i bytes = 160\n# -i checksum = b81711f6a044fd1a\n# -J = J.txt\n"
    "# free = e c\n";
// The values after chain and draw, so a test writes "1,1," in front of it. The newline is part of
// it, and the case of a file cut short has to spell the values out to do without.
const std::string kDraw = "0.2,0.3,0.6,400,0.5,-4\n";

// Every entry of the keyed header has to land in its own field, with the lines that may be left
// out giving false or an empty value.
TEST(PosteriorDraws, ReadsTheRunsRecordFromTheKeyedHeader) {
  ScratchDir dir;
  write_file(dir.file("draws.csv"),
             kKeyed + kColumns + "1,1," + kDraw + "1,2," + kDraw + "2,1," + kDraw + "2,2," + kDraw);
  const PosteriorDraws read = read_posterior_draws(dir.file("draws.csv"));
  EXPECT_EQ(read.format, 2);
  EXPECT_EQ(read.path, dir.file("draws.csv"));
  EXPECT_EQ(read.landscape, "--coordinates ../points.txt");
  // The checksum is sixteen hexadecimal digits read into one 64-bit number. The leading 0 of this
  // one would show a reader that took it for decimal or octal.
  EXPECT_EQ(read.coordinatesContent, (FileContent{46, 0x0123456789abcdefULL}));
  EXPECT_TRUE(read.freeListed);
  EXPECT_EQ(read.freeParameters, (std::vector<std::string>{"e", "c"}));
  EXPECT_FALSE(read.logUniformM);
  EXPECT_FALSE(read.everyPatchPrior);  // an earlier fit of this format
  // An ASSERT, since the lines below dereference data and must not run when there is none.
  ASSERT_TRUE(read.data);
  EXPECT_EQ(read.data->patches, 8u);
  EXPECT_EQ(read.data->years, 10u);
  EXPECT_EQ(read.data->observations.name, "input.txt");
  EXPECT_EQ(read.data->observations.content, (FileContent{160, 0xb81711f6a044fd1aULL}));
  EXPECT_EQ(read.data->surveys.name, "J.txt");
  EXPECT_FALSE(read.data->surveys.content);  // a FIFO, say, whose bytes could not be read again
  EXPECT_EQ(read.draws.size(), 4u);
  // The same header with both prior lines added, which turns the two flags that were false above
  // to true.
  write_file(dir.file("draws.csv"),
             kKeyed + "# m prior = log-uniform\n# first-year prior = every patch\n" + kColumns +
                 "1,1," + kDraw);
  const PosteriorDraws priors = read_posterior_draws(dir.file("draws.csv"));
  EXPECT_TRUE(priors.logUniformM);
  EXPECT_TRUE(priors.everyPatchPrior);
  for (const auto& [line, error] : std::vector<std::pair<std::string, std::string>>{
           {"# m prior = normal\n",
            "line 14: m prior = 'normal': the prior of m is flat or log-uniform"},
           {"# first-year prior = surveyed\n",
            "line 14: first-year prior = 'surveyed': the fit writes \"every patch\" there, the "
            "only "
            "form it has"}})
    EXPECT_EQ(reading_error(kKeyed + line + kColumns + "1,1," + kDraw), "draws.csv: " + error);
}

// What the writer records reads back: the names relative to the draws file's folder.
TEST(PosteriorDraws, TheHeaderWrittenReadsBack) {
  // The files' sizes are part of the expected text: "0 0\n100 0\n" is 10 bytes and "1\t0\n" is 4.
  // Changing a text here means changing the bytes lines below.
  ScratchDir dir;
  write_file(dir.file("points.txt"), "0 0\n100 0\n");
  write_file(dir.file("input.txt"), "1\t0\n");
  write_file(dir.file("J.txt"), "2 2\n");
  PatchLayout layout;
  layout.coordinatesFile = dir.file("points.txt");
  const std::string draws = dir.file("draws.csv");
  // The draws path goes in first because the recorded names are relative to its folder: the full
  // path of input.txt is written as plain "input.txt". The 2 and the 1 are the patches and years
  // found again in the header.
  const DataRecord data = record_data(draws, 2, 1, dir.file("input.txt"), dir.file("J.txt"));
  const std::string header = draws_file_header(draws, layout, 0.0, data, {"e", "f"});
  // rfind with position 0 can match only at the very start, so a result of 0 means the header
  // begins with this text. The version's own value is left open, so that a new version does not
  // break the test.
  EXPECT_EQ(header.rfind("# format = 2\n# program = VELQUORN_fit\n# version = ", 0), 0u);
  // The leading newline ties the match to the start of a line. The checksum's digits are not
  // spelled out; they are compared below with a fresh reading of the file.
  EXPECT_NE(header.find("\n# landscape = --coordinates points.txt\n# --coordinates bytes = 10\n"
                        "# --coordinates checksum = "),
            std::string::npos)
      << header;
  EXPECT_NE(header.find("\n# patches = 2\n# years = 1\n# -i = input.txt\n# -i bytes = 4\n"),
            std::string::npos)
      << header;
  // The header needs the column line and a draw after it before the reader takes the file as
  // whole.
  write_file(draws, header + kColumns + "1,1," + kDraw);
  const PosteriorDraws read = read_posterior_draws(draws);
  EXPECT_EQ(read.landscape, "--coordinates points.txt");
  EXPECT_EQ(read.coordinatesContent, regular_file_content(dir.file("points.txt")));
  EXPECT_EQ(read.data->surveys.content, regular_file_content(dir.file("J.txt")));
  EXPECT_EQ(read.freeParameters, (std::vector<std::string>{"e", "f"}));
  // A layout without a coordinates file is recorded by its spacing, here 100. The 0.0 given with
  // the coordinates file above does not show in the header.
  PatchLayout line;
  EXPECT_NE(draws_file_header(draws, line, 100.0, data, {"e"}).find("\n# landscape = -d 100\n"),
            std::string::npos);
}

// Refusals that guard against a header with gaps and against draws lost, repeated or cut off, any
// of which would otherwise pass for a shorter but valid sample.
TEST(PosteriorDraws, RefusesAHeaderOrChainsThatAreNotWhole) {
  const std::string top = kKeyed + kColumns;
  // The text is taken by value, so top stays whole for the other cases, and the auto return type
  // hands back a copy rather than a reference to the parameter. The line must occur in the text:
  // erase throws out_of_range when find returns npos.
  const auto without = [](std::string text, const std::string& line) {
    return text.erase(text.find(line), line.size());
  };
  // After chain 1, draw 1 either draw 2 or chain 2, draw 1 may come, since the length of the
  // chains is not yet known. The first chain then sets it: with two draws there, a chain 2 that
  // ends after one is refused at its last line, and with one draw there, a second draw in chain 2
  // is refused at once. A draw seen before is reported as given twice, with its first line, rather
  // than as out of order.
  const struct {
    std::string text;
    std::string error;  // after "draws.csv: "
  } cases[] = {
      {"# format = 3\n" + kColumns + "1,1," + kDraw,
       "line 1: is of format 3, newer than the 2 that this version reads: read it with the "
       "VELQUORN that wrote it"},
      {"# format = two\n", "line 1: '# format = two' is not \"# format = N\", N a whole number"},
      {"# format = 2\n# landscape = -d 100\n# state = 3\n",
       "line 3: the key 'state' is not one that format 2 of a draws file holds"},
      {"# format = 2\n# landscape = -d 100\n# landscape = -d 50\n",
       "line 3: landscape is given twice (first on line 2)"},
      {"# format = 2\n# landscape -d 100\n",
       "line 2: '# landscape -d 100' is not a \"# key = value\" line"},
      {without(top, "# patches = 8\n") + "1,1," + kDraw,
       "has no \"# patches = ...\" line: VELQUORN_fit writes one into every draws file"},
      {without(top, "# -i checksum = b81711f6a044fd1a\n") + "1,1," + kDraw,
       "line 10: records -i bytes without -i checksum"},
      {without(top, "# years = 10\n") + "1,1," + kDraw,
       "has no \"# years = ...\" line: VELQUORN_fit writes one into every draws file"},
      {kKeyed,
       "ends after its \"# key = value\" lines: the header \"chain,draw,e,c,f,m,p,loglik\" "
       "is missing"},
      {top + "2,1," + kDraw,
       "line 15: holds chain 2, draw 1 where chain 1, draw 1 comes next: a draw is missing or out "
       "of order (the fit writes every chain's draws in order, chain 1 first)"},
      {top + "1,1," + kDraw + "1,3," + kDraw,
       "line 16: holds chain 1, draw 3 where chain 1, draw 2 or chain 2, draw 1 comes next: a "
       "draw is missing or out of order (the fit writes every chain's draws in order, chain 1 "
       "first)"},
      {top + "1,1," + kDraw + "1,2," + kDraw + "1,2," + kDraw,
       "line 17: chain 1, draw 2 is given twice (first on line 16)"},
      {top + "1,1," + kDraw + "1,2," + kDraw + "2,1," + kDraw + "1,1," + kDraw,
       "line 18: chain 1, draw 1 is given twice (first on line 15)"},
      {top + "1,1," + kDraw + "1,2," + kDraw + "2,1," + kDraw,
       "line 17: chain 2 ends after 1 draws, but chain 1 has 2: the chains of the fit are all as "
       "long (was the file cut short?)"},
      {top + "1,1," + kDraw + "2,1," + kDraw + "2,2," + kDraw,
       "line 17: holds draw 2 of chain 2, but chain 1 has 1: the chains of the fit are all as "
       "long"},
      {top + "1,1," + kDraw + "2,1," + kDraw + "4,1," + kDraw,
       "line 17: holds chain 4, draw 1 where chain 2, draw 2 or chain 3, draw 1 comes next: a "
       "draw is missing or out of order (the fit writes every chain's draws in order, chain 1 "
       "first)"},
      {top + "1,1," + kDraw + "1,2,0.2,0.3,0.6,400,0.5,-4",
       "line 16: does not end with a newline: the file was cut short (the fit ends every line "
       "with one)"},
  };
  for (const auto& c : cases) EXPECT_EQ(reading_error(c.text), "draws.csv: " + c.error) << c.text;
  // Blank lines after the last draw, without a newline at the very end, are still whole.
  EXPECT_EQ(reading_error(top + "1,1," + kDraw + "\n  "), "");
}

// The spacing must read back as the very same double. 0.1 therefore takes 17 significant digits,
// 0.10000000000000001, while 100 stays short because no digits are lost.
TEST(PosteriorDraws, LandscapeTextGivesTheSpacingExactlyOrTheCoordinatesFile) {
  PatchLayout line;
  EXPECT_EQ(landscape_text(line, 100.0), "-d 100");
  EXPECT_EQ(landscape_text(line, 0.1), "-d 0.10000000000000001");
  // Once a coordinates file is named, the spacing passed along has no part in the text.
  PatchLayout points;
  points.coordinatesFile = "patches.csv";
  EXPECT_EQ(landscape_text(points, 100.0), "--coordinates patches.csv");
}

}  // namespace
}  // namespace velquorn

namespace velquorn {
namespace {

// A format 2 header of 3 patches and 2 years, its further terms after it.
const std::string kTermsTop =
    "# format = 2\n# landscape = -d 100\n# patches = 3\n# years = 2\n# -i = input.txt\n"
    "# -J = J.txt\n";

// Three files take the same terms from three places: columns of their own, header lines alone, and
// neither. Every draw must end up with a full set of terms whichever way they came.
TEST(PosteriorDraws, ReadsTheColumnsOfTheFurtherTermsAndTheRecordedOnesElsewhere) {
  ScratchDir dir;
  write_file(dir.file("draws.csv"),
             kTermsTop +
                 "# free = e x y f_1\n# areas = areas.txt\n# area geometric mean = 2\n# b = 0.5\n"
                 "# colonisation = sigmoid\n# g = 0.25\n"
                 "chain,draw,e,m,p,x,b,y,g,f_0,f_1,loglik\n"
                 "1,1,0.2,400,0.5,1.5,0.5,2,0.25,0.6,0.7,-7.25\n");
  const PosteriorDraws read = read_posterior_draws(dir.file("draws.csv"));
  // Chain, draw and loglik are not among the columns. The rest keep the header's order, in which a
  // term has its column whether free or fixed: b and g are here although the free line leaves them
  // out.
  EXPECT_EQ(read.columns,
            (std::vector<std::string>{"e", "m", "p", "x", "b", "y", "g", "f_0", "f_1"}));
  EXPECT_EQ(read.freeParameters, (std::vector<std::string>{"e", "x", "y", "f_1"}));
  ASSERT_EQ(read.draws.size(), 1u);
  const PosteriorDraw& d = read.draws[0];
  EXPECT_EQ(d.x, 1.5);
  EXPECT_EQ(d.b, 0.5);
  EXPECT_EQ(d.y, 2.0);
  EXPECT_EQ(d.c, 2.0);  // in the sigmoid form c holds y, as the recursions take it
  EXPECT_EQ(d.g, 0.25);
  // The header records 2 years, so the columns f_0 and f_1 fill two entries, indexed by year from
  // 0.
  EXPECT_EQ(d.fByYear, (std::vector<double>{0.6, 0.7}));
  EXPECT_TRUE(std::isnan(d.f));  // each year has its own f
  EXPECT_EQ(d.logLikelihood, -7.25);
  // The form is set on the run because with_draw_terms leaves it as it finds it, as the last check
  // of this block shows.
  ModelTerms run;
  run.form = ColonisationForm::kSigmoid;
  run.extinctionExponent = 9.0;  // what a run would take from the record alone
  // The draw's values replace the run's: the exponent 9 gives way to the draw's x of 1.5. Keeping
  // the 9 would pair one draw's parameters with a term it was not sampled with.
  const ModelTerms own = with_draw_terms(run, d);
  EXPECT_EQ(own.extinctionExponent, 1.5);
  EXPECT_EQ(own.emigrationExponent, 0.5);
  EXPECT_EQ(own.outside, 0.25);
  EXPECT_EQ(own.detectionByYear, d.fByYear);
  EXPECT_EQ(own.form, ColonisationForm::kSigmoid);

  // The fixed terms in the header alone, the sigmoid's y in c's column: the recorded values.
  write_file(dir.file("draws.csv"),
             kTermsTop +
                 "# free = e\n# areas = areas.txt\n# x = 0.5\n# b = 1\n# colonisation = sigmoid\n"
                 "# detection by year = 0.3,0.4\n" +
                 kColumns + "1,1," + kDraw);
  // Kept in a variable because the reference taken next points into its draws.
  const PosteriorDraws fixedTerms = read_posterior_draws(dir.file("draws.csv"));
  const PosteriorDraw& fixed = fixedTerms.draws.at(0);
  EXPECT_EQ(fixed.x, 0.5);
  EXPECT_EQ(fixed.b, 1.0);
  EXPECT_EQ(fixed.c, 0.3);
  // The column is headed c, but the file records the sigmoid form, so its 0.3 is y, and both
  // fields carry it.
  EXPECT_EQ(fixed.y, 0.3);
  // The recorded probabilities of each year are used, not the 0.6 in the f column of the draw.
  EXPECT_EQ(fixed.fByYear, (std::vector<double>{0.3, 0.4}));

  // A file without them: their neutral values, and no y.
  write_file(dir.file("draws.csv"), kTermsTop + "# free = e\n" + kColumns + "1,1," + kDraw);
  const PosteriorDraws plain = read_posterior_draws(dir.file("draws.csv"));
  EXPECT_EQ(plain.columns, (std::vector<std::string>{"e", "c", "f", "m", "p"}));
  const PosteriorDraw& neutral = plain.draws.at(0);
  // Zero is the value at which x, b and g have no effect, so a file that never heard of them needs
  // no special case later.
  EXPECT_EQ(neutral.x, 0.0);
  EXPECT_EQ(neutral.b, 0.0);
  EXPECT_EQ(neutral.g, 0.0);
  EXPECT_TRUE(neutral.fByYear.empty());
  // In the linear form there is no y, and NaN says so; a 0 could be mistaken for a value.
  EXPECT_TRUE(std::isnan(neutral.y));
  EXPECT_EQ(neutral.c, 0.3);
}

// The column header must agree with what the keyed lines record: the form, the years, the areas
// and the free parameters. Disagreement is refused even where every number could be read.
TEST(PosteriorDraws, RefusesColumnsThatAreNotTheRecordedModels) {
  const std::string sigmoid = kTermsTop + "# free = e y\n# colonisation = sigmoid\n";
  // In the sigmoid form y takes the place of c but not its position: it stands after p, in the
  // order that shape spells out.
  const std::string sigmoidColumns = "chain,draw,e,f,m,p,y,loglik\n";
  // The general message, for columns that are unknown or out of order. It ends at f_1 because
  // kTermsTop records 2 years, the same bound that makes f_2 an unknown name in the free line.
  const std::string shape =
      "the header is not chain,draw, then those of e,c,f,m,p,x,b,y,g,f_0,...,f_1 that the model "
      "has, in that order, then loglik, but ";
  // The ranges differ by term: y must be above 0, where c and b may be 0, and g and each year's f
  // must lie in [0, 1]. A missing, doubled or unexpected column gets a message of its own, and
  // only what none of these explain falls to the general one.
  const struct {
    std::string text;
    std::string error;  // after "draws.csv: "
  } cases[] = {
      {sigmoid + kColumns + "1,1," + kDraw,
       "line 9: the header has no column of y, which the free line names"},
      {sigmoid,
       "ends after its \"# key = value\" lines: the header "
       "\"chain,draw,e,f,m,p,y,loglik\" is missing"},
      {sigmoid + "chain,draw,e,c,f,m,p,y,loglik\n",
       "line 9: the header has columns of both c and y, but in the sigmoid form y takes c's "
       "place"},
      {sigmoid + sigmoidColumns + "1,1,0.2,0.6,400,0.5,0,-4\n", "line 10: y = 0 is not above 0"},
      {sigmoid + sigmoidColumns + "1,1,0.2,0.6,400,0.5,1,-4,7\n",
       "line 10: holds 9 values where 8 are needed (chain,draw,e,f,m,p,y,loglik)"},
      {kTermsTop + "# free = e\nchain,draw,e,f,c,m,p,loglik\n",
       "line 8: " + shape + "\"chain,draw,e,f,c,m,p,loglik\""},
      {kTermsTop + "# free = e\nchain,draw,e,c,f,m,p,q,loglik\n",
       "line 8: " + shape + "\"chain,draw,e,c,f,m,p,q,loglik\""},
      {kTermsTop + "# free = e\nchain,draw,e,c,f,m,loglik\n",
       "line 8: the header has no column of p"},
      {kTermsTop + "# free = e\nchain,draw,e,c,f,m,p,y,loglik\n",
       "line 8: the header has a column of y, but the file records the linear form of "
       "colonisation, which has none"},
      {kTermsTop + "# free = e x\nchain,draw,e,c,f,m,p,x,loglik\n",
       "line 8: the header has a column of x, but the file records no areas"},
      {kTermsTop + "# free = e f_2\n" + kColumns,
       "line 7: the free line names 'f_2': it lists each of the parameters e c f m p x b y g and "
       "f_0 to f_1 that the fit left free once"},
      {kTermsTop + "# free = e\n# detection by year = 0.5,0.6,0.7\n" + kColumns,
       "line 8: detection by year holds 3 probabilities, but the file records 2 years"},
      {kTermsTop + "# free = e\nchain,draw,e,c,m,p,f_1,loglik\n",
       "line 8: the header has columns of the f of 1 years, not of each of its 2"},
      {kTermsTop + "# free = e\nchain,draw,e,c,f,m,p,f_0,f_1,loglik\n",
       "line 8: the header has columns of both f and each year's f"},
      {kTermsTop + "# free = e\nchain,draw,e,c,m,p,loglik\n",
       "line 8: the header has no column of f, nor of each year's f"},
      {kTermsTop + "# free = g\n" + "chain,draw,e,c,f,m,p,g,loglik\n1,1,0.2,0.3,0.6,400,0.5,2,-4\n",
       "line 9: g = 2 lies outside [0, 1]"},
      {kTermsTop + "# free = f_0 f_1\n" +
           "chain,draw,e,c,m,p,f_0,f_1,loglik\n1,1,0.2,0.3,400,0.5,0.5,-0.5,-4\n",
       "line 9: f_1 = -0.5 lies outside [0, 1]"},
      {kTermsTop + "# free = e\n# areas = a.txt\n" +
           "chain,draw,e,c,f,m,p,x,b,loglik\n1,1,0.2,0.3,0.6,400,0.5,1,-1,-4\n",
       "line 10: b = -1 is below 0"},
  };
  for (const auto& c : cases) EXPECT_EQ(reading_error(c.text), "draws.csv: " + c.error) << c.text;
}

}  // namespace
}  // namespace velquorn

namespace velquorn {
namespace {

// The covariates of a fit: extinction's free, habitat of levels natural and pasture; the first
// year's fixed, elevation.
const std::string kCovariatesTop =
    kTermsTop +
    "# patches file = p.csv\n# sites file = sites.txt\n# extinction covariates = habitat\n"
    "# first-year covariates = elevation\n# first-year coefficients = 0.5\n"
    "# covariate habitat = levels natural,pasture\n"
    "# covariate elevation = numeric, mean 20, sd 10\n";

// A coefficient comes from its column if the file has one and otherwise from the recorded list,
// and both kinds end up in one vector. Of the two habitat levels only pasture has a coefficient,
// since natural, the first, is the level it is measured against.
TEST(PosteriorDraws, ReadsTheCoefficientsOfTheirColumnsAndTheRecordedOnes) {
  ScratchDir dir;
  write_file(dir.file("draws.csv"), kCovariatesTop +
                                        "# free = e beta_e:habitat=pasture\n"
                                        "chain,draw,e,c,f,m,p,beta_e:habitat=pasture,loglik\n"
                                        "1,1,0.2,0.3,0.6,400,0.5,-1.25,-4\n");
  const PosteriorDraws read = read_posterior_draws(dir.file("draws.csv"));
  EXPECT_EQ(read.freeParameters, (std::vector<std::string>{"e", "beta_e:habitat=pasture"}));
  ASSERT_EQ(read.draws.size(), 1u);
  // Extinction's coefficients come first and the first year's after them: -1.25 is from the column
  // and 0.5 from the header line, as elevation has no column here.
  EXPECT_EQ(read.draws[0].coefficients, (std::vector<double>{-1.25, 0.5}));
  // A fixed coefficient's column, where the file has it, is the draw's.
  write_file(dir.file("draws.csv"),
             kCovariatesTop +
                 "# free = e beta_e:habitat=pasture\n"
                 "chain,draw,e,c,f,m,p,beta_e:habitat=pasture,beta_p:elevation,loglik\n"
                 "1,1,0.2,0.3,0.6,400,0.5,2,0.5,-4\n");
  EXPECT_EQ(read_posterior_draws(dir.file("draws.csv")).draws[0].coefficients,
            (std::vector<double>{2.0, 0.5}));

  // A free coefficient must have a column or a recorded value, or the draws could not be used. A
  // covariate must also be described before its coefficients can be counted: habitat with its two
  // levels gives one column, so two recorded extinction coefficients are refused, and a single
  // level would leave nothing to compare.
  const struct {
    std::string text;
    std::string error;  // after "draws.csv: "
  } cases[] = {
      {kCovariatesTop + "# free = e\n" + kColumns + "1,1," + kDraw,
       "line 15: the header has no column of beta_e:habitat=pasture, whose value the file "
       "records nowhere else"},
      {kCovariatesTop + "# free = e beta_e:habitat=natural\n" + kColumns,
       "line 14: the free line names 'beta_e:habitat=natural': it lists each of the parameters e "
       "c f m p x b y g and f_0 to f_1 and the recorded covariates' coefficients that the fit "
       "left free once"},
      {kCovariatesTop + "# free = e\nchain,draw,e,c,f,m,p,beta_p:elevation,beta_e:habitat=pasture,"
                        "loglik\n",
       "line 15: the header is not chain,draw, then those of e,c,f,m,p,x,b,y,g,f_0,...,f_1,"
       "beta_e:... that the model has, in that order, then loglik, but \"chain,draw,e,c,f,m,p,"
       "beta_p:elevation,beta_e:habitat=pasture,loglik\""},
      {kTermsTop + "# free = e\n# extinction covariates = habitat\n" + kColumns,
       "line 8: extinction covariates = habitat: without patches file"},
      {kTermsTop + "# free = e\n# patches file = p.csv\n# extinction covariates = habitat\n" +
           kColumns,
       "line 9: extinction covariates names habitat, but no \"covariate habitat = ...\" line "
       "records it"},
      {kTermsTop +
           "# free = e\n# patches file = p.csv\n# extinction covariates = habitat\n"
           "# covariate habitat = levels natural\n" +
           kColumns,
       "line 10: covariate habitat = levels natural: not \"numeric, mean M, sd S\" nor "
       "\"levels A,B,...\""},
      {kCovariatesTop + "# free = e\n# extinction coefficients = 1,2\n" + kColumns,
       "line 16: the file records 2 extinction coefficients, but its covariates have 1 column"},
  };
  // The folder is shared with the readings above, so each case overwrites draws.csv and the
  // expected message carries its full path, where reading_error would make a folder of its own and
  // cut the path off.
  for (const auto& c : cases) {
    write_file(dir.file("draws.csv"), c.text);
    EXPECT_EQ(testing::input_error([&] { read_posterior_draws(dir.file("draws.csv")); }),
              dir.file("draws.csv") + ": " + c.error)
        << c.text;
  }
}

}  // namespace
}  // namespace velquorn

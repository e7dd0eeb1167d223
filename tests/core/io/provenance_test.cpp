/*
 * Checks how a result keeps hold of the data file it came from: by size and 64-bit checksum, by a
 * name relative to the recording file's folder, and by its numbers of patches and years. The tests
 * go from the parts to their use: checksum and its text form, names, the shape check, and last the
 * choice of a coordinates file against an entry made by record_file. Tests that need files write
 * them into a ScratchDir of their own. Refusals are expected as InputError, and their wording is
 * compared too.
 */
#include "provenance.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "errors.hpp"
#include "test_support.hpp"

namespace velquorn {
namespace {

using testing::ScratchDir;
using testing::write_file;

// The quotes keep a path with blanks in one piece for the shell, and -p makes the parent folders
// as well. ASSERT_EQ needs a function returning void, and a failure leaves only this helper: the
// calling test goes on.
void make_folder(const std::string& path) {
  ASSERT_EQ(std::system(("mkdir -p '" + path + "'").c_str()), 0);
}

// The standard test vectors of 64-bit FNV-1a.
TEST(Provenance, ChecksumIsFnv1a64) {
  // With length 0 no byte is mixed in, so the result is the hash's starting value.
  EXPECT_EQ(fnv1a_64("", 0), 0xcbf29ce484222325ULL);
  EXPECT_EQ(fnv1a_64("a", 1), 0xaf63dc4c8601ec8cULL);
  EXPECT_EQ(fnv1a_64("foobar", 6), 0x85944171f73967e8ULL);
  ScratchDir dir;
  write_file(dir.file("f.txt"), "foobar");
  // Six bytes and the same checksum as "foobar" in memory above: reading through a file must not
  // change the result.
  EXPECT_EQ(regular_file_content(dir.file("f.txt")), (FileContent{6, 0x85944171f73967e8ULL}));
  EXPECT_FALSE(regular_file_content(dir.file("missing.txt")));
  EXPECT_FALSE(regular_file_content(dir.path()));  // a folder has no bytes of its own
  EXPECT_EQ(checksum_text(0xaf63dc4c8601ec8cULL), "af63dc4c8601ec8c");
  EXPECT_EQ(read_checksum("af63dc4c8601ec8c"), 0xaf63dc4c8601ec8cULL);
  // Small values are padded with zeros to 16 digits, the one length read_checksum takes below.
  EXPECT_EQ(checksum_text(1), "0000000000000001");
  // In turn: nothing, 15 digits, capitals, 17 digits, and 16 characters of which one is an x, so
  // that length alone does not let it through.
  for (const char* bad :
       {"", "af63dc4c8601ec8", "AF63DC4C8601EC8C", "af63dc4c8601ec8cc", "0x63dc4c8601ec8c"})
    EXPECT_FALSE(read_checksum(bad)) << bad;
}

// A recorded name leads back to the file from the recording file's folder, however each was
// named when it was recorded.
TEST(Provenance, RecordedNamesAreRelativeToTheRecordingFilesFolder) {
  ScratchDir dir;
  make_folder(dir.file("a/b"));
  make_folder(dir.file("c"));
  const std::string root = dir.path();
  const struct {
    std::string file, recording, name;
  } cases[] = {
      {root + "/a/x.txt", root + "/a/r.csv", "x.txt"},
      {root + "/a/b/x.txt", root + "/a/r.csv", "b/x.txt"},
      {root + "/c/x.txt", root + "/a/b/r.csv", "../../c/x.txt"},
      {root + "/a/./b/../x.txt", root + "/a/r.csv", "x.txt"},
      {"/proc/version", root + "/a/r.csv", "/proc/version"},  // nothing shared but the root
  };
  // The files must exist, since equivalent below asks the file system whether two paths lead to
  // the same file.
  for (const char* name : {"a/x.txt", "a/b/x.txt", "c/x.txt"}) write_file(dir.file(name), name);
  for (const auto& c : cases) {
    EXPECT_EQ(recorded_name(c.file, c.recording), c.name) << c.file;
    EXPECT_TRUE(std::filesystem::equivalent(recorded_path(c.recording, c.name), c.file)) << c.file;
  }
  // These files do not exist: the path is put together as text. Without a folder the name stays as
  // it is, ".." is not folded away, and an absolute name replaces the folder.
  EXPECT_EQ(recorded_path("r.csv", "x.txt"), "x.txt");
  EXPECT_EQ(recorded_path("fit/r.csv", "../x.txt"), "fit/../x.txt");
  EXPECT_EQ(recorded_path("fit/r.csv", "/data/x.txt"), "/data/x.txt");
}

TEST(Provenance, TheShapeOfTheDataMustBeTheRecordedOne) {
  const DataRecord record{8, 10, {"input.txt", FileContent{160, 1}}, {"J.txt", std::nullopt}};
  EXPECT_NO_THROW(require_recorded_shape("t.grid", record, "in.txt", 8, 10));
  // With the last argument false the years are not compared, so 12 against the recorded 10 passes.
  EXPECT_NO_THROW(require_recorded_shape("t.grid", record, "in.txt", 8, 12, false));
  // The second case needs "1 patch" and "1 year" in the singular; the third leaves the years out
  // of the message because they are not checked.
  const struct {
    unsigned patches, years;
    bool checkYears;
    const char* message;
  } cases[] = {
      {8, 6, true,
       "t.grid was computed from data of 8 patches and 10 years (input.txt), but in.txt holds 8 "
       "patches and 6 years: give the data it was computed from"},
      {1, 1, true,
       "t.grid was computed from data of 8 patches and 10 years (input.txt), but in.txt holds 1 "
       "patch and 1 year: give the data it was computed from"},
      {4, 10, false,
       "t.grid was computed from data of 8 patches (input.txt), but in.txt holds 4 patches: give "
       "the data it was computed from"},
  };
  for (const auto& c : cases) {
    try {
      require_recorded_shape("t.grid", record, "in.txt", c.patches, c.years, c.checkYears);
      // Reached only when nothing was thrown; without it a missing refusal would pass unnoticed.
      ADD_FAILURE() << c.message;
    } catch (const InputError& error) {
      EXPECT_EQ(std::string(error.what()), c.message);
    }
  }
  // With no record there is no shape to compare, so the outcome is a warning text and not an
  // exception.
  EXPECT_NE(checked_data_warning("t.grid", std::nullopt, "in.txt", 1, 1, {})
                .find("t.grid: written by an earlier version"),
            std::string::npos);
}

TEST(Provenance, CoordinatesAreTheRecordedFileOrACopyOfIt) {
  ScratchDir dir;
  make_folder(dir.file("fit"));
  write_file(dir.file("fit/p.txt"), "0 0\n1 0\n");
  write_file(dir.file("copy.txt"), "0 0\n1 0\n");
  write_file(dir.file("other.txt"), "0 0\n2 0\n");
  // The draws file is never written here: its path serves to give the folder that recorded names
  // start from.
  const std::string draws = dir.file("fit/draws.csv");
  // The record must be taken before p.txt is rewritten further down, as it stands for the first
  // bytes.
  const RecordedFile recorded = record_file(dir.file("fit/p.txt"), draws);
  EXPECT_EQ(recorded.name, "p.txt");
  EXPECT_EQ(agreed_coordinates(draws, recorded, ""), dir.file("fit/p.txt"));
  // A path that is given comes back in the spelling it was given in, not tidied.
  EXPECT_EQ(agreed_coordinates(draws, recorded, dir.file("fit/../fit/p.txt")),
            dir.file("fit/../fit/p.txt"));
  EXPECT_EQ(agreed_coordinates(draws, recorded, dir.file("copy.txt")), dir.file("copy.txt"));
  // Gives the refusal's text, or an empty string if the file was accepted; a search in that finds
  // nothing, so the expectations below then fail.
  const auto refused = [&](const std::string& given) -> std::string {
    try {
      agreed_coordinates(draws, recorded, given);
    } catch (const InputError& error) {
      return error.what();
    }
    return "";
  };
  // Both files are 8 bytes long and differ in one digit, so only the checksum tells them apart.
  EXPECT_NE(refused(dir.file("other.txt")).find("holds other bytes (8 bytes, checksum "),
            std::string::npos);
  write_file(dir.file("fit/p.txt"), "0 0\n3 0\n");
  EXPECT_NE(refused("").find("now holds other bytes"), std::string::npos) << refused("");
  // The recorded file changed, but a copy of what it held is still the fit's.
  EXPECT_EQ(agreed_coordinates(draws, recorded, dir.file("copy.txt")), dir.file("copy.txt"));
  // Naming the recorded path itself brings no exemption: its present bytes are held against the
  // record.
  EXPECT_NE(refused(dir.file("fit/p.txt")).find("holds other bytes"), std::string::npos);
  std::remove(dir.file("fit/p.txt").c_str());
  EXPECT_NE(refused("").find("cannot be read: give that file's copy with --coordinates"),
            std::string::npos)
      << refused("");
}

}  // namespace
}  // namespace velquorn

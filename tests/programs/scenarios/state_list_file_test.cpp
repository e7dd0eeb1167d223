/*
 * State lists are written to and read from scratch folders, and the exact text, the values read
 * back and the wording of refusals are checked. list_of and rows_of convert between nested vectors
 * and IntMatrix, so that whole lists can be compared with ==. The reader is told the number of
 * patches by its caller and must find that many values on each line that ends with a newline.
 */
#include "state_list_file.hpp"

#include <gtest/gtest.h>

#include "errors.hpp"
#include "test_support.hpp"

namespace velquorn {
namespace {

using testing::read_file;
using testing::ScratchDir;
using testing::write_file;

// The first row sets the width, and no rows give a 0 by 0 matrix.
IntMatrix list_of(const std::vector<std::vector<int>>& rows) {
  IntMatrix list(rows.size(), rows.empty() ? 0 : rows[0].size());
  for (std::size_t x = 0; x < rows.size(); ++x)
    for (std::size_t j = 0; j < rows[x].size(); ++j) list[x][j] = rows[x][j];
  return list;
}

std::vector<std::vector<int>> rows_of(const IntMatrix& list) {
  std::vector<std::vector<int>> rows;
  for (std::size_t x = 0; x < list.rows(); ++x)
    rows.emplace_back(list[x], list[x] + list.columns());
  return rows;
}

TEST(StateListFileTest, WrittenLayoutReadsBack) {
  ScratchDir dir;
  const std::vector<std::vector<int>> rows = {{1, 0, 1}, {0, 0, 0}, {1, 1, 1}};
  save_state_list(dir.file("piall.txt"), list_of(rows));
  // A tab follows each value, also the last one of a line.
  EXPECT_EQ(read_file(dir.file("piall.txt")), "1\t0\t1\t\n0\t0\t0\t\n1\t1\t1\t\n");
  // The folder holds nothing else, so saving leaves no temporary file behind.
  EXPECT_EQ(testing::list_dir(dir.path()), std::vector<std::string>{"piall.txt"});
  EXPECT_EQ(rows_of(read_state_list(dir.file("piall.txt"), 3)), rows);
}

TEST(StateListFileTest, VectorsAreCountedByNewlinesAndSeparatedByAnyWhiteSpace) {
  ScratchDir dir;
  // The carriage return counts as white space and adds no value to the second vector.
  write_file(dir.file("a.txt"), "1 0\n\t0   1\r\n1 1 1");  // two newlines: two vectors
  std::string warning;
  EXPECT_EQ(rows_of(read_state_list(dir.file("a.txt"), 2, &warning)),
            (std::vector<std::vector<int>>{{1, 0}, {0, 1}}));
  EXPECT_EQ(warning,
            "line 3: holds numbers beyond the 2 vectors of the lines that end with a newline; this "
            "last line does not end with one, so it is not read");
  write_file(dir.file("b.txt"), "1 0\n0 1\n  \n");
  EXPECT_THROW(read_state_list(dir.file("b.txt"), 2, &warning), InputError);  // an empty vector
}

TEST(StateListFileTest, RefusesWhatIsNotAStateList) {
  ScratchDir dir;
  const struct {
    std::string text;  // none: the file is not written
    std::string message;
  } cases[] = {
      {"", "holds no occupancy vector"},
      {"1\t0\t", "holds no occupancy vector"},
      {"1\t0\t\n1\n",
       "line 2: holds 1 value where the observation file gives 2 patches: every line holds one "
       "occupancy vector, one value per patch"},
      {"1 0 1\n0 1\n", "line 1: holds 3 values where the observation file gives 2 patches"},
      {"1 0\n\n", "line 2: holds 0 values where"},
      {std::string("1 0\n0 1\0\n", 9),
       "line 2: '1\\0' is not a number: it holds a NUL byte (is this a text file?)"},
      {"1\t-1\t\n", "vector 1, patch 2: -1 is not an occupancy value (0 empty, 1 occupied)"},
      {"1\t0.5\t\n", "line 1: '0.5' is not a whole number"},
  };
  // Each message is searched for as a part of the error text right after the file name, so a case
  // may give just its beginning. The case with the NUL byte states its length of 9, as a plain
  // literal would end at that byte.
  for (const auto& test : cases) {
    write_file(dir.file("list.txt"), test.text);
    try {
      read_state_list(dir.file("list.txt"), 2);
      ADD_FAILURE() << "accepted: " << test.text;
    } catch (const InputError& error) {
      EXPECT_NE(std::string(error.what()).find(dir.file("list.txt") + ": " + test.message),
                std::string::npos)
          << error.what();
    }
  }
  EXPECT_THROW(read_state_list(dir.file("none.txt"), 2), InputError);
}

TEST(StateListFileTest, ALongListOfManyPatchesIsRefusedBeforeItIsAllocated) {
  // 2^17 vectors of 2^17 patches: 64 GiB for the list, from a 128 KiB file.
  ScratchDir dir;
  write_file(dir.file("list.txt"), std::string(1 << 17, '\n'));
  try {
    read_state_list(dir.file("list.txt"), 1u << 17);
    ADD_FAILURE() << "accepted";
  } catch (const InputError& error) {
    EXPECT_NE(std::string(error.what())
                  .find("line 1: holds 0 values where the observation file gives 131072 patches"),
              std::string::npos)
        << error.what();
  }
}

}  // namespace
}  // namespace velquorn

/*
 * Reads and writes occupancy vectors as plain text, one vector per line. Reading takes the number
 * of vectors from the newlines, checks the number of values on every counted line, then reads the
 * values as one stream; writing puts the same layout on an open stream or, through a temporary
 * file, at a path. The file states no sizes, so the patch count has to come from the caller.
 */
#include "state_list_file.hpp"

#include <algorithm>
#include <vector>

#include "errors.hpp"
#include "number_reader.hpp"
#include "output_file.hpp"

namespace velquorn {

IntMatrix read_state_list(const std::string& path, unsigned patchCount, std::string* warning) {
  NumberReader reader(path);
  const std::size_t count =
      static_cast<std::size_t>(std::count(reader.text().begin(), reader.text().end(), '\n'));
  if (count == 0)
    throw_input_error(path, 0,
                      "holds no occupancy vector: each vector is one line, and every line, the "
                      "last one too, must end with a newline");
  // Read in order, a line of another length would shift every later vector.
  const LineValueCounts lines = count_values_per_line(reader.text());
  // With 3 patches, lines of 2 and 4 values hold the right total of 6 and would pass a check of
  // the total alone.
  for (std::size_t k = 0; k < count; ++k)
    if (lines.counts[k] != patchCount)
      throw_input_error(path, static_cast<long>(k) + 1,
                        "holds " + std::to_string(lines.counts[k]) +
                            (lines.counts[k] == 1 ? " value" : " values") +
                            " where the observation file gives " + std::to_string(patchCount) +
                            " patches: every line holds one occupancy vector, one value per patch");
  // Assigned only in this case; otherwise the caller's string is left as it was.
  if (warning && lines.lastLineUnterminated)
    *warning = "line " + std::to_string(count + 1) + ": holds numbers beyond the " +
               std::to_string(count) +
               " vectors of the lines that end with a newline; this last line does not end with "
               "one, so it is not read";
  const std::size_t needed = count * patchCount;
  const std::string needed_what = std::to_string(count) + " vectors (lines) x " +
                                  std::to_string(patchCount) + " patches of the observation file";
  // Read before the list is allocated: the counted size can be far more than the file holds.
  std::vector<int> values;
  while (values.size() < needed) {
    const int value = reader.next_int(needed, needed_what);
    // values.size() is still the index of the value just read: index 7 with 3 patches is vector 7
    // / 3 + 1 = 3, patch 7 % 3 + 1 = 2.
    if (value != 0 && value != 1)
      throw_input_error(path, 0,
                        "vector " + std::to_string(values.size() / patchCount + 1) + ", patch " +
                            std::to_string(values.size() % patchCount + 1) + ": " +
                            std::to_string(value) +
                            " is not an occupancy value (0 empty, 1 occupied)");
    values.push_back(value);
  }
  IntMatrix list(count, patchCount);
  std::copy(values.begin(), values.end(), list.data());
  return list;
}

void write_state_list(std::FILE* out, const IntMatrix& list) {
  for (std::size_t x = 0; x < list.rows(); ++x) {
    for (std::size_t j = 0; j < list.columns(); ++j) std::fprintf(out, "%d\t", list[x][j]);
    std::fprintf(out, "\n");
  }
}

void save_state_list(const std::string& path, const IntMatrix& list) {
  OutputFile file(path);
  write_state_list(file.stream(), list);
  // Comes after the last row, since the commit puts the finished file in place.
  file.commit();
}

}  // namespace velquorn

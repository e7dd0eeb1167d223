// Result files that appear whole or not at all, and the table layouts the programs write.
#pragma once

#include <cstdio>
#include <string>

#include "matrix.hpp"

namespace velquorn {

// Writes to a temporary file beside `path`; commit() renames it over `path`. A file that is never
// committed is removed, so a failed run leaves no partial table and keeps an earlier one.
class OutputFile {
 public:
  explicit OutputFile(std::string path);
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  std::FILE* stream() { return stream_; }
  const std::string& path() const { return path_; }

  // Flushes and closes the temporary file; throws InputError when it could not be written.
  void finish();
  // Renames the finished temporary file over the target.
  void commit();

 private:
  std::string path_;
  std::string temporary_;
  std::FILE* stream_ = nullptr;
  bool finished_ = false;
  bool committed_ = false;
};

// Each value with "%.20lf\t", a newline after every row.
void write_rows(std::FILE* out, const DoubleMatrix& table);

}  // namespace velquorn

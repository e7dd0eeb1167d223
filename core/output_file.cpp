/*
 * Writes a result under a temporary name in the target's own directory, so that the closing rename
 * stays within one file system. Callers write through stream() and then call commit(), which
 * closes the stream before renaming; the destructor unlinks whatever was not committed.
 */
#include "output_file.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "errors.hpp"

namespace velquorn {

OutputFile::OutputFile(std::string path) : path_(std::move(path)) {
  std::vector<char> name(path_.begin(), path_.end());
  const char suffix[] = ".partial-XXXXXX";
  // sizeof counts the terminating NUL, which mkstemp needs; it replaces the X's in place.
  name.insert(name.end(), suffix, suffix + sizeof suffix);
  int descriptor = mkstemp(name.data());
  if (descriptor < 0)
    throw_input_error(path_, 0, std::string("cannot create the output file: ") + std::strerror(errno));
  temporary_ = name.data();
  // mkstemp makes the file private; give it the mode fopen would have.
  mode_t mask = umask(0);
  // The mask can only be read by setting it, so it is put back at once; 022 gives mode 0644.
  umask(mask);
  fchmod(descriptor, 0666 & ~mask);
  stream_ = fdopen(descriptor, "wb");
  if (stream_ == nullptr) {
    close(descriptor);
    unlink(temporary_.c_str());
    throw_input_error(path_, 0, std::string("cannot write the output file: ") + std::strerror(errno));
  }
}

OutputFile::~OutputFile() {
  if (stream_ != nullptr) std::fclose(stream_);
  if (!committed_ && !temporary_.empty()) unlink(temporary_.c_str());
}

void OutputFile::finish() {
  if (finished_) return;
  bool failed = std::ferror(stream_) != 0;
  // fclose flushes and can fail by itself; it stands left of || so that it runs even after an
  // earlier error.
  failed = std::fclose(stream_) != 0 || failed;
  stream_ = nullptr;
  finished_ = true;
  if (failed) throw_input_error(path_, 0, "could not write the output file (disk full?)");
}

void OutputFile::commit() {
  finish();
  if (std::rename(temporary_.c_str(), path_.c_str()) != 0)
    throw_input_error(path_, 0, std::string("cannot replace the output file: ") + std::strerror(errno));
  committed_ = true;
}

void write_rows(std::FILE* out, const DoubleMatrix& table) {
  for (std::size_t row = 0; row < table.rows(); ++row) {
    for (std::size_t column = 0; column < table.columns(); ++column)
      std::fprintf(out, "%.20lf\t", table[row][column]);
    std::fprintf(out, "\n");
  }
}

}  // namespace velquorn

// What the fuzz targets share: the input as a file the readers open like any other, the check
// that a reader either returns or refuses with an InputError, and the check that a file saved by
// a spreadsheet (byte-order mark, "\r\n" line ends) reads exactly as the plain file does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "errors.hpp"

namespace velquorn::fuzz {

// A file held in memory (memfd), opened by its /proc/self/fd path.
class MemoryFile {
 public:
  explicit MemoryFile(const char* name);
  ~MemoryFile();
  MemoryFile(const MemoryFile&) = delete;
  MemoryFile& operator=(const MemoryFile&) = delete;

  const std::string& path() const { return path_; }
  void assign(const std::string& text);

 private:
  int fd_ = -1;
  std::string path_;
};

// The text as a spreadsheet writes it: a UTF-8 byte-order mark first (unless it starts with one)
// and "\r\n" for every "\n".
std::string as_spreadsheet(const std::string& text);

// Stops the fuzzer (a finding) when `condition` does not hold.
inline void require(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "fuzz check failed: %s\n", what);
  std::abort();
}

// "%a" of a value: exact, so two reads compare equal only when they give the same bits.
std::string exact(double value);

// Calls describe(spreadsheet) for the plain input and for its spreadsheet form. It writes the
// input's files in that form, reads them and returns what was read, written out; a refusal
// (InputError) is described by its message. Any other exception, a crash or a sanitizer report is
// a finding, and so is a difference between the two forms.
template <class Describe>
void check_both_forms(Describe describe) {
  auto outcome = [&](bool spreadsheet) -> std::string {
    try {
      return describe(spreadsheet);
    } catch (const InputError& error) {
      return std::string("refused: ") + error.what();
    }
  };
  const std::string plain = outcome(false);
  const std::string spreadsheet = outcome(true);
  if (plain == spreadsheet) return;
  std::fprintf(stderr,
               "the spreadsheet form reads differently:\nplain:       %s\nspreadsheet: %s\n",
               plain.c_str(), spreadsheet.c_str());
  std::abort();
}

// check_both_forms for a reader of one file holding `text`: describe(path) reads it.
template <class Describe>
void check_file(MemoryFile& file, const std::string& text, Describe describe) {
  check_both_forms([&](bool spreadsheet) {
    file.assign(spreadsheet ? as_spreadsheet(text) : text);
    return describe(file.path());
  });
}

inline std::string input_text(const std::uint8_t* data, std::size_t size) {
  return std::string(reinterpret_cast<const char*>(data), size);
}

}  // namespace velquorn::fuzz

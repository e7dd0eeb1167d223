/*
 * Backs the fuzz targets' input files with memory: the constructor creates a descriptor, readers
 * reach it through its /proc path, and assign refills it before a read. The text helpers give the
 * spreadsheet form of an input and an exact spelling of a double.
 */
#include "fuzz_input.hpp"

#include <sys/mman.h>
#include <unistd.h>

namespace velquorn::fuzz {

MemoryFile::MemoryFile(const char* name) : fd_(memfd_create(name, MFD_CLOEXEC)) {
  require(fd_ >= 0, "memfd_create");
  path_ = "/proc/self/fd/" + std::to_string(fd_);
}

MemoryFile::~MemoryFile() { close(fd_); }

void MemoryFile::assign(const std::string& text) {
  // Emptying the file first drops the tail of a longer earlier text.
  require(ftruncate(fd_, 0) == 0, "ftruncate");
  std::size_t written = 0;
  while (written < text.size()) {
    // pwrite may take fewer bytes than asked, so each pass resumes at the offset already reached.
    const ssize_t got =
        pwrite(fd_, text.data() + written, text.size() - written, static_cast<off_t>(written));
    require(got > 0, "pwrite");
    written += static_cast<std::size_t>(got);
  }
}

std::string as_spreadsheet(const std::string& text) {
  static const std::string kByteOrderMark = "\xEF\xBB\xBF";
  std::string out = text.compare(0, 3, kByteOrderMark) == 0 ? "" : kByteOrderMark;
  for (char ch : text) {
    if (ch == '\n') out += '\r';
    out += ch;
  }
  return out;
}

std::string exact(double value) {
  char shown[64];
  std::snprintf(shown, sizeof shown, "%a", value);
  return shown;
}

}  // namespace velquorn::fuzz

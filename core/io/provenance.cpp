/*
 * Ties a computed file to the data files behind it by name, byte count and checksum, and later
 * tells whether the files given to a run are the same ones. When a recording is written,
 * record_file pairs a name relative to the recording's folder with the content as it stands at
 * that moment. When it is read back, the name is resolved from that folder, the bytes are hashed
 * again and the two contents compared. Another shape, or a coordinates file that fails to match,
 * throws InputError; other bytes under an agreeing shape give only a warning text.
 */
#include "provenance.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "errors.hpp"

namespace velquorn {

namespace fs = std::filesystem;

// FNV-1a: XOR the byte in, then multiply, modulo 2^64 through unsigned wraparound.
// regular_file_content repeats these steps and constants chunk by chunk, so both must change
// together or equal bytes would get different checksums.
std::uint64_t fnv1a_64(const char* data, std::size_t size) {
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  for (std::size_t k = 0; k < size; ++k) {
    // Where char is signed, a byte from 0x80 up would be sign-extended without the cast and flip
    // the upper 56 bits of the hash as well.
    hash ^= static_cast<unsigned char>(data[k]);
    hash *= 0x100000001b3ULL;
  }
  return hash;
}

std::optional<FileContent> regular_file_content(const std::string& path) {
  // O_NONBLOCK keeps the open of a named pipe from waiting for a writer. The type is then checked
  // on the descriptor, so the file tested is the file read.
  const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (descriptor < 0) return std::nullopt;
  struct stat status;
  if (fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) {
    ::close(descriptor);
    return std::nullopt;
  }
  FileContent content;
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  char buffer[1 << 16];
  for (;;) {
    const ssize_t got = ::read(descriptor, buffer, sizeof buffer);
    // A signal arriving before any byte was read is no failure, so the read is repeated.
    if (got < 0 && errno == EINTR) continue;
    // A failure midway gives no content at all, since the hash so far would describe only part of
    // the file.
    if (got < 0) {
      ::close(descriptor);
      return std::nullopt;
    }
    if (got == 0) break;
    for (ssize_t k = 0; k < got; ++k) {
      hash ^= static_cast<unsigned char>(buffer[k]);
      hash *= 0x100000001b3ULL;
    }
    content.bytes += static_cast<unsigned long long>(got);
  }
  ::close(descriptor);
  content.checksum = hash;
  return content;
}

std::string checksum_text(std::uint64_t checksum) {
  char text[17];
  // The zero padding matters, as read_checksum takes exactly 16 digits: 0xab is written
  // 00000000000000ab.
  std::snprintf(text, sizeof text, "%016" PRIx64, checksum);
  return text;
}

std::optional<std::uint64_t> read_checksum(const std::string& text) {
  // std::stoull alone would accept signs, leading spaces and a 0x prefix. Sixteen hexadecimal
  // digits always fit 64 bits, so the conversion below cannot throw.
  if (text.size() != 16 || text.find_first_not_of("0123456789abcdef") != std::string::npos)
    return std::nullopt;
  return static_cast<std::uint64_t>(std::stoull(text, nullptr, 16));
}

std::string content_text(const FileContent& content) {
  return std::to_string(content.bytes) + " bytes, checksum " + checksum_text(content.checksum);
}

namespace {

// The folder of `path` as the system finds it: absolute, its symbolic links followed.
fs::path real_folder(const fs::path& path) {
  fs::path folder = path.parent_path();
  // A bare name such as draws.csv has no parent path; it lies in the current folder.
  if (folder.empty()) folder = ".";
  std::error_code error;
  fs::path real = fs::weakly_canonical(fs::absolute(folder, error), error);
  if (error) return fs::absolute(folder).lexically_normal();
  return real;
}

}  // namespace

std::string recorded_name(const std::string& file, const std::string& recording) {
  // Only the folder's links are followed. The last component keeps its own name, even if it is
  // itself a link.
  const fs::path target = real_folder(file) / fs::path(file).filename();
  const fs::path folder = real_folder(recording);
  // Below the root, the first folders must be shared for a relative name to mean anything after
  // the two files are moved together.
  auto t = target.begin(), f = folder.begin();
  // Steps past the root so that the first folders are compared. From a recording in /data/fits,
  // /data/run/obs.csv becomes ../run/obs.csv; from one in /home/u it stays absolute.
  if (t != target.end()) ++t;
  if (f != folder.end()) ++f;
  if (t == target.end() || f == folder.end() || *f == "" || *t != *f) return target.string();
  const fs::path relative = target.lexically_relative(folder);
  return relative.empty() ? target.string() : relative.string();
}

// The inverse of recorded_name: a relative name starts at the recording's folder, not at the
// folder the program runs in.
std::string recorded_path(const std::string& recording, const std::string& name) {
  const fs::path recorded(name);
  if (recorded.is_absolute()) return name;
  const fs::path folder = fs::path(recording).parent_path();
  // The system, not the text, resolves "..": through a linked folder it leads where the link does.
  return folder.empty() ? name : (folder / recorded).string();
}

// A file that cannot be read is still recorded by name, with empty content; later comparisons have
// to allow for that.
RecordedFile record_file(const std::string& file, const std::string& recording) {
  return {recorded_name(file, recording), regular_file_content(file)};
}

DataRecord record_data(const std::string& recording, unsigned patches, unsigned years,
                       const std::string& observationFile, const std::string& surveyFile) {
  return {patches, years, record_file(observationFile, recording),
          record_file(surveyFile, recording)};
}

void require_recorded_shape(const std::string& recording, const DataRecord& record,
                            const std::string& dataFile, unsigned patches, unsigned years,
                            bool checkYears) {
  const bool samePatches = record.patches == patches;
  // With checkYears false the years are neither compared nor mentioned in the message.
  const bool sameYears = !checkYears || record.years == years;
  if (samePatches && sameYears) return;
  auto shape = [checkYears](unsigned n, unsigned y) {
    std::string text = std::to_string(n) + (n == 1 ? " patch" : " patches");
    if (checkYears) text += " and " + std::to_string(y) + (y == 1 ? " year" : " years");
    return text;
  };
  throw InputError(recording + " was computed from data of " + shape(record.patches, record.years) +
                   " (" + record.observations.name + "), but " + dataFile + " holds " +
                   shape(patches, years) + ": give the data it was computed from");
}

std::string other_bytes_warning(const std::string& recording, const DataRecord& record,
                                const std::vector<GivenFile>& files) {
  std::string differing;
  for (const GivenFile& given : files) {
    // given.recorded is a pointer to member that picks which of the record's files this one is
    // held against.
    const RecordedFile& recorded = record.*given.recorded;
    if (!recorded.content) continue;
    const std::optional<FileContent> content = regular_file_content(given.path);
    // A given file that cannot be read counts as differing; one whose recorded content is empty
    // was skipped above.
    if (content && *content == *recorded.content) continue;
    if (!differing.empty()) differing += "; ";
    differing += given.option + std::string(" ") + given.path + " (" +
                 (content ? content_text(*content) : std::string("bytes that cannot be read")) +
                 ") is not its " + recorded.name + " (" + content_text(*recorded.content) + ")";
  }
  if (differing.empty()) return "";
  return recording + " was computed from other data files than those given: " + differing +
         "; the shapes agree, but its numbers hold only if these are the same data";
}

std::string checked_data_warning(const std::string& recording,
                                 const std::optional<DataRecord>& record,
                                 const std::string& dataFile, unsigned patches, unsigned years,
                                 const std::vector<GivenFile>& files, bool checkYears) {
  if (!record) return unchecked_record_warning(recording);
  // Must come before the byte comparison: it throws on another shape, and the warning below states
  // that the shapes agree.
  require_recorded_shape(recording, *record, dataFile, patches, years, checkYears);
  return other_bytes_warning(recording, *record, files);
}

std::string agreed_coordinates(const std::string& recording, const RecordedFile& recorded,
                               const std::string& given) {
  return agreed_recorded_file(recording, recorded, given, "--coordinates",
                              "places its patches at the points of");
}

// Returns the path to open: the recorded file's when none is given, else the given one once it
// proves to be the same file or a copy.
std::string agreed_recorded_file(const std::string& recording, const RecordedFile& recorded,
                                 const std::string& given, const std::string& option,
                                 const std::string& uses) {
  const std::string path = recorded_path(recording, recorded.name);
  const std::optional<FileContent> recordedNow = regular_file_content(path);
  const bool recordedIntact = recorded.content && recordedNow && *recordedNow == *recorded.content;
  const std::string what = recorded.content ? " (" + content_text(*recorded.content) + ")" : "";
  if (given.empty()) {
    // Without recorded content there is nothing to compare, so the path is returned even if no
    // file can be read there.
    if (recordedIntact || !recorded.content) return path;
    if (!recordedNow)
      throw InputError(recording + " " + uses + " " + recorded.name + what + ", but " + path +
                       " cannot be read: give that file's copy with " + option);
    throw InputError(recording + " " + uses + " " + recorded.name + what + ", but " + path +
                     " now holds other bytes (" + content_text(*recordedNow) +
                     "): give the file it was made with by " + option);
  }
  std::error_code error;
  // Being the same file is enough only while the recorded bytes are intact or none were recorded.
  // If equivalent fails, it returns false through the error code and the bytes decide.
  if ((recordedIntact || !recorded.content) && fs::equivalent(given, path, error)) return given;
  const std::optional<FileContent> givenContent = regular_file_content(given);
  if (recorded.content && givenContent && *givenContent == *recorded.content) return given;
  throw InputError(recording + " " + uses + " " + recorded.name + what + ", but " + option + " " +
                   given + " holds other bytes" +
                   (givenContent ? " (" + content_text(*givenContent) + ")"
                                 : std::string(" or cannot be read")) +
                   ": leave " + option + " out to use the recorded file, or give a copy of it");
}

// Never empty, so checked_data_warning always has something to report for a recording without a
// data record.
std::string unchecked_record_warning(const std::string& recording) {
  return recording +
         ": written by an earlier version, it records neither the shape of its data nor the "
         "bytes of its files, so these cannot be checked, and the files it names are looked for "
         "from this folder";
}

}  // namespace velquorn

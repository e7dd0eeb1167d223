// What a table's sidecar or a draws file records of the files it came from (names relative to
// the recording file, sizes and checksums, the data's shape), and the checks its readers make.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velquorn {

// The bytes of a file as a recording file identifies them: their number and their 64-bit FNV-1a
// checksum.
struct FileContent {
  unsigned long long bytes = 0;
  std::uint64_t checksum = 0;

  bool operator==(const FileContent& other) const {
    return bytes == other.bytes && checksum == other.checksum;
  }
  bool operator!=(const FileContent& other) const { return !(*this == other); }
};

std::uint64_t fnv1a_64(const char* data, std::size_t size);

// The content of a regular file; nothing for a device, a FIFO or a file that cannot be read,
// whose bytes cannot be read again without harm (a FIFO) or at all.
std::optional<FileContent> regular_file_content(const std::string& path);

// "N bytes, checksum HHHHHHHHHHHHHHHH".
std::string content_text(const FileContent& content);
// Sixteen lowercase hexadecimal digits.
std::string checksum_text(std::uint64_t checksum);
// The value of a checksum_text; nothing for any other text.
std::optional<std::uint64_t> read_checksum(const std::string& text);

// The name under which `recording` records `file`: relative to the folder that holds
// `recording`, so that the two can move together, or absolute where they share no folder but the
// root. Folders are taken through their symbolic links; the file's own name is kept.
std::string recorded_name(const std::string& file, const std::string& recording);
// Where a name that `recording` holds leads: a relative one from the folder of `recording`.
std::string recorded_path(const std::string& recording, const std::string& name);

// A file as a recording file names it, with its content when it was known.
struct RecordedFile {
  std::string name;
  std::optional<FileContent> content;
};
// `file` as `recording` records it.
RecordedFile record_file(const std::string& file, const std::string& recording);

// The data that a table or draws were computed from.
struct DataRecord {
  unsigned patches = 0, years = 0;
  RecordedFile observations, surveys;  // -i and -J
};

// The data of `patches` and `years` read from `observationFile` and `surveyFile`, as `recording`
// records them.
DataRecord record_data(const std::string& recording, unsigned patches, unsigned years,
                       const std::string& observationFile, const std::string& surveyFile);

// A file that a reader was given beside the recording file, and the record it should match.
struct GivenFile {
  const char* option;  // "-i"
  std::string path;
  RecordedFile DataRecord::*recorded;  // &DataRecord::observations
};

// Refuses (InputError naming both files) data of another number of patches, or of years when
// `checkYears`, than `recording` records: "draws.csv was computed from data of 8 patches and 10
// years (input.txt), but other.txt holds 4 patches and 10 years".
void require_recorded_shape(const std::string& recording, const DataRecord& record,
                            const std::string& dataFile, unsigned patches, unsigned years,
                            bool checkYears = true);

// The warning, empty when there is none, for given files whose bytes are not those recorded
// (each named with the recorded one): the shapes agree, but the numbers may not be the data that
// the recording file came from.
std::string other_bytes_warning(const std::string& recording, const DataRecord& record,
                                const std::vector<GivenFile>& files);

// What a reader of `recording` checks of the data it was given (read from `dataFile`: `patches`
// and `years`): with a record, the shape (refused when another) and the bytes of `files` (the
// warning when others, else ""); without one (a file of the first format), the warning that says
// what cannot be checked.
std::string checked_data_warning(const std::string& recording,
                                 const std::optional<DataRecord>& record,
                                 const std::string& dataFile, unsigned patches, unsigned years,
                                 const std::vector<GivenFile>& files, bool checkYears = true);

// The coordinates file of a run that carries forward `recording`, which places its patches at
// the points of `recorded`: the recorded file, found from the folder of `recording`, when
// `given` (--coordinates, empty when it was not given) is empty; `given` when it is the same
// file or holds the recorded bytes. InputError naming both files when the recorded file no
// longer holds its recorded bytes (and none with them was given), or `given` holds others.
std::string agreed_coordinates(const std::string& recording, const RecordedFile& recorded,
                               const std::string& given);
// The same for any recorded input file given by `option`, which `recording` "uses" ("places its
// patches at the points of", say) in its messages.
std::string agreed_recorded_file(const std::string& recording, const RecordedFile& recorded,
                                 const std::string& given, const std::string& option,
                                 const std::string& uses);

// What a reader says of a recording file of the first format, which records neither the data's
// shape nor any file's bytes, and names its files from the folder its run was started in.
std::string unchecked_record_warning(const std::string& recording);

}  // namespace velquorn

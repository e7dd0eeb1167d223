// Result files that appear whole or not at all, checked before the work and put in place together
// at its end, and the table layouts the programs write.
#pragma once

#include <sys/types.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "matrix.hpp"

namespace velquorn {

// Where a file lies: the device and inode of an existing file, or of the folder that would hold
// a file not yet there, with its name. Two names for one file give the same identity.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  std::string name;        // empty for an existing file
  bool comparable = true;  // false for devices: "-o /dev/null -q /dev/null" harms nothing

  bool operator==(const FileIdentity& other) const {
    return device == other.device && inode == other.inode && name == other.name;
  }
};

// One output of a run. Its contents go to a temporary "NAME.partial-XXXXXX" beside the file that
// the name finally leads to (through any symbolic links), renamed over it when complete and given
// the permission bits of the file it replaces. A target that renaming would harm is written in
// place instead, from a private copy, when complete: a device or FIFO (opened only then), a file
// with more than one link, a file whose folder takes no new file, the open file behind
// /dev/stdout. A file never committed leaves its target as it was.
class OutputFile {
 public:
  // Checks and opens at once: for a run with this one output.
  explicit OutputFile(std::string path);
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Valid once opened, on the process that opened it.
  std::FILE* stream() { return stream_; }
  const std::string& path() const { return path_; }

  // Flushes and closes what was written; throws InputError when it could not be written.
  void finish();
  // finish(), then puts the contents in place.
  void commit();

 private:
  friend class RunOutputs;
  enum class Placing { kRename, kWriteInto, kAppendTo, kDescriptor };

  // Makes the temporary file beside the target, listed for removal on a signal, with the mode
  // and owner of the file it will replace; -1 with `error` set when it cannot.
  int make_temporary(int& error);
  // Writes the private copy into a new temporary file beside the target.
  void stage();
  // A temporary file made only when the contents are complete, not yet made.
  bool staged_late() const;

  OutputFile(std::string path, std::string option);
  // Where the contents go and whether they can: InputError naming the file when they cannot.
  void inspect();
  // Creates the temporary file or the private copy.
  void open();
  void place();
  void write_into_target();
  void copy_contents(int descriptor);
  void discard_temporary();

  std::string path_;    // as the user gave it
  std::string option_;  // the option that named it, for messages ("-o")
  std::string target_;  // the path after following symbolic links
  FileIdentity identity_;
  Placing placing_ = Placing::kRename;
  bool exists_ = false;
  mode_t mode_ = 0;  // of the existing target
  uid_t owner_ = 0;
  gid_t group_ = 0;
  std::string temporary_;
  int descriptor_ = -1;  // for kDescriptor
  int slot_ = -1;        // in the list of temporary files removed on a signal
  std::FILE* stream_ = nullptr;
  bool inMemory_ = false;  // the private copy held in memory, when no temporary file can be made
  char* memory_ = nullptr;
  std::size_t memorySize_ = 0;
  bool finished_ = false;
  bool committed_ = false;
  bool late_ = false;  // its temporary file made only at the end (RunOutputs::Temporary)
};

// The files a run reads and writes, declared before any of them is touched. open() refuses any
// output that cannot be written or that is the same file as an input or another output; commit()
// completes them all before putting any in place, so a run that fails replaces none.
class RunOutputs {
 public:
  RunOutputs() = default;
  RunOutputs(const RunOutputs&) = delete;
  RunOutputs& operator=(const RunOutputs&) = delete;

  // A file the run reads, named by `option` ("-i").
  void add_input(const std::string& option, const std::string& path);
  // When a renamed output's temporary file is made: at open(), so that the contents go straight
  // beside the target, or at the end, the contents held in a private copy until then, so that a
  // run killed outright (as mpirun does soon after passing a signal on) leaves no temporary file
  // behind while it works.
  enum class Temporary { kFromTheStart, kAtTheEnd };
  // A file the run writes; its stream is valid once open() has run.
  OutputFile& add_output(const std::string& option, const std::string& path,
                         Temporary temporary = Temporary::kFromTheStart);

  // Checks every output against the others and the inputs, then opens them; throws InputError
  // naming the file. Run by the writing process in set-up, before any input is read.
  void open();
  // Finishes every output, then puts each in place: devices and files written in place first,
  // renames last, so that a failure leaves the renamed ones as they were.
  void commit();

 private:
  struct Input {
    std::string option, path;
  };
  std::vector<Input> inputs_;
  std::vector<std::unique_ptr<OutputFile>> outputs_;
};

// A temporary file or folder of the run, removed should SIGINT, SIGTERM or SIGHUP end it (the
// folders after the files, so that an emptied folder goes too). The owner removes it otherwise.
class RemovedOnSignal {
 public:
  explicit RemovedOnSignal(const std::string& path);
  ~RemovedOnSignal();
  RemovedOnSignal(const RemovedOnSignal&) = delete;
  RemovedOnSignal& operator=(const RemovedOnSignal&) = delete;

 private:
  int slot_ = -1;
};

// Each value with "%.20lf\t", a newline after every row.
void write_rows(std::FILE* out, const DoubleMatrix& table);

}  // namespace velquorn

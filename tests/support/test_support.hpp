// What the tests share: scratch folders, small files, and program runs under mpirun.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace velquorn::testing {

// A fresh folder under the system's temporary folder, removed with everything in it.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& text);
bool file_exists(const std::string& path);
std::vector<std::string> list_dir(const std::string& path);

struct RunResult {
  int status = -1;
  std::string out;  // standard output of every rank, rank 0 first
  std::string err;
  // With per-rank output: standard output of each rank.
  std::vector<std::string> rankOut;
};

// Runs the program (a name in the build's programs folder) on `processes` ranks in `workdir`.
// With perRank, each rank's standard output is also kept apart.
RunResult run_mpi(int processes, const std::string& program, const std::vector<std::string>& args,
                  const std::string& workdir, bool perRank = false);

// Starts the program on `processes` ranks under mpirun in `workdir` and returns at once with
// mpirun's process id; its standard output and error go to the files "out" and "err" of `logs`.
// mpirun passes a signal on to the ranks and kills them at once after it.
pid_t start_mpi(int processes, const std::string& program, const std::vector<std::string>& args,
                const std::string& workdir, const std::string& logs);

// Runs the program as one MPI process started without mpirun, which ends much sooner on a failure
// than mpirun does; for the many refusal cases.
RunResult run_single(const std::string& program, const std::vector<std::string>& args,
                     const std::string& workdir);

// A command line for a program's option parser called in the test's own process: the program's
// name, then `args`.
class CommandLine {
 public:
  CommandLine(const std::string& program, const std::vector<std::string>& args);
  int argc() const { return static_cast<int>(words_.size()); }
  char** argv() { return pointers_.data(); }

 private:
  std::vector<std::string> words_;
  std::vector<char*> pointers_;
};

// A program's run function called in this process, `run` given the command line, against the
// program run as one process on the same `args`: each of `outputs`, options that name a file to
// write, names a file of its own run in `dir`. Expects both runs to succeed and each file of the
// one to hold, byte for byte, what the other's holds.
void expect_run_here_writes_the_programs_files(const std::string& program,
                                               const std::vector<std::string>& args,
                                               const std::vector<std::string>& outputs,
                                               const ScratchDir& dir,
                                               const std::function<int(CommandLine&)>& run);

// Lines of a text, without their newlines.
std::vector<std::string> lines_of(const std::string& text);

}  // namespace velquorn::testing

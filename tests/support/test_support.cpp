/*
 * Runs the built programs from the tests and collects what they print and write. Blocking runs go
 * through one shell command line with a time limit, and their output passes through files in a
 * ScratchDir that is removed once it has been read. start_mpi instead forks and returns at once,
 * leaving the process and its log files to the caller. The rest handles files and text, and
 * compares a program's output files with those of the same arguments run inside the test process.
 */
#include "test_support.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace velquorn::testing {

namespace fs = std::filesystem;

ScratchDir::ScratchDir() {
  std::string pattern = (fs::temp_directory_path() / "velquorn-test-XXXXXX").string();
  // mkdtemp overwrites the X's in place, so it needs a writable buffer that ends in a null
  // character.
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  if (mkdtemp(name.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = name.data();
}

ScratchDir::~ScratchDir() {
  // With an error code remove_all reports failure instead of throwing; an exception leaving a
  // destructor would end the whole test process.
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void write_file(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
  if (!out) throw std::runtime_error("cannot write " + path);
}

bool file_exists(const std::string& path) { return fs::exists(path); }

std::vector<std::string> list_dir(const std::string& path) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(path)) names.push_back(entry.path().filename());
  // A directory iterator gives entries in no specified order; sorting lets tests compare the list
  // directly.
  std::sort(names.begin(), names.end());
  return names;
}

namespace {

// Makes one shell word of any text. Within single quotes the shell expands nothing, and a quote
// itself closes the string, adds an escaped quote and reopens it: it's becomes 'it'\''s'.
std::string quoted(const std::string& word) {
  std::string result = "'";
  for (char ch : word) {
    if (ch == '\'')
      result += "'\\''";
    else
      result += ch;
  }
  return result + "'";
}

}  // namespace

namespace {

// Runs `command` (a launcher and program) with `args` in `workdir`, keeping its output in `logs`.
RunResult run_command(std::string command, const std::vector<std::string>& args,
                      const std::string& workdir, const ScratchDir& logs) {
  // A run that hangs (a rank left waiting) fails the test instead of stalling the suite.
  command = "cd " + quoted(workdir) + " && timeout --kill-after=10 300 " + command;
  for (const auto& arg : args) command += " " + quoted(arg);
  // The redirections apply to the timed command, not to cd: if cd fails, neither log exists and
  // read_file below throws.
  command += " </dev/null >" + quoted(logs.file("out")) + " 2>" + quoted(logs.file("err"));

  RunResult result;
  int raw = std::system(command.c_str());
  // system returns a wait status, not an exit code, and WEXITSTATUS has a meaning only after a
  // normal exit; -1 stands for the other endings. A run stopped by timeout's first signal gives
  // 124.
  result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  result.out = read_file(logs.file("out"));
  result.err = read_file(logs.file("err"));
  return result;
}

// The result is already quoted for the shell, so it is joined to a command as it is and must not
// be quoted again.
std::string program_path(const std::string& program) {
  return quoted(std::string(VELQUORN_BIN_DIR) + "/" + program);
}

}  // namespace

RunResult run_mpi(int processes, const std::string& program, const std::vector<std::string>& args,
                  const std::string& workdir, bool perRank) {
  // mpirun refuses root unless told; only the tests' own runs are told.
  if (geteuid() == 0) {
    // This changes the test process's own environment, which the shell and mpirun inherit, and it
    // stays set for later runs.
    setenv("OMPI_ALLOW_RUN_AS_ROOT", "1", 1);
    setenv("OMPI_ALLOW_RUN_AS_ROOT_CONFIRM", "1", 1);
  }
  // A failing run ends every process by itself: mpirun need not wait its grace period first.
  setenv("OMPI_MCA_odls_base_sigkill_timeout", "0", 1);
  // The directory goes when this function returns, so everything wanted from it has to be copied
  // into the result first.
  ScratchDir logs;
  std::string command = quoted(VELQUORN_MPIEXEC) + " -np " + std::to_string(processes);
  // hardware_concurrency may return 0 when the count is unknown; the flag is then given for any
  // positive number of processes.
  if (static_cast<unsigned>(processes) > std::thread::hardware_concurrency())
    command += " --oversubscribe";
  command += " --output-filename " + quoted(logs.file("ranks"));
  command += " " + program_path(program);

  RunResult result = run_command(command, args, workdir, logs);
  // mpirun interleaves the ranks' lines as they arrive; the tests read them rank by rank.
  std::string ordered;
  for (int rank = 0; rank < processes; ++rank) {
    std::string path = logs.file("ranks/1/rank." + std::to_string(rank) + "/stdout");
    // A rank without a file counts as empty text, so rankOut keeps one entry per rank and its
    // index stays the rank number.
    std::string text = file_exists(path) ? read_file(path) : "";
    ordered += text;
    if (perRank) result.rankOut.push_back(text);
  }
  // Without per-rank files, as when mpirun stops before starting any rank, the output captured
  // from mpirun itself is kept.
  if (file_exists(logs.file("ranks"))) result.out = ordered;
  return result;
}

// Returns without waiting: the pid is mpirun's own once execv succeeds, with no shell or timeout
// in between, so the caller can signal it and must reap it. `logs` must be an existing directory.
pid_t start_mpi(int processes, const std::string& program, const std::vector<std::string>& args,
                const std::string& workdir, const std::string& logs) {
  std::vector<std::string> words = {VELQUORN_MPIEXEC, "-np", std::to_string(processes)};
  if (static_cast<unsigned>(processes) > std::thread::hardware_concurrency())
    words.push_back("--oversubscribe");
  words.push_back(std::string(VELQUORN_BIN_DIR) + "/" + program);
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // The pointers lead into `words`, which must not change from here until execv.
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  const std::string out = logs + "/out", err = logs + "/err";
  const pid_t child = fork();
  // The parent leaves here, also with -1 when fork failed; everything below runs in the child, so
  // its setenv calls do not reach the test process.
  if (child != 0) return child;
  if (geteuid() == 0) {
    setenv("OMPI_ALLOW_RUN_AS_ROOT", "1", 1);
    setenv("OMPI_ALLOW_RUN_AS_ROOT_CONFIRM", "1", 1);
  }
  setenv("OMPI_MCA_odls_base_sigkill_timeout", "0", 1);
  const int input = ::open("/dev/null", O_RDONLY);
  // The logs are opened before chdir, so a relative `logs` path is still resolved from the test's
  // directory.
  const int output = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const int errors = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (input < 0 || output < 0 || errors < 0 || dup2(input, 0) < 0 || dup2(output, 1) < 0 ||
      dup2(errors, 2) < 0 || chdir(workdir.c_str()) != 0)
    _exit(127);
  execv(argv[0], argv.data());
  // Reached only if execv failed. _exit skips the exit handlers and the stdio buffers copied from
  // the parent, which exit would flush a second time.
  _exit(127);
}

RunResult run_single(const std::string& program, const std::vector<std::string>& args,
                     const std::string& workdir) {
  // The logs get a directory of their own, so a test that lists `workdir` does not find them
  // there.
  ScratchDir logs;
  return run_command(program_path(program), args, workdir, logs);
}

CommandLine::CommandLine(const std::string& program, const std::vector<std::string>& args)
    : words_{program} {
  words_.insert(words_.end(), args.begin(), args.end());
  // Pointers are taken only once words_ is complete, since a growing vector moves its strings and
  // would leave earlier pointers dangling.
  for (std::string& word : words_) pointers_.push_back(word.data());
  pointers_.push_back(nullptr);
}

namespace {

// The file of `run` that `option` names: the option without its dashes, so "here_csv.txt".
std::string output_file(const ScratchDir& dir, const std::string& run, const std::string& option) {
  return dir.file(run + "_" + option.substr(option.find_first_not_of('-')) + ".txt");
}

// Appends each output option with its file. `run` is part of the file name, which keeps two runs
// in one directory from overwriting each other.
std::vector<std::string> with_output_files(std::vector<std::string> args,
                                           const std::vector<std::string>& outputs,
                                           const ScratchDir& dir, const std::string& run) {
  for (const std::string& option : outputs)
    args.insert(args.end(), {option, output_file(dir, run, option)});
  return args;
}

}  // namespace

void expect_run_here_writes_the_programs_files(const std::string& program,
                                               const std::vector<std::string>& args,
                                               const std::vector<std::string>& outputs,
                                               const ScratchDir& dir,
                                               const std::function<int(CommandLine&)>& run) {
  const RunResult ran =
      run_single(program, with_output_files(args, outputs, dir, "program"), dir.path());
  // A failed ASSERT returns from this helper only; the calling test carries on.
  ASSERT_EQ(ran.status, 0) << ran.err;
  CommandLine line(program, with_output_files(args, outputs, dir, "here"));
  // What the program printed before stays ahead of what this run prints.
  std::fflush(stdout);
  EXPECT_EQ(run(line), 0);
  std::fflush(stdout);
  // The files must agree byte for byte, and one that either run left unwritten makes read_file
  // throw.
  for (const std::string& option : outputs)
    EXPECT_EQ(read_file(output_file(dir, "here", option)),
              read_file(output_file(dir, "program", option)))
        << option;
}

// A final newline adds no empty line: "a\nb\n" gives two lines, and empty text gives none.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

}  // namespace velquorn::testing

// What the programs write to: an output that is one of the run's inputs or another of its outputs,
// or that cannot be written, is refused before any work with the folder left as it was; links,
// modes, FIFOs and devices are written as the files they are; a run ended by a signal or a failed
// write leaves every earlier output as it was and no temporary file.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "test_support.hpp"

namespace velquorn {
namespace {

using testing::file_exists;
using testing::list_dir;
using testing::read_file;
using testing::run_mpi;
using testing::run_single;
using testing::RunResult;
using testing::ScratchDir;
using testing::write_file;

using Files = std::map<std::string, std::string>;

const Files kCounts = {{"input.txt", "1\t0\t1\n0\t1\t0\n"}, {"J.txt", "2\t2\t2\n2\t2\t2\n"}};
const Files kValues = {{"input.txt", "0.5\t1\n"}, {"states.txt", "1\t0\t\n1\t1\t\n"}};
const Files kForecast = {{"input.txt", "0.5\t-1\n"}, {"posterior.txt", "1\t1\n1\t1\n"}};
const Files kTable = {{"input.txt", "1\t0\n"}, {"loglik.txt", "-1\t-2\t\n-3\t-4\t\n"}};
const std::vector<std::string> kDieOff = {"-a", "1", "-e", "0.3", "-c", "0.2", "-s", "3"};

// Every file of a folder with its contents; "->" and the target for a link, "/" for a folder, "|"
// for a FIFO.
Files snapshot(const std::string& folder) {
  Files files;
  for (const std::string& name : list_dir(folder)) {
    const std::string path = folder + "/" + name;
    struct stat status {};
    lstat(path.c_str(), &status);
    char target[256] = {};
    if (S_ISLNK(status.st_mode))
      files[name] = "->" + std::string(target, readlink(path.c_str(), target, sizeof target - 1));
    else if (S_ISDIR(status.st_mode))
      files[name] = "/";
    else if (S_ISFIFO(status.st_mode))
      files[name] = "|";  // reading it would wait for a writer
    else
      files[name] = read_file(path);
  }
  return files;
}

std::vector<std::string> plus(std::vector<std::string> args, const std::vector<std::string>& more) {
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

Files plus_file(Files files, const std::string& name, const std::string& text) {
  files[name] = text;
  return files;
}

struct Refusal {
  const char* what;
  const char* program;
  Files files;
  std::vector<std::string> args;
  std::string message;
};

std::ostream& operator<<(std::ostream& out, const Refusal& c) {
  return out << c.program << ": " << c.what;
}

std::vector<Refusal> refusals() {
  const std::vector<std::string> grid = {"-s", "0.5"};
  const std::string destroys = "): writing it would destroy the input; give another name";
  return {
      {"table over the observations", "VELQUORN_MPI", kCounts, plus(grid, {"-o", "input.txt"}),
       "input.txt: the output file (-o) is the input file (-i" + destroys},
      {"the same through ./", "VELQUORN_MPI", kCounts, plus(grid, {"-o", "./input.txt"}),
       "./input.txt: the output file (-o) is the input file (-i input.txt" + destroys},
      {"the same through a link", "VELQUORN_MPI", kCounts, plus(grid, {"-o", "link.txt"}),
       "link.txt: the output file (-o) is the input file (-i input.txt" + destroys},
      {"table over the surveys", "VELQUORN_MPI", kCounts, plus(grid, {"-o", "J.txt"}),
       "J.txt: the output file (-o) is the input file (-J" + destroys},
      {"two tables on one path",
       "VELQUORN_impute_MPI",
       kCounts,
       {"-o", "x.txt", "-q", "./x.txt"},
       "./x.txt: the output files of -o x.txt and -q are the same file: give each its own name"},
      {"forecast over its posterior",
       "VELQUORN_future_MPI",
       kForecast,
       {"-n", "5", "-a", "2", "-o", "posterior.txt"},
       "posterior.txt: the output file (-o) is the input file (-q" + destroys},
      {"table over the state list read", "VELQUORN_dieoff_MPI", kValues,
       plus(kDieOff, {"-r", "states.txt", "-o", "states.txt"}),
       "states.txt: the output file (-o) is the input file (-r" + destroys},
      {"state list over the values", "VELQUORNA_dieoff_MPI", kValues,
       plus(kDieOff, {"-w", "input.txt"}),
       "input.txt: the output file (-w) is the input file (-i" + destroys},
      {"state list and table on one path", "VELQUORNA_loss_MPI", kValues,
       plus(kDieOff, {"-v", "2", "-w", "x.txt", "-o", "x.txt"}),
       "x.txt: the output files of -o and -w are the same file"},
      {"CSV over the table read",
       "VELQUORN_summary",
       kTable,
       {"-s", "1", "--csv", "loglik.txt"},
       "loglik.txt: the output file (--csv) is the input file (-q" + destroys},
      {"CSV over the table's sidecar",
       "VELQUORN_summary",
       plus_file(kTable, "loglik.txt.grid", "not read before the outputs are checked\n"),
       {"-s", "1", "--csv", "loglik.txt.grid"},
       "loglik.txt.grid: the output file (--csv) is the input file (the sidecar of -q" + destroys},
      {"simulated surveys over the observations",
       "VELQUORN_simulate",
       {},
       {"-i", "data.txt", "-J", "data.txt"},
       "data.txt: the output files of -i and -J are the same"},
      {"picture over its table",
       "VELQUORN_plot",
       {{"t.svg", "1\t2\n"}},
       {"occupancy", "t.svg", "-o", "t.svg"},
       "t.svg: the output file (-o) is the input file"},
      {"a folder", "VELQUORN_MPI", kCounts, plus(grid, {"-o", "sub"}),
       "sub: the output file (-o) is a folder"},
      {"an empty name",
       "VELQUORN_impute_MPI",
       kCounts,
       {"-q", ""},
       "option -q: the output file name is empty"},
  };
}

class Refusals : public ::testing::TestWithParam<Refusal> {};

TEST_P(Refusals, LeaveTheFolderAsItWasBeforeAnyWork) {
  const Refusal& c = GetParam();
  // One case on several processes too: every process stops before any reads.
  const std::vector<int> counts = std::string(c.what) == "table over the observations"
                                      ? std::vector<int>{1, 3}
                                      : std::vector<int>{0};
  for (int processes : counts) {
    SCOPED_TRACE(std::to_string(processes) + " processes (0: without mpirun)");
    ScratchDir dir;
    for (const auto& [name, text] : c.files) write_file(dir.file(name), text);
    ASSERT_EQ(symlink("input.txt", dir.file("link.txt").c_str()), 0);
    ASSERT_EQ(mkdir(dir.file("sub").c_str(), 0755), 0);
    const Files before = snapshot(dir.path());
    const RunResult run = processes == 0 ? run_single(c.program, c.args, dir.path())
                                         : run_mpi(processes, c.program, c.args, dir.path());
    EXPECT_EQ(run.status, 1) << run.err;
    const std::string error = std::string(c.program) + ": error: ";
    ASSERT_NE(run.err.find(error + c.message), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find(error), run.err.rfind(error)) << "one message: " << run.err;
    EXPECT_EQ(run.out.find("Starting parallel"), std::string::npos) << run.out;
    EXPECT_EQ(snapshot(dir.path()), before);
  }
}

INSTANTIATE_TEST_SUITE_P(OutputTargets, Refusals, ::testing::ValuesIn(refusals()),
                         [](const ::testing::TestParamInfo<Refusal>& instance) {
                           std::string name = instance.param.what;
                           for (char& ch : name)
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return name;
                         });

const std::vector<std::string> kSimulatedDieOff = plus(kDieOff, {"-b", "2", "-e", "0.4"});

// The A-variant's table and state list written through a link, into a file of mode 600 and into a
// hard-linked file hold what a plain run writes, and every name stays what it was.
TEST(OutputTargets, LinksModesAndHardLinksHoldWhatAPlainRunWrites) {
  ScratchDir plain, dir;
  for (const ScratchDir* folder : {&plain, &dir})
    write_file(folder->file("input.txt"), kValues.at("input.txt"));
  ASSERT_EQ(run_mpi(2, "VELQUORNA_dieoff_MPI", kSimulatedDieOff, plain.path()).status, 0);

  ASSERT_EQ(mkdir(dir.file("results").c_str(), 0755), 0);
  write_file(dir.file("results/lh.txt"), "earlier\n");
  ASSERT_EQ(chmod(dir.file("results/lh.txt").c_str(), 0600), 0);
  ASSERT_EQ(symlink("results/lh.txt", dir.file("lh_link.txt").c_str()), 0);
  write_file(dir.file("list.txt"), "earlier\n");
  ASSERT_EQ(link(dir.file("list.txt").c_str(), dir.file("list_too.txt").c_str()), 0);
  const RunResult run =
      run_mpi(2, "VELQUORNA_dieoff_MPI",
              plus(kSimulatedDieOff, {"-o", "lh_link.txt", "-w", "list.txt"}), dir.path());
  ASSERT_EQ(run.status, 0) << run.err;
  const Files written = snapshot(dir.path());
  EXPECT_EQ(written.at("lh_link.txt"), "->results/lh.txt");
  EXPECT_EQ(read_file(dir.file("results/lh.txt")), read_file(plain.file("lh_dieoff.txt")));
  struct stat status {};
  ASSERT_EQ(stat(dir.file("results/lh.txt").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600u);
  EXPECT_EQ(written.at("list.txt"), read_file(plain.file("piall.txt")));
  EXPECT_EQ(written.at("list_too.txt"), read_file(plain.file("piall.txt")));
  EXPECT_EQ(list_dir(dir.path()), (std::vector<std::string>{"input.txt", "lh_link.txt", "list.txt",
                                                            "list_too.txt", "results"}));
  EXPECT_EQ(list_dir(dir.file("results")), std::vector<std::string>{"lh.txt"});
}

// The root opens the FIFO only once the table is complete, so the set-up does not wait for a
// reader; the reader gets the table a plain run writes.
TEST(OutputTargets, AFifoReceivesTheTable) {
  ScratchDir plain, dir;
  for (const ScratchDir* folder : {&plain, &dir})
    for (const auto& [name, text] : kCounts) write_file(folder->file(name), text);
  ASSERT_EQ(run_mpi(1, "VELQUORN_MPI", {"-s", "0.25"}, plain.path()).status, 0);
  const std::string fifo = dir.file("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::string received;
  std::thread reader([&] { received = read_file(fifo); });
  const RunResult run = run_mpi(2, "VELQUORN_MPI", {"-s", "0.25", "-o", "fifo"}, dir.path());
  // Should the program never open the FIFO, the reader is let go.
  const int release = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
  if (release >= 0) close(release);
  reader.join();
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(received, read_file(plain.file("loglik.txt")));
  EXPECT_EQ(list_dir(dir.path()), (std::vector<std::string>{"J.txt", "fifo", "input.txt"}));
}

const uid_t kNobody = 65534;
const gid_t kNoGroup = 65534;

// A copy of a program that the user nobody can run, and a temporary folder of nobody's own for
// its MPI session, both removed with the copy. The build may lie in a folder that only its owner
// can enter (a clone in root's home, or in a folder of mktemp -d), where nobody cannot reach the
// program; the programs link only the system's libraries, so the binary alone runs anywhere.
class NobodysCopy {
 public:
  explicit NobodysCopy(const std::string& program)
      : binary_(folder_.file(program)), temporary_(folder_.file("tmp")) {
    namespace fs = std::filesystem;
    fs::copy_file(std::string(VELQUORN_BIN_DIR) + "/" + program, binary_);
    fs::permissions(binary_, fs::perms(0755));
    fs::permissions(folder_.path(), fs::perms(0755));
    fs::create_directory(temporary_);
    if (chown(temporary_.c_str(), kNobody, kNoGroup) != 0) throw std::runtime_error("chown failed");
  }
  const std::string& binary() const { return binary_; }
  const std::string& temporary() const { return temporary_; }

  // Whether nobody can run the copy and enter `folder`: not when the system's temporary folder
  // lies in a folder closed to other users.
  bool reachable(const std::string& folder) const {
    const pid_t child = fork();
    if (child == 0) {
      const bool can = setgroups(0, nullptr) == 0 && setgid(kNoGroup) == 0 &&
                       setuid(kNobody) == 0 && access(binary_.c_str(), X_OK) == 0 &&
                       access(folder.c_str(), X_OK) == 0 && access(temporary_.c_str(), W_OK) == 0;
      _exit(can ? 0 : 1);
    }
    int status = 0;
    return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
  }

 private:
  ScratchDir folder_;
  std::string binary_, temporary_;
};

// Starts `program` without mpirun in `folder`, its console sent to `logs` (or its standard output
// to `console`), its temporary folders made in `logs`; or, given `nobody`, that copy of the
// program as the user nobody with nobody's temporary folder (the test then runs as root).
pid_t start_program(const std::string& program, const std::vector<std::string>& args,
                    const std::string& folder, const ScratchDir& logs, int console = -1,
                    const NobodysCopy* nobody = nullptr) {
  std::vector<std::string> words = {
      nobody != nullptr ? nobody->binary() : std::string(VELQUORN_BIN_DIR) + "/" + program};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  const std::string out = logs.file("out"), err = logs.file("err");
  const pid_t child = fork();
  if (child == 0) {
    signal(SIGPIPE, SIG_DFL);
    if (console < 0) console = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int errors = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (console < 0 || errors < 0 || dup2(console, 1) < 0 || dup2(errors, 2) < 0 ||
        chdir(folder.c_str()) != 0)
      _exit(127);
    const std::string temporary = nobody != nullptr ? nobody->temporary() : logs.path();
    if (setenv("TMPDIR", temporary.c_str(), 1) != 0) _exit(127);
    if (nobody != nullptr &&
        (setgroups(0, nullptr) != 0 || setgid(kNoGroup) != 0 || setuid(kNobody) != 0))
      _exit(127);
    execv(argv[0], argv.data());
    _exit(127);
  }
  return child;
}

std::size_t temporaries_in(const std::string& folder) {
  std::size_t count = 0;
  for (const std::string& name : list_dir(folder))
    if (name.find(".partial-") != std::string::npos) ++count;
  return count;
}

// SIGTERM while the run waits for its observation file (a FIFO no one writes): both temporary
// files are there, and the signal removes them, keeps both earlier outputs, and ends the run as
// the signal does.
TEST(OutputTargets, ASignalRemovesTheTemporaryFilesAndKeepsTheEarlierOutputs) {
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal));
    ScratchDir dir, logs;
    ASSERT_EQ(mkfifo(dir.file("input.txt").c_str(), 0600), 0);
    write_file(dir.file("lh_dieoff.txt"), "earlier table\n");
    write_file(dir.file("piall.txt"), "earlier list\n");
    const Files before = snapshot(dir.path());
    const pid_t child = start_program("VELQUORNA_dieoff_MPI", kDieOff, dir.path(), logs);
    ASSERT_GT(child, 0);
    int status = 0;
    bool ended = false;
    // The run stops at the FIFO for good, so this waits for an event, not for a time.
    while (temporaries_in(dir.path()) < 2 && !ended) {
      ended = waitpid(child, &status, WNOHANG) == child;
      usleep(10000);
    }
    ASSERT_FALSE(ended) << read_file(logs.file("err"));
    ASSERT_EQ(kill(child, signal), 0);
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << status;
    EXPECT_EQ(snapshot(dir.path()), before);
  }
}

// A console whose reader has gone (`| head -1`) neither ends the run nor cuts its table.
TEST(OutputTargets, AClosedConsoleLeavesTheTableWhole) {
  ScratchDir plain, dir, logs;
  for (const ScratchDir* folder : {&plain, &dir})
    for (const auto& [name, text] : kCounts) write_file(folder->file(name), text);
  ASSERT_EQ(run_single("VELQUORN_MPI", {"-s", "0.25"}, plain.path()).status, 0);
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  close(ends[0]);
  const pid_t child = start_program("VELQUORN_MPI", {"-s", "0.25"}, dir.path(), logs, ends[1]);
  close(ends[1]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(read_file(dir.file("loglik.txt")), read_file(plain.file("loglik.txt")));
  EXPECT_EQ(list_dir(dir.path()),
            (std::vector<std::string>{"J.txt", "input.txt", "loglik.txt", "loglik.txt.grid"}));
}

// For a user who is not root, a writable table in a folder that takes no new file is written in
// place, and a new one there is refused before the work.
TEST(OutputTargets, AReadOnlyFolderTakesATableInPlaceButNoNewOne) {
  if (geteuid() != 0) GTEST_SKIP() << "switching to the user nobody needs the superuser";
  ScratchDir plain, dir, logs;
  for (const ScratchDir* folder : {&plain, &dir})
    for (const auto& [name, text] : kCounts) write_file(folder->file(name), text);
  ASSERT_EQ(run_single("VELQUORN_MPI", {"-s", "0.25"}, plain.path()).status, 0);
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  ASSERT_EQ(mkdir(dir.file("ro").c_str(), 0755), 0);
  write_file(dir.file("ro/table.txt"), "earlier\n");
  ASSERT_EQ(chmod(dir.file("ro/table.txt").c_str(), 0666), 0);
  ASSERT_EQ(chmod(dir.file("ro").c_str(), 0555), 0);
  const NobodysCopy nobody("VELQUORN_MPI");
  if (!nobody.reachable(dir.path()))
    GTEST_SKIP() << "the user nobody cannot enter " << dir.path()
                 << ": the system's temporary folder lies in a folder closed to other users";
  auto run_as_nobody = [&](const std::string& output) {
    const pid_t child =
        start_program("VELQUORN_MPI", {"-s", "0.25", "-o", output}, dir.path(), logs, -1, &nobody);
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  EXPECT_EQ(run_as_nobody("ro/table.txt"), 0) << read_file(logs.file("err"));
  EXPECT_EQ(read_file(dir.file("ro/table.txt")), read_file(plain.file("loglik.txt")));
  EXPECT_NE(read_file(logs.file("err"))
                .find("warning: ro/table.txt.grid: cannot be made in a folder "
                      "that takes no new file"),
            std::string::npos)
      << read_file(logs.file("err"));
  EXPECT_EQ(run_as_nobody("ro/new.txt"), 1);
  EXPECT_EQ(read_file(logs.file("err")),
            "VELQUORN_MPI: error: ro/new.txt: cannot create the output file (-o) in the folder ro: "
            "Permission denied\n");
  EXPECT_EQ(read_file(logs.file("out")), "") << "refused before any work";
  EXPECT_EQ(list_dir(dir.file("ro")), std::vector<std::string>{"table.txt"});
}

// The same for the picture and the plot's private folder of data and script.
TEST(OutputTargets, ASignalRemovesThePlotsTemporaryFolder) {
  ScratchDir dir, logs;
  ASSERT_EQ(mkfifo(dir.file("table.txt").c_str(), 0600), 0);
  const pid_t child =
      start_program("VELQUORN_plot", {"occupancy", "table.txt", "-o", "pic.svg"}, dir.path(), logs);
  ASSERT_GT(child, 0);
  auto plot_folders = [&] {
    std::size_t count = 0;
    for (const std::string& name : list_dir(logs.path()))
      if (name.rfind("velquorn_plot.", 0) == 0) ++count;
    return count;
  };
  int status = 0;
  bool ended = false;
  while ((temporaries_in(dir.path()) < 1 || plot_folders() < 1) && !ended) {
    ended = waitpid(child, &status, WNOHANG) == child;
    usleep(10000);
  }
  ASSERT_FALSE(ended) << read_file(logs.file("err"));
  ASSERT_EQ(kill(child, SIGTERM), 0);
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
  EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{"table.txt"});
  EXPECT_EQ(plot_folders(), 0u);
}

// A table that cannot be written at the end (a full device, made in the scratch folder) leaves
// the state list of the same run as it was.
TEST(OutputTargets, AFailedTableLeavesTheStateListAsItWas) {
  ScratchDir dir;
  if (geteuid() != 0 || mknod(dir.file("full").c_str(), S_IFCHR | 0666, makedev(1, 7)) != 0)
    GTEST_SKIP() << "making a device needs the superuser";
  write_file(dir.file("input.txt"), kValues.at("input.txt"));
  write_file(dir.file("piall.txt"), "earlier list\n");
  const RunResult run =
      run_mpi(2, "VELQUORNA_dieoff_MPI", plus(kSimulatedDieOff, {"-o", "full"}), dir.path());
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("VELQUORNA_dieoff_MPI: error: full: could not write the output file: "
                         "No space left on device"),
            std::string::npos)
      << run.err;
  EXPECT_EQ(read_file(dir.file("piall.txt")), "earlier list\n");
  EXPECT_EQ(list_dir(dir.path()), (std::vector<std::string>{"full", "input.txt", "piall.txt"}));
}

}  // namespace
}  // namespace velquorn

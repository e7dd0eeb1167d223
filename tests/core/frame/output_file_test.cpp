/*
 * Checks how a run's outputs reach their final names, against real files, links, a FIFO and
 * devices in a scratch folder. A test adds outputs to a RunOutputs, calls open(), writes through
 * each stream() and then either calls commit() or lets the object go out of scope. After that it
 * reads back the contents, modes, inodes and folder listings. The exact listings matter as much as
 * the contents, because a leftover temporary file shows up there as an extra name. Refused runs
 * are judged by the text of the InputError.
 */
#include "output_file.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "errors.hpp"
#include "test_support.hpp"

namespace velquorn {
namespace {

using testing::list_dir;
using testing::read_file;
using testing::ScratchDir;
using testing::write_file;

// Uses lstat, so a symbolic link is reported as a link and not as its target; the S_ISLNK checks
// depend on this. A failed call is recorded as a test failure and yields a zeroed status.
struct stat status_of(const std::string& path) {
  struct stat status {};
  EXPECT_EQ(lstat(path.c_str(), &status), 0) << path;
  return status;
}

// The message of the InputError that `step` throws, or "" when it throws none.
std::string refusal(const std::function<void()>& step) {
  try {
    step();
  } catch (const InputError& error) {
    return error.what();
  }
  // Searching "" for a non-empty message gives npos, so a step that throws nothing fails the
  // caller's EXPECT_NE. Exceptions of other types pass through and fail the test.
  return "";
}

// A run with one output `path`, written `text` and committed.
void write_output(const std::string& path, const std::string& text) {
  RunOutputs run;
  OutputFile& file = run.add_output("-o", path);
  run.open();
  std::fputs(text.c_str(), file.stream());
  run.commit();
}

TEST(RunOutputs, TablesAppearWholeOnCommitAndNotAtAllWithout) {
  ScratchDir dir;
  write_file(dir.file("a.txt"), "earlier a\n");
  {
    RunOutputs run;
    OutputFile& a = run.add_output("-o", dir.file("a.txt"));
    OutputFile& b = run.add_output("-q", dir.file("b.txt"));
    run.open();
    std::fputs("new a\n", a.stream());
    std::fputs("new b\n", b.stream());
    EXPECT_EQ(list_dir(dir.path()).size(), 3u) << "a.txt and two temporary files";
  }  // a failed run: never committed
  // Leaving the scope without commit() has removed both temporary files, and b.txt never came to
  // exist under its own name.
  EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{"a.txt"});
  EXPECT_EQ(read_file(dir.file("a.txt")), "earlier a\n");

  write_output(dir.file("a.txt"), "new a\n");
  EXPECT_EQ(read_file(dir.file("a.txt")), "new a\n");
  EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{"a.txt"});
}

// Temporary files made at the end: none while the run works, the same files and modes once put in
// place, and a folder that takes no new file still refused at the start.
TEST(RunOutputs, TemporaryFilesMadeAtTheEndAreTheOnlyOnesMade) {
  ScratchDir dir;
  write_file(dir.file("a.txt"), "earlier a\n");
  // A mode unlike the usual one for new files, so that the check after the commit can tell a kept
  // mode from a default one.
  ASSERT_EQ(chmod(dir.file("a.txt").c_str(), 0640), 0);
  {
    RunOutputs run;
    OutputFile& a = run.add_output("-o", dir.file("a.txt"), RunOutputs::Temporary::kAtTheEnd);
    run.add_output("-q", dir.file("b.txt"), RunOutputs::Temporary::kAtTheEnd);
    run.open();
    std::fputs("new a\n", a.stream());
    EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{"a.txt"});
  }  // never committed
  EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{"a.txt"});
  EXPECT_EQ(read_file(dir.file("a.txt")), "earlier a\n");
  RunOutputs run;
  OutputFile& a = run.add_output("-o", dir.file("a.txt"), RunOutputs::Temporary::kAtTheEnd);
  OutputFile& b = run.add_output("-q", dir.file("b.txt"), RunOutputs::Temporary::kAtTheEnd);
  // This output keeps the default timing, so one commit has to put both kinds of temporary file in
  // place.
  OutputFile& c = run.add_output("-c", dir.file("c.txt"));
  run.open();
  const std::string big(1 << 20, 'x');  // beyond any buffer
  std::fputs(big.c_str(), a.stream());
  std::fputs("new b\n", b.stream());
  std::fputs("new c\n", c.stream());
  run.commit();
  EXPECT_EQ(read_file(dir.file("a.txt")), big);
  EXPECT_EQ(status_of(dir.file("a.txt")).st_mode & 0777, 0640u);
  EXPECT_EQ(read_file(dir.file("b.txt")), "new b\n");
  EXPECT_EQ(read_file(dir.file("c.txt")), "new c\n");
  EXPECT_EQ(list_dir(dir.path()), (std::vector<std::string>{"a.txt", "b.txt", "c.txt"}));

  // A plain return and not a skip: the checks above have already run and count.
  if (geteuid() == 0) return;  // the superuser creates files in any folder
  ASSERT_EQ(mkdir(dir.file("ro").c_str(), 0555), 0);
  RunOutputs refused;
  refused.add_output("-o", dir.file("ro/new.txt"), RunOutputs::Temporary::kAtTheEnd);
  // The folder has no write permission, and open() must find that out although the temporary file
  // would be made only at the commit. Otherwise a long run would fail after its work was done.
  EXPECT_NE(refusal([&] { refused.open(); }).find("cannot create the output file"),
            std::string::npos);
}

// A late temporary file that cannot be made (its folder gone by the end) replaces no other output,
// and the run leaves none of its temporary files behind.
TEST(RunOutputs, ALateTemporaryFileThatCannotBeMadeReplacesNoOtherOutput) {
  ScratchDir dir;
  ASSERT_EQ(mkdir(dir.file("sub").c_str(), 0755), 0);
  write_file(dir.file("table.txt"), "earlier\n");
  {
    RunOutputs run;
    // The order of the two outputs matters. With table.txt added first, a commit that finished one
    // output before turning to the next would have replaced it before reaching the one that fails.
    OutputFile& table =
        run.add_output("-o", dir.file("table.txt"), RunOutputs::Temporary::kAtTheEnd);
    OutputFile& gone =
        run.add_output("-q", dir.file("sub/gone.txt"), RunOutputs::Temporary::kAtTheEnd);
    run.open();
    std::fputs("new\n", table.stream());
    std::fputs("new\n", gone.stream());
    // rmdir succeeds only on an empty folder, so this also proves that open() and the writes left
    // nothing in "sub".
    ASSERT_EQ(rmdir(dir.file("sub").c_str()), 0);
    EXPECT_NE(refusal([&] { run.commit(); }).find("sub/gone.txt: cannot create the output file"),
              std::string::npos);
    // Read while the run still exists: the earlier table must have survived the failed commit
    // itself. The listing after the scope then covers what the destructor cleans up.
    EXPECT_EQ(read_file(dir.file("table.txt")), "earlier\n");
  }
  EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{"table.txt"});
}

TEST(RunOutputs, WritesThroughASymbolicLinkBesideItsTarget) {
  ScratchDir dir;
  ASSERT_EQ(mkdir(dir.file("data").c_str(), 0755), 0);
  write_file(dir.file("data/table.txt"), "earlier\n");
  // A relative target is resolved from the folder that holds the link, not from the working
  // directory, so the output has to follow it the same way.
  ASSERT_EQ(symlink("data/table.txt", dir.file("link").c_str()), 0);
  ASSERT_EQ(symlink("data/new.txt", dir.file("dangling").c_str()), 0);
  write_output(dir.file("link"), "through the link\n");
  write_output(dir.file("dangling"), "a new target\n");
  // Renaming a finished file onto the link's own name would turn the link into a regular file and
  // leave the target untouched.
  EXPECT_TRUE(S_ISLNK(status_of(dir.file("link")).st_mode));
  EXPECT_TRUE(S_ISLNK(status_of(dir.file("dangling")).st_mode));
  EXPECT_EQ(read_file(dir.file("data/table.txt")), "through the link\n");
  EXPECT_EQ(read_file(dir.file("data/new.txt")), "a new target\n");
  EXPECT_EQ(list_dir(dir.file("data")), (std::vector<std::string>{"new.txt", "table.txt"}));
}

TEST(RunOutputs, AnExistingFileKeepsItsModeAndItsHardLinks) {
  ScratchDir dir;
  write_file(dir.file("private.txt"), "earlier\n");
  ASSERT_EQ(chmod(dir.file("private.txt").c_str(), 0600), 0);
  write_output(dir.file("private.txt"), "new\n");
  EXPECT_EQ(status_of(dir.file("private.txt")).st_mode & 0777, 0600u);
  EXPECT_EQ(read_file(dir.file("private.txt")), "new\n");

  // The earlier text is longer on purpose. Writing the 4 bytes of "new\n" over it without
  // truncating would leave "ier, and longer than what replaces it" behind them.
  write_file(dir.file("one.txt"), "earlier, and longer than what replaces it\n");
  ASSERT_EQ(link(dir.file("one.txt").c_str(), dir.file("two.txt").c_str()), 0);
  // A file with a second name has to be rewritten in place. A rename would give one.txt a new
  // inode, drop the link count to 1 and leave two.txt with the earlier text.
  const ino_t inode = status_of(dir.file("one.txt")).st_ino;
  write_output(dir.file("one.txt"), "new\n");
  EXPECT_EQ(status_of(dir.file("one.txt")).st_ino, inode);
  EXPECT_EQ(status_of(dir.file("one.txt")).st_nlink, 2u);
  EXPECT_EQ(read_file(dir.file("two.txt")), "new\n");
  EXPECT_EQ(list_dir(dir.path()), (std::vector<std::string>{"one.txt", "private.txt", "two.txt"}));
}

TEST(RunOutputs, AFifoIsOpenedOnlyWhenTheTableIsComplete) {
  ScratchDir dir;
  const std::string fifo = dir.file("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  RunOutputs run;
  OutputFile& file = run.add_output("-o", fifo);
  run.open();  // would wait here for a reader if it opened the FIFO
  std::fputs("1\t2\n", file.stream());
  std::string received;
  // Opening a FIFO for writing waits for a reader, so the reader must be started before commit().
  // It finishes when the writing end is closed, and only after join() may `received` be read.
  std::thread reader([&] { received = read_file(fifo); });
  run.commit();
  reader.join();
  EXPECT_EQ(received, "1\t2\n");
  EXPECT_TRUE(S_ISFIFO(status_of(fifo).st_mode));
  EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{"fifo"});
}

// A link to /proc/self/fd/N stands for /dev/stdout: the table follows what the console wrote
// and the console goes on after it, in the same file.
TEST(RunOutputs, ALinkToAnOpenDescriptorWritesThroughIt) {
  ScratchDir dir;
  // The descriptor stays open across the whole run, since the link names it by number and the last
  // write goes through it.
  const int console = ::open(dir.file("console.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(console, 0);
  const ino_t inode = status_of(dir.file("console.txt")).st_ino;
  ASSERT_EQ(write(console, "before\n", 7), 7);
  const std::string link = dir.file("stdout");
  ASSERT_EQ(symlink(("/proc/self/fd/" + std::to_string(console)).c_str(), link.c_str()), 0);
  // The table must share the console's file offset. "before\n" leaves it at 7 and "table\n" moves
  // it to 13, where "after\n" goes. A separate opening of the file would start at offset 0 and
  // overwrite "before".
  write_output(link, "table\n");
  ASSERT_EQ(write(console, "after\n", 6), 6);
  close(console);
  EXPECT_EQ(read_file(dir.file("console.txt")), "before\ntable\nafter\n");
  EXPECT_EQ(status_of(dir.file("console.txt")).st_ino, inode);
  EXPECT_EQ(list_dir(dir.path()), (std::vector<std::string>{"console.txt", "stdout"}));
}

// A device stands for /dev/null, made in the scratch folder so that no system file is touched.
bool make_device(const std::string& path, unsigned minor) {
  // On Linux, major 1 with minor 3 is the null device, and with minor 7 the full device, where
  // every write fails for lack of space.
  return mknod(path.c_str(), S_IFCHR | 0666, makedev(1, minor)) == 0;
}

TEST(RunOutputs, ACharacterDeviceIsWrittenAndStaysADevice) {
  ScratchDir dir;
  // The user is tested first, so mknod is tried only as the superuser; it can still be refused
  // there, for example in a container, and then the test is skipped too.
  if (geteuid() != 0 || !make_device(dir.file("null"), 3))
    GTEST_SKIP() << "making a device needs the superuser";
  write_output(dir.file("null"), "discarded\n");
  // Two outputs on one device discard both: not the same file in the sense that harms.
  RunOutputs run;
  run.add_output("-o", dir.file("null"));
  run.add_output("-q", dir.file("null"));
  run.open();
  run.commit();
  EXPECT_TRUE(S_ISCHR(status_of(dir.file("null")).st_mode));
  EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{"null"});
}

TEST(RunOutputs, AFailedWriteIntoADeviceReplacesNoOtherOutput) {
  ScratchDir dir;
  if (geteuid() != 0 || !make_device(dir.file("full"), 7))
    GTEST_SKIP() << "making a device needs the superuser";
  write_file(dir.file("table.txt"), "earlier\n");
  RunOutputs run;
  OutputFile& table = run.add_output("-o", dir.file("table.txt"));
  OutputFile& full = run.add_output("-q", dir.file("full"));
  run.open();
  std::fputs("new\n", table.stream());
  std::fputs("new\n", full.stream());
  // The short text fits in the stream's buffer, so fputs gives no sign of trouble and the error
  // appears only when the buffer is flushed. The commit has to meet it before it replaces
  // table.txt, although that output was added first.
  EXPECT_NE(refusal([&] { run.commit(); }).find("full: could not write the output file: "),
            std::string::npos);
  EXPECT_EQ(read_file(dir.file("table.txt")), "earlier\n");
}

TEST(RunOutputs, RefusesOutputsThatCannotBeWrittenBeforeCreatingAny) {
  ScratchDir dir;
  ASSERT_EQ(mkdir(dir.file("folder").c_str(), 0755), 0);
  write_file(dir.file("read-only.txt"), "kept\n");
  ASSERT_EQ(chmod(dir.file("read-only.txt").c_str(), 0444), 0);
  const std::string d = dir.path() + "/";
  struct Case {
    std::string path, message;
  };
  // Each message is searched for as a part of the whole, so a case can stop where the system's own
  // error text begins, as the last one does.
  const std::vector<Case> cases = {
      {d + "folder", d + "folder: the output file (-q) is a folder"},
      {d + "folder/", d + "folder/: cannot create the output file (-q): the name ends in '/'"},
      {d + "no/such.txt", d + "no/such.txt: cannot create the output file (-q): the folder " + d +
                              "no does not exist"},
      {d + "read-only.txt/x",
       d + "read-only.txt/x: cannot create the output file (-q): Not a directory"},
      {"", "option -q: the output file name is empty"},
      // Refused by its mode even where the superuser could write it.
      {d + "read-only.txt", d + "read-only.txt: cannot write the output file (-q): "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    RunOutputs run;
    // A valid output comes first in each case, so a temporary file made for it before -q was
    // checked would show in the listing after the loop.
    run.add_output("-o", d + "fine.txt");
    run.add_output("-q", c.path);
    const std::string message = refusal([&] { run.open(); });
    EXPECT_NE(message.find(c.message), std::string::npos) << message;
  }
  EXPECT_EQ(list_dir(dir.path()), (std::vector<std::string>{"folder", "read-only.txt"}));
  EXPECT_EQ(read_file(dir.file("read-only.txt")), "kept\n");
}

TEST(RunOutputs, RefusesAnOutputThatIsAnInputOrAnotherOutput) {
  ScratchDir dir;
  ASSERT_EQ(mkdir(dir.file("sub").c_str(), 0755), 0);
  write_file(dir.file("input.txt"), "field data\n");
  ASSERT_EQ(symlink("input.txt", dir.file("link").c_str()), 0);
  const std::string d = dir.path() + "/";
  // Starts with the parenthesis that closes "(-i". When the output is spelled just like the input,
  // the message says only "(-i)"; with another spelling, such as "./input.txt", the input's own
  // name follows the option.
  const std::string destroys = "): writing it would destroy the input; give another name";
  struct Case {
    std::string first, second;  // -o, -q
    std::string message;
  };
  // The paths differ as strings but lead to the same file through ".", ".." or a link, so
  // comparing names would not be enough. In the last case both outputs are the input, and the
  // message about the input comes before the one about equal outputs.
  const std::vector<Case> cases = {
      {d + "input.txt", d + "q.txt",
       d + "input.txt: the output file (-o) is the input file (-i" + destroys},
      {d + "./input.txt", d + "q.txt",
       d + "./input.txt: the output file (-o) is the input file (-i " + d + "input.txt" + destroys},
      {d + "sub/../input.txt", d + "q.txt", "the output file (-o) is the input file (-i "},
      {d + "q.txt", d + "link", d + "link: the output file (-q) is the input file (-i "},
      // Two outputs on one path, existing or not yet.
      {d + "new.txt", d + "sub/../new.txt",
       d + "sub/../new.txt: the output files of -o " + d + "new.txt and -q are the same file"},
      {d + "link", d + "input.txt", d + "link: the output file (-o) is the input file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.first + " " + c.second);
    RunOutputs run;
    run.add_input("-i", d + "input.txt");
    run.add_output("-o", c.first);
    run.add_output("-q", c.second);
    const std::string message = refusal([&] { run.open(); });
    EXPECT_NE(message.find(c.message), std::string::npos) << message;
  }
  EXPECT_EQ(read_file(dir.file("input.txt")), "field data\n");
  EXPECT_EQ(list_dir(dir.path()), (std::vector<std::string>{"input.txt", "link", "sub"}));
}

// Runs `step` as a user who is not the superuser: in a child process switched to nobody when the
// test runs as root. Returns false when it could not switch.
bool as_ordinary_user(const std::function<bool()>& step, bool& result) {
  // The step hands back its verdict as a bool because it may run in a child process, where
  // failures recorded by EXPECT and changes to captured variables never reach the parent.
  if (geteuid() != 0) {
    result = step();
    return true;
  }
  // Giving up the superuser's rights cannot be undone, so it happens in a child and the tests that
  // follow keep theirs.
  const pid_t child = fork();
  if (child == 0) {
    // The group goes first: once the user is switched, the process may no longer change its group.
    // Status 2 is kept for a failed switch, apart from 0 and 1 for the step's result.
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
    bool passed = false;
    try {
      passed = step();
    } catch (...) {
    }
    // _exit ends the child here, without exit handlers or a second flush of output buffered before
    // the fork. The catch above serves the same end: an exception must not carry the child back
    // into the test runner.
    _exit(passed ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) == 2) return false;
  result = WEXITSTATUS(status) == 0;
  return true;
}

TEST(RunOutputs, AWritableFileInAReadOnlyFolderIsWrittenInPlace) {
  ScratchDir dir;
  const std::string folder = dir.file("read-only");
  // The other user needs to pass through the scratch folder to reach the one below it.
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  write_file(folder + "/table.txt", "earlier, and longer than what replaces it\n");
  ASSERT_EQ(chmod((folder + "/table.txt").c_str(), 0666), 0);
  // Closed only now, because table.txt had to be created first. The file's own mode still lets
  // anyone write it, so rewriting it in place is the one way left.
  ASSERT_EQ(chmod(folder.c_str(), 0555), 0);
  bool passed = false;
  const bool ran = as_ordinary_user(
      [&] {
        write_output(folder + "/table.txt", "new\n");
        const std::string refused = refusal([&] { write_output(folder + "/new.txt", "x"); });
        return read_file(folder + "/table.txt") == "new\n" &&
               refused.find("new.txt: cannot create the output file (-o) in the folder " + folder +
                            ": Permission denied") != std::string::npos;
      },
      passed);
  // Restored before the possible skip, which returns from the test, so that the file inside can be
  // deleted again.
  chmod(folder.c_str(), 0755);
  if (!ran) GTEST_SKIP() << "cannot run as a user who is not the superuser";
  EXPECT_TRUE(passed);
  EXPECT_EQ(list_dir(folder), std::vector<std::string>{"table.txt"});
}

}  // namespace
}  // namespace velquorn

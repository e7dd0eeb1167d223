// --help, --version and long-option errors, the same in every program.
#include <gtest/gtest.h>

#include <string>

#include "test_support.hpp"

namespace velquorn {
namespace {

using testing::run_mpi;
using testing::run_single;
using testing::RunResult;
using testing::ScratchDir;

// The parameter is the program's name, which is also the text expected in its help and version
// output.
class CommandLine : public ::testing::TestWithParam<const char*> {};

TEST_P(CommandLine, HelpVersionAndUnknownLongOptions) {
  const std::string program = GetParam();
  ScratchDir dir;

  // The folder is empty, so help and version must work without any input file.
  RunResult help = run_single(program, {"--help"}, dir.path());
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("Usage: "), std::string::npos) << help.out;
  EXPECT_NE(help.out.find(program), std::string::npos);
  EXPECT_NE(help.out.find("--version"), std::string::npos);

  RunResult version = run_single(program, {"--version"}, dir.path());
  EXPECT_EQ(version.status, 0);
  // Ties the test to major version 0; a move to 1.0 needs a change here and in the check under
  // mpirun.
  EXPECT_NE(version.out.find(program + " 0."), std::string::npos) << version.out;
  EXPECT_NE(version.out.find("(git "), std::string::npos) << version.out;
  EXPECT_NE(version.out.find(" build)\n"), std::string::npos) << version.out;

  // Under mpirun only the root prints.
  RunResult twice = run_mpi(2, program, {"--version"}, dir.path());
  EXPECT_EQ(twice.status, 0);
  // If both processes printed, the last occurrence would lie behind the first.
  EXPECT_EQ(twice.out.find(program + " 0."), twice.out.rfind(program + " 0.")) << twice.out;

  RunResult unknown = run_single(program, {"--no-such-option=3"}, dir.path());
  EXPECT_EQ(unknown.status, 1);
  // The whole of standard error is compared: the value after the equals sign is dropped from the
  // message, and no program name precedes it.
  EXPECT_EQ(unknown.err, "Unknown option `--no-such-option'.\n");
  // The folder is shared by all the runs above, so this covers help and version as well.
  EXPECT_TRUE(testing::list_dir(dir.path()).empty()) << "nothing written";
}

INSTANTIATE_TEST_SUITE_P(EveryProgram, CommandLine,
                         ::testing::Values("VELQUORN_MPI", "VELQUORNA_MPI", "VELQUORN_impute_MPI",
                                           "VELQUORN_future_MPI", "VELQUORN_loss_MPI",
                                           "VELQUORNA_loss_MPI", "VELQUORN_dieoff_MPI",
                                           "VELQUORNA_dieoff_MPI", "VELQUORN_simulate",
                                           "VELQUORN_summary", "VELQUORN_plot", "VELQUORN_data"));

}  // namespace
}  // namespace velquorn

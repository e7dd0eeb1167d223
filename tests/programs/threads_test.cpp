// --threads: the programs that share each process's work among threads write, for every number of
// threads, the bytes they write on one.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "test_support.hpp"

namespace velquorn {
namespace {

using testing::read_file;
using testing::run_single;
using testing::RunResult;
using testing::ScratchDir;
using testing::write_file;

// N patches over 6 years, 3 surveys each (a few patch-years unsurveyed), detections drawn from a
// fixed stream: occupied about half the time, each survey finding an occupied patch at 0.6.
void write_survey_files(const ScratchDir& dir, unsigned patches) {
  std::mt19937 rng(patches);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  std::string observations, surveys;
  for (unsigned year = 0; year < 6; ++year) {
    for (unsigned k = 0; k < patches; ++k) {
      const int surveyed = u(rng) < 0.1 ? 0 : 3;
      int detected = 0;
      if (surveyed > 0 && u(rng) < 0.5)
        for (int visit = 0; visit < surveyed; ++visit) detected += u(rng) < 0.6 ? 1 : 0;
      const char* gap = k + 1 < patches ? "\t" : "\n";
      observations += std::to_string(detected) + gap;
      surveys += std::to_string(surveyed) + gap;
    }
  }
  write_file(dir.file("input.txt"), observations);
  write_file(dir.file("J.txt"), surveys);
}

// The console without its closing line, whose running time may differ between runs.
std::string without_time(const std::string& out) {
  return out.substr(0, out.rfind(" Total running time: "));
}

struct ThreadCase {
  const char* program;
  unsigned patches;
  std::vector<std::string> args;
  std::vector<std::string> files;  // what the run writes
};

std::ostream& operator<<(std::ostream& out, const ThreadCase& c) {
  return out << c.program << " at N = " << c.patches;
}

class Threads : public ::testing::TestWithParam<ThreadCase> {};

// The imputation at 9 patches shares its colonisation steps in blocks of targets; the estimator
// and the fit share theirs from 11 patches, where a cell no longer multiplies out its factors.
TEST_P(Threads, WriteTheFilesOfOneThread) {
  const ThreadCase& c = GetParam();
  std::vector<std::string> first;
  std::string firstConsole;
  for (const char* threads : {"1", "2", "3", "7"}) {
    ScratchDir dir;
    write_survey_files(dir, c.patches);
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--threads", threads});
    const RunResult run = run_single(c.program, args, dir.path());
    ASSERT_EQ(run.status, 0) << threads << " threads: " << run.err;
    std::vector<std::string> files;
    for (const std::string& name : c.files) files.push_back(read_file(dir.file(name)));
    if (first.empty()) {
      first = files;
      firstConsole = without_time(run.out);
      continue;
    }
    for (std::size_t i = 0; i < files.size(); ++i)
      EXPECT_EQ(files[i], first[i]) << c.files[i] << " on " << threads << " threads";
    EXPECT_EQ(without_time(run.out), firstConsole) << threads << " threads";
  }
}

INSTANTIATE_TEST_SUITE_P(
    SharingPrograms, Threads,
    ::testing::Values(
        ThreadCase{"VELQUORN_impute_MPI",
                   9,
                   {"-f", "0.6", "-e", "0.3", "-c", "0.4", "--smoothed", "smoothed.txt",
                    "--smoothed-counts", "smoothed_counts.txt", "--history", "history.txt",
                    "--draws", "draws.txt", "--draw-count", "4", "--seed", "5"},
                   {"posterior.txt", "posterior_patches.txt", "smoothed.txt", "smoothed_counts.txt",
                    "history.txt", "draws.txt"}},
        ThreadCase{"VELQUORN_MPI", 11, {"-f", "0.6", "-s", "0.25"}, {"loglik.txt"}},
        ThreadCase{"VELQUORN_fit",
                   11,
                   {"--method", "ml", "--starts", "1", "--seed", "3", "-f", "0.6"},
                   {}},
        // The model comparison's years, forward and back, in both orders.
        ThreadCase{"VELQUORN_fit",
                   11,
                   {"--seed", "3", "-f", "0.6", "--chains", "2", "--warmup", "30", "--samples",
                    "30", "--check-draws", "0", "--pointwise", "pointwise.csv"},
                   {"fit_draws.csv", "fit_summary.csv", "pointwise.csv"}},
        ThreadCase{"VELQUORN_fit",
                   9,
                   {"--seed", "4", "-f", "0.6", "--order", "simultaneous", "--rescue", "1",
                    "--chains", "2", "--warmup", "30", "--samples", "30", "--check-draws", "0",
                    "--pointwise", "pointwise.csv"},
                   {"fit_draws.csv", "fit_summary.csv", "pointwise.csv"}}));

}  // namespace
}  // namespace velquorn

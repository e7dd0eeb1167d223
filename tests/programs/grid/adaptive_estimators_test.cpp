// The estimators' --adaptive end to end, under mpirun: its tables against the full ones, through
// the summary, the plot and the imputation, on 1 to 4 processes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "test_support.hpp"

namespace velquorn {
namespace {

using namespace testing;  // the scratch folders, files and runs of test_support.hpp

const std::string kExamples = VELQUORN_SOURCE_DIR "/examples/";

// The values of a table as written, word by word.
std::vector<std::string> table_words(const std::string& path) {
  std::vector<std::string> words;
  for (const std::string& line : lines_of(read_file(path))) {
    std::size_t start = 0;
    for (std::size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1)
      words.push_back(line.substr(start, tab - start));
  }
  return words;
}

nlohmann::json summary(const ScratchDir& dir, const std::string& table, std::string* err) {
  const std::string json = table + ".json";
  const RunResult run = run_single("VELQUORN_summary", {"-q", table, "--json", json}, dir.path());
  EXPECT_EQ(run.status, 0) << run.err;
  *err = run.err;
  return nlohmann::json::parse(read_file(dir.file(json)));
}

unsigned long long computed_cells(const std::string& sidecar) {
  const std::string key = "\ncomputed cells = ";
  const std::size_t at = sidecar.find(key);
  EXPECT_NE(at, std::string::npos) << sidecar;
  return std::strtoull(sidecar.c_str() + at + key.size(), nullptr, 10);
}

struct Data {
  const char* name;
  const char* program;
  std::vector<std::string> options;
  void (*write)(const ScratchDir& dir);
};

void example_data(const ScratchDir& dir) {
  write_file(dir.file("input.txt"), read_file(kExamples + "input.txt"));
  write_file(dir.file("J.txt"), read_file(kExamples + "J.txt"));
}

void simulated_ten_patches(const ScratchDir& dir) {
  const RunResult run =
      run_single("VELQUORN_simulate",
                 {"-N", "10", "-Y", "10", "-e", "0.3", "-c", "0.2", "--seed", "11"}, dir.path());
  ASSERT_EQ(run.status, 0) << run.err;
}

// Every computed cell is the full table's to the last digit, the others -inf; the summaries
// agree (means within a tenth of a step, interval ends within half a step) and warn alike; the
// summary says how many cells were computed.
TEST(AdaptiveEstimators, ComputedCellsAndSummariesAreTheFullTables) {
  const Data cases[] = {
      {"example", "VELQUORN_MPI", {"-f", "0.6"}, example_data},
      {"example, screened", "VELQUORNA_MPI", {"-f", "0.6"}, example_data},
      {"simulated, N = 10", "VELQUORN_MPI", {"-f", "0.6"}, simulated_ten_patches},
  };
  for (const Data& data : cases) {
    SCOPED_TRACE(data.name);
    ScratchDir dir;
    data.write(dir);
    std::vector<std::string> full = data.options, adaptive = data.options;
    full.insert(full.end(), {"-o", "full.txt"});
    adaptive.insert(adaptive.end(), {"-o", "adaptive.txt", "--adaptive"});
    ASSERT_EQ(run_mpi(4, data.program, full, dir.path()).status, 0);
    const RunResult run = run_mpi(4, data.program, adaptive, dir.path());
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("--adaptive pass 1, the coarse nodes"), std::string::npos) << run.err;
    EXPECT_EQ(run.out.find("% done"), std::string::npos) << run.out;

    const std::vector<std::string> whole = table_words(dir.file("full.txt"));
    const std::vector<std::string> part = table_words(dir.file("adaptive.txt"));
    ASSERT_EQ(part.size(), whole.size());
    std::size_t finite = 0;
    for (std::size_t k = 0; k < whole.size(); ++k) {
      if (part[k] == "-inf") continue;
      ++finite;
      ASSERT_EQ(part[k], whole[k]) << "cell " << k;
    }
    const unsigned long long computed = computed_cells(read_file(dir.file("adaptive.txt.grid")));
    EXPECT_GE(computed, finite);
    EXPECT_LT(computed, whole.size());
    EXPECT_NE(run.err.find(std::to_string(computed) + " of 10201 cells computed"),
              std::string::npos)
        << run.err;

    std::string fullErr, partErr;
    const nlohmann::json f = summary(dir, "full.txt", &fullErr);
    const nlohmann::json p = summary(dir, "adaptive.txt", &partErr);
    for (const char* parameter : {"e", "c"}) {
      EXPECT_NEAR(p[parameter]["mean"], f[parameter]["mean"], 0.001) << parameter;
      EXPECT_NEAR(p[parameter]["lower"], f[parameter]["lower"], 0.005) << parameter;
      EXPECT_NEAR(p[parameter]["upper"], f[parameter]["upper"], 0.005) << parameter;
    }
    EXPECT_EQ(p["warnings"], f["warnings"]);
    EXPECT_TRUE(f["adaptive"].is_null());
    EXPECT_EQ(p["adaptive"]["computed_cells"], computed);
    // The count first, then the full table's own warnings.
    EXPECT_EQ(partErr, "VELQUORN_summary: adaptive.txt: " + std::to_string(computed) +
                           " of 10201 cells computed (--adaptive-every 5, --adaptive-tolerance "
                           "1e-06); the others hold -inf\n" +
                           fullErr);
  }
}

// The cells of a column go through one pass together, but one at a time where threads share
// each cell: the same files either way, and on any number of processes.
TEST(AdaptiveEstimators, TheSameFilesOnOneToFourProcessesAndWithThreads) {
  ScratchDir dir;
  simulated_ten_patches(dir);
  std::string table, sidecar;
  const std::pair<int, const char*> runs[] = {{1, "1"}, {2, "1"}, {3, "1"}, {4, "1"}, {2, "2"}};
  for (const auto& [processes, threads] : runs) {
    SCOPED_TRACE(std::to_string(processes) + " processes, " + threads + " threads");
    const RunResult run =
        run_mpi(processes, "VELQUORN_MPI",
                {"-f", "0.6", "--adaptive", "--adaptive-every", "4", "--adaptive-tolerance", "1e-4",
                 "--threads", threads, "-o", "a.txt"},
                dir.path());
    ASSERT_EQ(run.status, 0) << run.err;
    if (processes == 1) {
      table = read_file(dir.file("a.txt"));
      sidecar = read_file(dir.file("a.txt.grid"));
      EXPECT_NE(sidecar.find("\n--adaptive-every = 4\n--adaptive-tolerance = 0.0001\n"),
                std::string::npos)
          << sidecar;
    } else {
      EXPECT_EQ(read_file(dir.file("a.txt")), table) << processes << " processes";
      EXPECT_EQ(read_file(dir.file("a.txt.grid")), sidecar) << processes << " processes";
    }
  }
}

// No data (every patch-year unsurveyed): every cell has the same likelihood, so every cell is
// computed.
TEST(AdaptiveEstimators, AFlatLikelihoodComputesTheWholeGrid) {
  ScratchDir dir;
  write_file(dir.file("input.txt"), "0\t0\t0\n0\t0\t0\n");
  write_file(dir.file("J.txt"), "0\t0\t0\n0\t0\t0\n");
  const RunResult run = run_mpi(2, "VELQUORN_MPI", {"--adaptive"}, dir.path());
  ASSERT_EQ(run.status, 0) << run.err;
  for (const std::string& word : table_words(dir.file("loglik.txt"))) ASSERT_NE(word, "-inf");
  EXPECT_EQ(computed_cells(read_file(dir.file("loglik.txt.grid"))), 10201u);
}

// The plot and the imputation read a table of --adaptive as the full one, without a word more.
TEST(AdaptiveEstimators, ThePlotAndTheImputationTakeTheTable) {
  ScratchDir dir;
  example_data(dir);
  ASSERT_EQ(run_mpi(2, "VELQUORN_MPI", {"-f", "0.6", "-o", "full.txt"}, dir.path()).status, 0);
  ASSERT_EQ(
      run_mpi(2, "VELQUORN_MPI", {"-f", "0.6", "-o", "part.txt", "--adaptive"}, dir.path()).status,
      0);
  for (const char* kind : {"posterior", "marginals"}) {
    const RunResult plot =
        run_single("VELQUORN_plot", {kind, "part.txt", "-o", "part.svg"}, dir.path());
    ASSERT_EQ(plot.status, 0) << plot.err;
    EXPECT_EQ(plot.err, "") << kind;
  }
  std::vector<std::string> outputs;
  for (const char* table : {"full.txt", "part.txt"}) {
    const std::string q = std::string(table) + ".patches";
    const RunResult run =
        run_mpi(2, "VELQUORN_impute_MPI",
                {"--posterior", table, "-o", std::string(table) + ".counts", "-q", q}, dir.path());
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err.find("warning"), std::string::npos) << run.err;
    outputs.push_back(read_file(dir.file(q)));
  }
  // The cells left out hold less than 1e-6 of the posterior.
  const std::vector<std::string> full = lines_of(outputs[0]), part = lines_of(outputs[1]);
  ASSERT_EQ(full.size(), part.size());
  for (std::size_t t = 0; t < full.size(); ++t) {
    char* a = const_cast<char*>(full[t].c_str());
    char* b = const_cast<char*>(part[t].c_str());
    for (int patch = 0; patch < 8; ++patch)
      EXPECT_NEAR(std::strtod(a, &a), std::strtod(b, &b), 1e-6) << "year " << t;
  }
}

TEST(AdaptiveEstimators, ItsOptionsAreChecked) {
  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  const Case cases[] = {
      {{"--adaptive-every", "4"},
       "Options --adaptive-every and --adaptive-tolerance tune --adaptive: give --adaptive too.\n"},
      {{"--adaptive", "--adaptive-every", "0"},
       "Option --adaptive-every needs a whole number from 1 to 100000, not `0'.\n"},
      {{"--adaptive", "--adaptive-tolerance", "1"},
       "Option --adaptive-tolerance needs a number above 0 and below 1, not `1'.\n"},
      {{"--adaptive", "--adaptive-tolerance", "0"},
       "Option --adaptive-tolerance needs a number above 0, not `0'.\n"},
  };
  for (const char* program : {"VELQUORN_MPI", "VELQUORNA_MPI"})
    for (const Case& c : cases) {
      ScratchDir dir;
      const RunResult run = run_single(program, c.args, dir.path());
      EXPECT_EQ(run.status, 1) << program;
      EXPECT_EQ(run.err, c.message) << program;
    }
}

}  // namespace
}  // namespace velquorn

// End-to-end runs of VELQUORN_impute_MPI averaged over the fit's draws.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_support.hpp"

namespace velquorn::testing {
namespace {

// Runs the imputation program in scratch directories and checks its tables, messages and exit
// status when it averages over a fit's posterior draws. `Inputs` writes the field data and a draws
// file, a run leaves its tables beside them, and `tables()` joins those into one text to compare.
// Runs within a test share the directory, so that text has to be taken before the next run
// overwrites the files. The tests go from hand-written draws to draws made by the fit program, and
// end with refused input.
const char kProgram[] = "VELQUORN_impute_MPI";
const char kHeader[] = "chain,draw,e,c,f,m,p,loglik\n";

// Three patches over three years; patch 0 is not surveyed in year 0, so p matters, and patch 2
// not in year 1.
const char kObservations[] = "0\t0\t2\n0\t1\t0\n2\t0\t0\n";
const char kSurveys[] = "0 2 2\n2 2 0\n2 2 2\n";
// The last two names exist after a run only if kSmoothing was among its arguments, so a test that
// calls `tables()` passes kSmoothing too.
const std::vector<std::string> kTables{"posterior.txt", "posterior_patches.txt", "s.txt", "sc.txt"};
const std::vector<std::string> kSmoothing{"--smoothed", "s.txt", "--smoothed-counts", "sc.txt"};

// `args` is taken by value, so the caller's list stays as it was and can be extended again for the
// next run.
std::vector<std::string> with(std::vector<std::string> args, const std::vector<std::string>& more) {
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

// Cuts at the last occurrence of the marker, since the running time differs between runs. If the
// marker is absent, rfind gives npos and the whole text is kept.
std::string without_time(const std::string& out) {
  return out.substr(0, out.rfind(" Total running time: "));
}

struct Inputs {
  ScratchDir dir;
  // An empty `surveys` stands for kSurveys. draws.csv is written even when `draws` is empty; the
  // tests that pass "" let the fit overwrite it.
  explicit Inputs(const std::string& draws, const std::string& observations = kObservations,
                  const std::string& surveys = "") {
    write_file(dir.file("input.txt"), observations);
    write_file(dir.file("J.txt"), surveys.empty() ? kSurveys : surveys);
    write_file(dir.file("draws.csv"), draws);
  }
  // Each file's text follows its name, so a failed comparison shows which table differs.
  std::string tables() const {
    std::string all;
    for (const std::string& name : kTables) all += name + ":\n" + read_file(dir.file(name));
    return all;
  }
};

TEST(ImputeDraws, IdenticalDrawsGiveTheSingleParameterRunOnTheFitsLandscape) {
  std::string draws = std::string("# landscape: -d 150\n") + kHeader;
  // k = 0 to 5 gives draws 1, 2, 3 of chain 1 and then of chain 2, all with the same parameters: k
  // = 4 gives "2,2,0.2,...". The average of equal draws must be the table of that one cell.
  for (int k = 0; k < 6; ++k)
    draws += (k < 3 ? "1," : "2,") + std::to_string(k % 3 + 1) + ",0.2,0.5,0.6,250,0.3,-7.25\n";
  Inputs in(draws);
  const RunResult single =
      run_mpi(1, kProgram,
              with({"-e", "0.2", "-c", "0.5", "-f", "0.6", "-m", "250", "-p", "0.3", "-d", "150"},
                   kSmoothing),
              in.dir.path());
  ASSERT_EQ(single.status, 0) << single.err;
  // Taken here because the runs in the loop write the same file names into the same directory.
  const std::string expected = in.tables();
  // Six draws do not divide evenly among 4 processes, so an uneven share is covered as well.
  for (int processes : {1, 2, 4}) {
    const RunResult run = run_mpi(
        processes, kProgram, with({"--posterior-draws", "draws.csv"}, kSmoothing), in.dir.path());
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(in.tables(), expected) << processes << " processes";
    if (processes == 1) {
      // The printed output is compared at one process, the count that the single-parameter run
      // used.
      EXPECT_EQ(without_time(run.out), without_time(single.out));
      // p is 0.3 in all six rows and the header has no line about it; the message shows that this
      // is taken as a fixed p, which then applies to patch 0 alone, the one not surveyed in year
      // 0.
      EXPECT_NE(
          run.err.find("VELQUORN_impute_MPI: averaged over 6 of the 6 posterior draws of "
                       "draws.csv, the patches as in the fit: -d 150; p was fixed in the fit: "
                       "it weighs the patches not surveyed in year 0\n"),
          std::string::npos)
          << run.err;
    }
  }
}

TEST(ImputeDraws, DrawsOfTheirOwnAreSharedOutAndGiveOneResultOnAnyProcessCount) {
  std::string draws = std::string("# landscape: -d 150\n") + kHeader;
  // The rows hold e, c, f, m and p. They all differ, so a draw that was skipped, repeated or given
  // the wrong weight can change the tables.
  const char* rows[] = {"0.1,0.3,0.5,200,0.2",  "0.3,0.6,0.7,900,0.7",  "0.2,0.2,0.4,150,0.5",
                        "0.4,0.9,0.8,400,0.3",  "0.15,0.5,0.6,300,0.6", "0.25,0.4,0.5,600,0.4",
                        "0.35,0.7,0.9,250,0.8", "0.3,0.5,0.6,350,0.5"};
  for (int k = 0; k < 8; ++k)
    draws += std::string(k < 4 ? "1," : "2,") + std::to_string(k % 4 + 1) + "," + rows[k] + ",-9\n";
  Inputs in(draws);
  std::string first;
  // With 3 draws used, 4 processes are more than there are draws. The run on one process comes
  // first because it sets `first` for the others.
  for (int processes : {1, 2, 4}) {
    const RunResult run = run_mpi(
        processes, kProgram,
        with({"--posterior-draws", "draws.csv", "--draws-used", "3"}, kSmoothing), in.dir.path());
    ASSERT_EQ(run.status, 0) << run.err;
    if (processes == 1) {
      first = in.tables();
      EXPECT_NE(run.err.find("averaged over 3 of the 8 posterior draws of draws.csv, the patches "
                             "as in the fit: -d 150; p was free in the fit: every patch's "
                             "first-year prior is its draw's p\n"),
                std::string::npos)
          << run.err;
      // The draws used have m = 200, 150 and 600, so there is no one dispersal matrix to print,
      // and the output must not contain one.
      EXPECT_NE(run.err.find("the draws' m differ"), std::string::npos) << run.err;
      EXPECT_EQ(run.out.find("Dispersal matrix:"), std::string::npos);
    } else {
      EXPECT_EQ(in.tables(), first) << processes << " processes";
    }
  }
  // Thinned to 3 of 8, draws 1 and 3 of chain 1 and draw 2 of chain 2 are averaged: all 8 give
  // another table.
  const RunResult all =
      run_mpi(1, kProgram, with({"--posterior-draws", "draws.csv"}, kSmoothing), in.dir.path());
  ASSERT_EQ(all.status, 0) << all.err;
  // This run has overwritten the tables of the thinned ones. A match with `first` would mean that
  // --draws-used had no effect.
  EXPECT_NE(in.tables(), first);
}

// A fit with p fixed gave every patch the first-year prior p too: its draws are averaged as those
// of an earlier file that says p was free, and not as those that say it was fixed.
TEST(ImputeDraws, TheFitsFirstYearPriorIsEveryPatchsEvenWithPFixed) {
  Inputs in("");
  const RunResult fit =
      run_mpi(1, "VELQUORN_fit",
              {"-d", "150", "-p", "0.3", "--chains", "2", "--warmup", "20", "--samples", "6",
               "--seed", "2", "--check-draws", "0", "--draws", "draws.csv"},
              in.dir.path());
  ASSERT_EQ(fit.status, 0) << fit.err;
  const std::string draws = read_file(in.dir.file("draws.csv"));
  ASSERT_NE(draws.find("\n# first-year prior = every patch\n"), std::string::npos) << draws;
  // Drops the comment lines above the column names, so that other headers can be put on the same
  // rows. It is taken before the loop replaces draws.csv.
  const std::string rows = draws.substr(draws.find("chain,draw"));
  std::string tables[3];
  // nullptr leaves the fit's own file in place, which is why that case has to run first. The other
  // two differ only in whether p is listed as free.
  const char* const heads[3] = {nullptr, "# landscape: -d 150\n# free: e c f p\n",
                                "# landscape: -d 150\n# free: e c f\n"};
  for (int k = 0; k < 3; ++k) {
    if (heads[k] != nullptr) write_file(in.dir.file("draws.csv"), heads[k] + rows);
    const RunResult run =
        run_single(kProgram, with({"--posterior-draws", "draws.csv"}, kSmoothing), in.dir.path());
    ASSERT_EQ(run.status, 0) << run.err;
    tables[k] = in.tables();
  }
  EXPECT_EQ(tables[0], tables[1]);
  // With p read as fixed, it weighs only patch 0 in year 0; with p free, patches 1 and 2 get it as
  // well, so the tables must differ.
  EXPECT_NE(tables[0], tables[2]);
}

// The fit's own draws file, with m and p free, through the imputation and on to the forecast from
// the imputed last year, both on the fit's landscape.
TEST(ImputeDraws, TheFitsDrawsCarryIntoTheImputationAndTheForecast) {
  Inputs in("");
  const RunResult fit =
      run_mpi(2, "VELQUORN_fit",
              {"-d", "150", "--m-range", "100,1000", "--p-range", "0.1,0.9", "--chains", "2",
               "--warmup", "30", "--samples", "5", "--seed", "4", "--draws", "draws.csv"},
              in.dir.path());
  ASSERT_EQ(fit.status, 0) << fit.err;
  // Two chains of 5 samples make the 10 draws named in the message. This run also writes
  // posterior_patches.txt, which the forecast below takes as its start.
  const RunResult imputed = run_mpi(2, kProgram, {"--posterior-draws", "draws.csv"}, in.dir.path());
  ASSERT_EQ(imputed.status, 0) << imputed.err;
  EXPECT_NE(imputed.err.find("averaged over 10 of the 10 posterior draws of draws.csv, the "
                             "patches as in the fit: -d 150; every patch's first-year prior is "
                             "its draw's p, as in the fit\n"),
            std::string::npos)
      << imputed.err;
  const RunResult forecast = run_mpi(2, "VELQUORN_future_MPI",
                                     {"-i", "posterior_patches.txt", "--posterior-draws",
                                      "draws.csv", "-n", "20", "-a", "5", "--seed", "1"},
                                     in.dir.path());
  ASSERT_EQ(forecast.status, 0) << forecast.err;
  EXPECT_NE(forecast.err.find("10 posterior draws from draws.csv, the patches as in the fit: -d "
                              "150\n"),
            std::string::npos)
      << forecast.err;
}

TEST(ImputeDraws, RefusesWhatContradictsTheDraws) {
  const std::string good = std::string("# landscape: -d 150\n") + kHeader +
                           "1,1,0.2,0.5,0.6,250,0.3,-7\n1,2,0.2,0.5,0.6,250,0.3,-7\n";
  // `observations` comes last and has a default, so a case can leave it out; only the last case
  // needs its own.
  const struct {
    std::vector<std::string> args;
    std::string draws;
    const char* message;
    std::string observations = kObservations;
  } cases[] = {
      {{"-d", "50"},
       good,
       "error: draws.csv was fitted with -d 150, but -d 50 was given: leave -d out to use the "
       "fit's own\n"},
      {{"--posterior", "loglik.txt"},
       good,
       "Options --posterior-draws and --posterior cannot go together: the tables are averaged "
       "over the fit's draws or over a grid table's posterior, not both.\n"},
      {{"-e", "0.2", "-f", "0.5"},
       good,
       "Options --posterior-draws and -e -f cannot go together: each draw of the fit gives its "
       "own e, c, f, m and p.\n"},
      {{"--history", "h.txt"},
       good,
       "--history and --draws are made at one (e, c), given by -e and -c: they cannot be "
       "combined with --posterior-draws.\n"},
      {{"--draws-used", "0"},
       good,
       "Option --draws-used needs a whole number from 1 to 1000000000, not `0'.\n"},
      {{},
       std::string("# landscape: -d 150\n") + kHeader + "1,1,0.2,0.5,0.6,250,-7\n",
       "error: draws.csv: line 3: holds 7 values where 8 are needed "
       "(chain,draw,e,c,f,m,p,loglik)\n"},
      // Seen, then missed with f = 1 and e = 0: the second draw, on the second process, is refused.
      {{},
       std::string("# landscape: -d 150\n") + kHeader +
           "1,1,0.2,0.5,0.6,250,0.3,-7\n1,2,0,0.5,1,400,0.5,-7\n",
       "error: draws.csv: chain 1, draw 2 (e=0, c=0.5, f=1, m=400, p=0.5): under it no "
       "occupancy state explains the observations of year 1 (numbered from 0): was it fitted to "
       "these files?\n",
       "2\t0\t0\n0\t0\t0\n0\t0\t0\n"},
  };
  for (const auto& c : cases) {
    // Every patch is surveyed twice in every year, which the last case needs: it has 2 detections
    // at patch 0 in year 0, where kSurveys has no survey.
    Inputs in(c.draws, c.observations, "2 2 2\n2 2 2\n2 2 2\n");
    // Gives the --posterior case a file that exists, so that the refusal is about the two options
    // together.
    write_file(in.dir.file("loglik.txt"), "0\n");
    const RunResult run =
        run_mpi(2, kProgram, with({"--posterior-draws", "draws.csv"}, c.args), in.dir.path());
    EXPECT_EQ(run.status, 1) << c.message;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    // The directory must hold just the four inputs: a refused run leaves no table behind, nor the
    // h.txt that one case asks for.
    EXPECT_EQ(list_dir(in.dir.path()),
              (std::vector<std::string>{"J.txt", "draws.csv", "input.txt", "loglik.txt"}))
        << c.message;
  }
  // Without the draws there is nothing to use.
  Inputs in(good);
  const RunResult alone = run_mpi(1, kProgram, {"--draws-used", "5"}, in.dir.path());
  EXPECT_EQ(alone.status, 1);
  EXPECT_NE(alone.err.find("Option --draws-used needs --posterior-draws: it sets how many of the "
                           "fit's draws the tables are averaged over.\n"),
            std::string::npos)
      << alone.err;
}

}  // namespace
}  // namespace velquorn::testing

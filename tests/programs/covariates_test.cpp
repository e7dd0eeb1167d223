// The sites' covariates across the programs: the forecast and the imputation follow each draw's
// own coefficients, as runs given the same values do; and what every program refuses of the
// patches file and the covariates, with its exact message, leaving no output behind.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "test_support.hpp"

namespace velquorn {
namespace {

using namespace testing;  // the scratch folders, files and runs of test_support.hpp

// Three patches B, A, C in patch order, elevations 20, 10, 30 (u = 0, -1, 1: mean 20, sd 10).
void write_three_patches(const ScratchDir& dir) {
  // The CSV rows run A, B, C while the sites file says B, A, C, so elevations have to be joined by
  // site name: patch 0 is B and takes 20, not the first row's 10.
  write_file(dir.file("sites.txt"), "B\nA\nC\n");
  write_file(dir.file("p.csv"), "site,elevation\nA,10\nB,20\nC,30\n");
}

// A draws file of the fit on -d 150 with elevation on extinction and colonisation, free, and the
// draws `rows` (chain,draw,e,c,f,m,p,beta_e:elevation,beta_c:elevation,loglik).
std::string covariate_draws(const std::string& rows) {
  // The header stands in for the command line: a run given these draws takes its landscape,
  // patches file, sites file and covariates from here. The recorded sd uses the n - 1 divisor:
  // elevations 20, 10, 30 give sqrt((0 + 100 + 100) / 2) = 10. Values in `rows` must follow the
  // column line, with the two betas between p and loglik.
  return "# format = 2\n# program = VELQUORN_fit\n# landscape = -d 150\n# patches = 3\n"
         "# years = 4\n# -i = input.txt\n# -J = J.txt\n"
         "# free = e c beta_e:elevation beta_c:elevation\n# first-year prior = every patch\n"
         "# patches file = p.csv\n# sites file = sites.txt\n"
         "# extinction covariates = elevation\n# colonisation covariates = elevation\n"
         "# covariate elevation = numeric, mean 20, sd 10\n"
         "chain,draw,e,c,f,m,p,beta_e:elevation,beta_c:elevation,loglik\n" +
         rows;
}

// The value of beta_c must stay the last element: the forecast test appends this list to its
// arguments and then overwrites the last one to change that coefficient alone.
const std::vector<std::string> kGivenCovariates = {"--patches",
                                                   "p.csv",
                                                   "--extinction-covariates",
                                                   "elevation",
                                                   "--extinction-coefficients",
                                                   "0.9",
                                                   "--colonisation-covariates",
                                                   "elevation",
                                                   "--colonisation-coefficients",
                                                   "-0.5"};

// Replicates of draws that all hold beta_e = 0.9 and beta_c = -0.5 give the tally of a table run
// given those values, on 1, 2 and 4 processes; other coefficients another.
TEST(Covariates, TheForecastFollowsEachDrawsCoefficients) {
  ScratchDir dir;
  write_three_patches(dir);
  write_file(dir.file("input.txt"), "1\t0.5\t-1\n");
  // The posterior table is a 5 x 5 grid with its whole mass on row 1, column 2. With a grid step
  // of 0.25 that cell is e = 1 * 0.25 and c = 2 * 0.25, so a replicate drawing from the table can
  // only get the pair that the draws file holds.
  std::string spike;
  for (int i = 0; i < 5; ++i) {
    for (int j = 0; j < 5; ++j)
      spike += (j ? "\t" : "") + std::string(i == 1 && j == 2 ? "1" : "0");
    spike += "\n";
  }
  write_file(dir.file("posterior.txt"), spike);  // e = 0.25, c = 0.5 at -u 0.25
  // Both draws are the same, so it does not matter which of them a replicate takes. No J.txt is
  // written although the header names one: the forecast has to run without it.
  write_file(dir.file("draws.csv"), covariate_draws("1,1,0.25,0.5,0.7,400,0.3,0.9,-0.5,-12.5\n"
                                                    "1,2,0.25,0.5,0.7,400,0.3,0.9,-0.5,-12.5\n"));
  // Both routes share the seed, the replicate count and the horizon. The tallies are compared as
  // text, so the two must also use the same random numbers, not just the same distribution.
  const std::vector<std::string> common = {"-n", "200", "-a", "10", "-S", "0.2", "--seed", "8"};
  std::vector<std::string> table = common;
  table.insert(table.end(), {"-q", "posterior.txt", "-u", "0.25", "-d", "150", "-o", "t.txt"});
  table.insert(table.end(), kGivenCovariates.begin(), kGivenCovariates.end());
  std::vector<std::string> drawn = common;
  // No landscape, patches or covariate option is given here; all of them have to come from the
  // header of draws.csv.
  drawn.insert(drawn.end(), {"--posterior-draws", "draws.csv", "-o", "d.txt"});
  std::string tally;
  for (int processes : {1, 2, 4}) {
    const RunResult walked = run_mpi(processes, "VELQUORN_future_MPI", table, dir.path());
    ASSERT_EQ(walked.status, 0) << walked.err;
    const RunResult fromDraws = run_mpi(processes, "VELQUORN_future_MPI", drawn, dir.path());
    ASSERT_EQ(fromDraws.status, 0) << fromDraws.err;
    // The covariate is reported on standard error although this command line names none, which
    // shows that it was taken up from the draws file with its recorded mean and sd.
    EXPECT_NE(fromDraws.err.find("VELQUORN_future_MPI: extinction covariates: elevation (numeric: "
                                 "mean 20, sd 10)\n"),
              std::string::npos)
        << fromDraws.err;
    // The table run on one process sets the reference. The comparison of t.txt is therefore
    // trivial in the first pass and tests the process count from the second on, while d.txt is a
    // real comparison in every pass.
    if (tally.empty()) tally = read_file(dir.file("t.txt"));
    EXPECT_EQ(read_file(dir.file("t.txt")), tally) << processes << " processes";
    EXPECT_EQ(read_file(dir.file("d.txt")), tally) << processes << " processes";
  }
  ASSERT_NE(tally.find_first_not_of("0\t"), std::string::npos) << "no replicate went extinct";
  // The equalities above would also hold if both routes ignored the coefficients. Turning beta_c
  // from -0.5 to 0.5 has to change the tally, which rules that out. The run overwrites t.txt, but
  // the reference is already in memory.
  std::vector<std::string> other = table;
  other[other.size() - 1] = "0.5";  // beta_c
  ASSERT_EQ(run_mpi(2, "VELQUORN_future_MPI", other, dir.path()).status, 0);
  EXPECT_NE(read_file(dir.file("t.txt")), tally);
}

// The tab-separated values of the tables `files`, one after another.
std::vector<double> table_values(const ScratchDir& dir, const std::vector<std::string>& files) {
  std::vector<double> values;
  for (const std::string& file : files)
    for (const std::string& line : lines_of(read_file(dir.file(file)))) {
      // Splits at tabs. For "0.1\t0.25" the cells are [0, 3) and [4, 8); then `at` becomes 9 and
      // ends the loop. A tab at the end of a line adds no value, but an empty cell between two
      // tabs would make std::stod throw.
      std::size_t at = 0;
      while (at < line.size()) {
        std::size_t end = line.find('\t', at);
        if (end == std::string::npos) end = line.size();
        values.push_back(std::stod(line.substr(at, end - at)));
        at = end + 1;
      }
    }
  // The values come back flat, without rows or file boundaries, so two results can be compared
  // only when they were read from the same kinds of files in the same order.
  return values;
}

// The tables averaged over two draws of their own coefficients are the mean of the two runs
// given each draw's values (within the files' five digits).
TEST(Covariates, TheImputationFollowsEachDrawsCoefficients) {
  ScratchDir dir;
  write_three_patches(dir);
  // Four years of three patches, as the header of covariate_draws() records. No count of
  // detections exceeds the surveys at its place in J.txt, and patch 0 has a year with no survey at
  // all.
  write_file(dir.file("input.txt"), "1\t0\t0\n0\t2\t0\n0\t0\t1\n1\t1\t0\n");
  write_file(dir.file("J.txt"), "3\t3\t3\n0\t3\t2\n2\t2\t1\n1\t2\t2\n");
  // Two chains of one draw each, equal in everything but their coefficients, so a difference
  // between the two single runs below can come only from the betas.
  write_file(dir.file("draws.csv"), covariate_draws("1,1,0.3,0.5,0.6,400,0.5,0.9,-0.5,-12.5\n"
                                                    "2,1,0.3,0.5,0.6,400,0.5,-1.2,0.7,-12.5\n"));
  const RunResult averaged =
      run_single("VELQUORN_impute_MPI",
                 {"--posterior-draws", "draws.csv", "-o", "o.txt", "-q", "q.txt"}, dir.path());
  ASSERT_EQ(averaged.status, 0) << averaged.err;
  std::vector<std::vector<double>> single;
  // The same pairs as in draws.csv, written as beta_e,beta_c and split at the comma below.
  for (const char* betas : {"0.9,-0.5", "-1.2,0.7"}) {
    const std::string text = betas;
    const std::string betaE = text.substr(0, text.find(',')),
                      betaC = text.substr(text.find(',') + 1);
    // The draws' e, c and f and the header's -d 150 are given by hand. sites.txt is not named: the
    // program finds it beside the data.
    const RunResult run = run_single("VELQUORN_impute_MPI",
                                     {"-e",
                                      "0.3",
                                      "-c",
                                      "0.5",
                                      "-f",
                                      "0.6",
                                      "-d",
                                      "150",
                                      "--patches",
                                      "p.csv",
                                      "--extinction-covariates",
                                      "elevation",
                                      "--extinction-coefficients",
                                      betaE,
                                      "--colonisation-covariates",
                                      "elevation",
                                      "--colonisation-coefficients",
                                      betaC,
                                      "-o",
                                      "so.txt",
                                      "-q",
                                      "sq.txt"},
                                     dir.path());
    ASSERT_EQ(run.status, 0) << run.err;
    // Both passes write so.txt and sq.txt, so the values must be read before the next run replaces
    // them.
    single.push_back(table_values(dir, {"so.txt", "sq.txt"}));
  }
  // If both coefficient pairs gave the same tables, the average would match even for a program
  // that used one draw's coefficients for both.
  ASSERT_NE(single[0], single[1]);
  const std::vector<double> mean = table_values(dir, {"o.txt", "q.txt"});
  // The loop below indexes the single runs by the positions of the averaged tables, so the sizes
  // have to agree first.
  ASSERT_EQ(mean.size(), single[0].size());
  // Rounding at the fifth decimal moves a printed value by up to 0.5e-5. The averaged table
  // carries one such error and the mean of the two runs at most another, 1e-5 together; the rest
  // of the tolerance is for floating-point arithmetic.
  for (std::size_t k = 0; k < mean.size(); ++k)
    EXPECT_NEAR(mean[k], 0.5 * (single[0][k] + single[1][k]), 1.1e-5) << k;
}

// The example's 8 patches, the patches file in a row order of its own.
void write_example(const ScratchDir& dir) {
  write_file(dir.file("input.txt"), read_file(std::string(VELQUORN_EXAMPLES_DIR) + "/input.txt"));
  write_file(dir.file("J.txt"), read_file(std::string(VELQUORN_EXAMPLES_DIR) + "/J.txt"));
  write_file(dir.file("sites.txt"), "P1\nP2\nP3\nP4\nP5\nP6\nP7\nP8\n");
  write_file(dir.file("p.csv"),
             "site,habitat,elevation,soil,flat,one,area\nP3,natural,120,clay,5,x,1\n"
             "P1,pasture,80,sand,5,x,2\nP2,natural,95,clay,5,x,1\nP4,scrub,130,sand,5,x,3\n"
             "P5,pasture,60,NA,5,x,1\nP6,natural,,clay,5,x,1\nP7,scrub,70,sand,5,x,2\n"
             "P8,natural,100,clay,5,x,1\n");
  // Agrees with p.csv for seven patches and differs only at the eighth, so the message has to name
  // patch 8.
  write_file(dir.file("other.txt"), "P1\nP2\nP3\nP4\nP5\nP6\nP7\nP9\n");
  write_file(dir.file("seven.txt"), "P1\nP2\nP3\nP4\nP5\nP6\nP7\n");
  write_file(dir.file("areas.txt"), "1\n2\n1\n3\n1\n1\n2\n1\n");
}

// Runs the programs on the same files with one wrong request at a time and compares the exit
// status, the whole of standard error and the directory listing. A separate run on two processes
// follows, for a missing sites file.
TEST(Covariates, EveryProgramRefusesWhatItCannotTakeWithOneMessage) {
  struct Case {
    // Names the case in a failure's output; it has no part in the run.
    const char* what;
    std::string program;
    std::vector<std::string> args;
    // Compared for equality, so an additional warning or a second copy of the message fails the
    // case too.
    std::string err;  // all of standard error
  };
  // The prefix of the errors that concern the contents of files. Messages about the options
  // themselves, such as "Option ... needs ...", are expected without it.
  const std::string e = "VELQUORN_MPI: error: ";
  // habitat has the three levels natural, pasture and scrub but makes two columns, as natural is
  // the baseline. One coefficient is therefore too few, and both messages on the number of
  // coefficients list pasture and scrub.
  const std::vector<Case> cases = {
      {"a covariate the file does not hold",
       "VELQUORN_MPI",
       {"--patches", "p.csv", "--extinction-covariates", "moisture", "--extinction-coefficients",
        "1"},
       e + "p.csv: --extinction-covariates names moisture, which is not among its covariate "
           "columns (habitat, elevation, soil, flat, one)\n"},
      {"a text column of one level",
       "VELQUORN_MPI",
       {"--patches", "p.csv", "--detection-covariates", "one", "--detection-coefficients", "1"},
       e + "p.csv: column one has the one level x at every site: it cannot tell the patches "
           "apart (--detection-covariates)\n"},
      {"a numeric column without spread",
       "VELQUORN_MPI",
       {"--patches", "p.csv", "--colonisation-covariates", "flat", "--colonisation-coefficients",
        "1"},
       e + "p.csv: column flat is 5 at every site: with no spread it cannot be standardised "
           "(--colonisation-covariates)\n"},
      {"a missing value, NA",
       "VELQUORN_MPI",
       {"--patches", "p.csv", "--first-year-covariates", "soil", "--first-year-coefficients", "1"},
       e + "p.csv: line 6: site P5 has no value of soil (the cell is empty or NA): a covariate "
           "needs one at every site\n"},
      {"a missing value, an empty cell",
       "VELQUORN_MPI",
       {"--patches", "p.csv", "--extinction-covariates", "elevation", "--extinction-coefficients",
        "1"},
       e + "p.csv: line 7: site P6 has no value of elevation (the cell is empty or NA): a "
           "covariate needs one at every site\n"},
      {"a site the sites file does not name",
       "VELQUORN_MPI",
       {"--patches", "p.csv", "--sites", "other.txt"},
       e + "p.csv: line 9 names site P8, but patch 8 of other.txt is P9\n"},
      {"a sites file of fewer patches than the data",
       "VELQUORN_MPI",
       {"--patches", "p.csv", "--sites", "seven.txt"},
       e + "seven.txt: names 7 patches, but input.txt holds 8\n"},
      {"a wrong number of coefficients",
       "VELQUORN_MPI",
       {"--patches", "p.csv", "--extinction-covariates", "habitat", "--extinction-coefficients",
        "1"},
       e + "--extinction-coefficients gives 1 value, but --extinction-covariates makes 2 columns "
           "of p.csv (habitat=pasture, habitat=scrub): give one value for each\n"},
      {"covariates without their coefficients",
       "VELQUORN_impute_MPI",
       {"-e", "0.3", "-c", "0.4", "--patches", "p.csv", "--extinction-covariates", "habitat"},
       "VELQUORN_impute_MPI: error: --extinction-covariates needs --extinction-coefficients with "
       "2 values, one for each of its columns (habitat=pasture, habitat=scrub); VELQUORN_fit "
       "estimates them\n"},
      {"covariates without --patches",
       "VELQUORN_MPI",
       {"--extinction-covariates", "habitat"},
       "Option --extinction-covariates needs --patches FILE: the covariates are columns of the "
       "patches file.\n"},
      {"coefficients without their covariates",
       "VELQUORN_simulate",
       {"--patches", "p.csv", "--colonisation-coefficients", "1"},
       "Option --colonisation-coefficients needs --colonisation-covariates: the coefficients "
       "belong to its columns.\n"},
      {"the areas twice",
       "VELQUORN_fit",
       {"--patches", "p.csv", "--areas", "areas.txt"},
       "Options --areas and --patches cannot go together here: p.csv has a column area, which "
       "gives the areas; give one of the two.\n"},
      {"detection covariates in the forecast",
       "VELQUORN_future_MPI",
       {"--patches", "p.csv", "--detection-covariates", "habitat"},
       "Option --detection-covariates has no use in the forecast: its replicates follow the "
       "true occupancy from the last survey, which no survey detects and no first-year prior "
       "draws.\n"},
      {"the habitat-loss program keeps the specified model",
       "VELQUORN_loss_MPI",
       {"--patches", "p.csv"},
       "Unknown option `--patches'.\n"},
      {"the die-off program too",
       "VELQUORNA_dieoff_MPI",
       {"--extinction-covariates", "habitat"},
       "Unknown option `--extinction-covariates'.\n"},
  };
  for (const Case& c : cases) {
    // A new folder for each case, so that a file left by one program cannot hide in the listing of
    // the next.
    ScratchDir dir;
    write_example(dir);
    std::vector<std::string> args = c.args;
    // Added here to keep the table short: the expected errors of this program are those of a
    // command line that also has these two options.
    if (c.program == "VELQUORN_MPI") args.insert(args.end(), {"-s", "0.1", "-f", "0.6"});
    // Listed after the inputs are written, so the later comparison shows only what the program
    // itself adds or removes.
    const std::vector<std::string> before = list_dir(dir.path());
    const RunResult run = run_single(c.program, args, dir.path());
    EXPECT_EQ(run.status, 1) << c.what;
    EXPECT_EQ(run.err, c.err) << c.what;
    EXPECT_EQ(list_dir(dir.path()), before) << c.what << ": an output was left";
  }
  // Without a sites file beside the data, nothing puts the rows in the patch order.
  ScratchDir dir;
  write_example(dir);
  // write_example() has just written this file; the run below gives no --sites either, so the rows
  // of p.csv have no patch order to follow.
  std::remove(dir.file("sites.txt").c_str());
  const RunResult run = run_mpi(2, "VELQUORN_MPI", {"-f", "0.6", "--patches", "p.csv"}, dir.path());
  EXPECT_EQ(run.status, 1);
  const std::string message =
      "VELQUORN_MPI: error: --patches p.csv needs the sites file that puts its rows in the patch "
      "order of input.txt: give --sites FILE (VELQUORN_data writes sites.txt beside the data)\n";
  // The message is searched for and not compared whole, since an MPI launcher may add lines of its
  // own when a process ends with an error.
  EXPECT_NE(run.err.find(message), std::string::npos) << run.err;
  // The first and the last occurrence coincide only if the text is there once; a copy from the
  // second process would move rfind() further on.
  EXPECT_EQ(run.err.find(message), run.err.rfind(message)) << "one message, from the root";
  EXPECT_FALSE(file_exists(dir.file("loglik.txt")));
}

}  // namespace
}  // namespace velquorn

// What the end-to-end tests of the scenario programs share: runs that must be refused or give
// the same file on any number of processes, and an independent computation of the
// likelihoods: for each starting vector, a distribution over the vectors of the list is carried
// forward one year at a time, each patch going extinct or being colonised on its own; the final
// distribution is then weighed by the observation values. No matrix power, no shared code with the
// programs.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "test_support.hpp"

namespace velquorn::testing {

using Vector = std::vector<int>;

// One stretch of years with the same dynamics.
struct Regime {
  int years = 0;
  double extinction = 0.0;    // per occupied patch and year, before the cap at 1
  double colonisation = 0.0;  // c times the die-off factor
  double sourceStrength = 0.0;
  double sourceDistance = 0.0;  // from patch 0, on the far side from patch 1
};

struct Landscape {
  int patches = 0;
  double alpha = 0.0025;
  double spacing = 200.0;
};

inline std::vector<Vector> every_vector(int patches) {
  std::vector<Vector> all;
  for (int id = 0; id < (1 << patches); ++id) {
    Vector v(patches);
    for (int j = 0; j < patches; ++j) v[j] = (id >> (patches - 1 - j)) & 1;
    all.push_back(v);
  }
  return all;
}

inline double one_year_probability(const Landscape& land, const Regime& regime, const Vector& from,
                                   const Vector& after_extinction, const Vector& to) {
  const double e = std::min(regime.extinction, 1.0);
  double p = 1.0;
  for (int i = 0; i < land.patches; ++i) {
    if (from[i] == 0)
      p *= after_extinction[i] == 0 ? 1.0 : 0.0;
    else
      p *= after_extinction[i] == 0 ? e : 1.0 - e;
  }
  for (int i = 0; i < land.patches && p != 0.0; ++i) {
    if (after_extinction[i] == 1) {
      p *= to[i] == 1 ? 1.0 : 0.0;
      continue;
    }
    double pressure =
        regime.sourceStrength * std::exp(-land.alpha * (regime.sourceDistance + i * land.spacing));
    for (int j = 0; j < land.patches; ++j)
      if (j != i && after_extinction[j] == 1)
        pressure += std::exp(-land.alpha * land.spacing * std::abs(i - j));
    const double g = std::min(regime.colonisation * pressure, 1.0);
    p *= to[i] == 1 ? g : 1.0 - g;
  }
  return p;
}

// The years before a die-off with factor r, then the years after it.
inline std::vector<Regime> die_off(int before, int after, double e, double c, double r) {
  return {{before, e / r, c * r}, {after, e, c}};
}

// count values from low to high evenly spaced in logarithm (the grid axes).
inline std::vector<double> log_axis(int count, double low, double high) {
  std::vector<double> axis;
  for (int i = 0; i < count; ++i)
    axis.push_back(low * std::pow(high / low, count == 1 ? 0.0 : double(i) / (count - 1)));
  return axis;
}

// Sum over the starting vectors of the list (weight 1 each) of the probability of the path
// through the regimes, every vector of the path in the list, weighed at its end by the values q.
inline double reference_likelihood(const Landscape& land, const std::vector<Vector>& list,
                                   const std::vector<double>& q,
                                   const std::vector<Regime>& regimes) {
  const std::size_t n = list.size();
  double total = 0.0;
  for (std::size_t start = 0; start < n; ++start) {
    std::vector<double> dist(n, 0.0);
    dist[start] = 1.0;
    for (const Regime& regime : regimes)
      for (int year = 0; year < regime.years; ++year) {
        std::vector<double> next(n, 0.0);
        for (std::size_t x = 0; x < n; ++x)
          for (std::size_t y = 0; y < n && dist[x] != 0.0; ++y)
            for (std::size_t z = 0; z < n; ++z)
              next[z] += dist[x] * one_year_probability(land, regime, list[x], list[y], list[z]);
        dist = next;
      }
    for (std::size_t z = 0; z < n; ++z) {
      double weight = 1.0;
      for (int j = 0; j < land.patches; ++j) weight *= list[z][j] == 1 ? q[j] : 1.0 - q[j];
      total += dist[z] * weight;
    }
  }
  return total;
}

using Files = std::vector<std::pair<std::string, std::string>>;  // name, text

inline void write_files(const ScratchDir& dir, const Files& files) {
  for (const auto& [name, text] : files) write_file(dir.file(name), text);
}

// Runs the program on two processes in a folder holding `files`: it must end with status 1,
// say `message` on standard error and leave the folder as it was (no output, no temporary).
inline void expect_refusal(const std::string& program, const std::vector<std::string>& args,
                           const Files& files, const std::string& message) {
  SCOPED_TRACE(message);
  ScratchDir dir;
  write_files(dir, files);
  const auto before = list_dir(dir.path());
  RunResult run = run_mpi(2, program, args, dir.path());
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find(message), std::string::npos) << run.err;
  EXPECT_EQ(list_dir(dir.path()), before);
}

// What a simulating program must refuse before it simulates: the options it cannot do without, a
// state list it cannot read or write. Pairs of arguments and message.
inline std::vector<std::pair<std::vector<std::string>, std::string>> simulation_refusals() {
  const std::vector<std::string> ok = {"-a", "1", "-e", "0.3", "-c", "0.4"};
  auto with = [&](std::vector<std::string> more) {
    more.insert(more.begin(), ok.begin(), ok.end());
    return more;
  };
  return {
      {{"-e", "0.3", "-c", "0.4"}, "error: option -a is required"},
      {with({"-r", "missing.txt"}), "error: missing.txt: cannot open"},
      {with({"-w", "no/such/folder/piall.txt"}),
       "error: no/such/folder/piall.txt: cannot create the output file"},
  };
}

// Runs the program on 1, 2 and 4 processes; each of `outputs` must come out byte-identical.
// Returns their texts.
inline std::vector<std::string> same_outputs_on_one_two_four(
    const std::string& program, const std::vector<std::string>& args, const Files& files,
    const std::vector<std::string>& outputs) {
  ScratchDir dir;
  write_files(dir, files);
  std::vector<std::string> first;
  for (int processes : {1, 2, 4}) {
    RunResult run = run_mpi(processes, program, args, dir.path());
    EXPECT_EQ(run.status, 0) << run.err;
    for (std::size_t k = 0; k < outputs.size(); ++k) {
      const std::string text = read_file(dir.file(outputs[k]));
      if (processes == 1) first.push_back(text);
      EXPECT_EQ(text, first[k]) << outputs[k] << ", " << processes << " processes";
    }
  }
  return first;
}

inline std::string same_output_on_one_two_four(const std::string& program,
                                               const std::vector<std::string>& args,
                                               const Files& files, const std::string& output) {
  return same_outputs_on_one_two_four(program, args, files, {output})[0];
}

// Runs the program on one and on three processes (each rank's standard output kept apart).
inline std::vector<RunResult> runs_on_one_and_three(const std::string& program,
                                                    const std::vector<std::string>& args,
                                                    const Files& files) {
  ScratchDir dir;
  write_files(dir, files);
  std::vector<RunResult> runs;
  for (int processes : {1, 3}) {
    runs.push_back(run_mpi(processes, program, args, dir.path(), true));
    EXPECT_EQ(runs.back().status, 0) << runs.back().err;
  }
  return runs;
}

// The start and end lines of a process's parallel work.
inline std::string work_lines(int rank, int processes) {
  const std::string of = std::to_string(rank + 1) + "/" + std::to_string(processes) + "\n";
  return "Starting parallel likelihood computation process " + of +
         "end likelihood computation process " + of;
}

// The tab-separated numbers of a text, line by line.
inline std::vector<std::vector<double>> parse_rows(const std::string& text) {
  std::vector<std::vector<double>> rows;
  for (const std::string& line : lines_of(text)) {
    std::vector<double> row;
    const char* p = line.c_str();
    char* end = nullptr;
    for (double value = std::strtod(p, &end); end != p; value = std::strtod(p, &end)) {
      row.push_back(value);
      p = end;
    }
    rows.push_back(row);
  }
  return rows;
}

// The die-off values are one line of "%.20lf\t" fields.
inline std::vector<double> parse_values(const std::string& text) {
  auto rows = parse_rows(text);
  return rows.empty() ? std::vector<double>{} : rows[0];
}

// The vectors of a state-list file.
inline std::vector<Vector> parse_vectors(const std::string& text) {
  std::vector<Vector> vectors;
  for (const auto& row : parse_rows(text)) vectors.emplace_back(row.begin(), row.end());
  return vectors;
}

// The programs keep the observation weights in single precision.
inline void expect_close(double actual, double expected, const std::string& where) {
  EXPECT_NEAR(actual, expected, 1e-6 * std::abs(expected) + 1e-15) << where;
}

// "Finished. It took  X min" holds the run time: compare everything before it exactly.
inline void expect_console(const std::string& out, const std::string& expected_before_finish) {
  const std::string finish = "Finished. It took  ";
  const std::size_t at = out.rfind(finish);
  ASSERT_NE(at, std::string::npos) << out;
  EXPECT_EQ(out.substr(0, at), expected_before_finish);
  const std::string tail = out.substr(at + finish.size());
  EXPECT_TRUE(tail.size() >= 9 && tail.compare(tail.size() - 5, 5, " min\n") == 0) << tail;
}

}  // namespace velquorn::testing

// The convergence and precision of a draws CSV, by the fit's own diagnostics, whichever sampler
// wrote it: each free parameter's mean, 2.5 % and 97.5 % quantiles with their Monte Carlo
// standard errors, R-hat and bulk and tail ESS; or the check that two samplers' posteriors agree.
//
// Usage: draws_diagnostics DRAWS.csv
//        draws_diagnostics --brief DRAWS.csv     (one line: the smallest ESS, the largest R-hat)
//        draws_diagnostics --compare A.csv B.csv
// The free parameters are those of the file's "# free = ..." line, or else every column but
// chain, draw and loglik whose values are not all the same. --compare passes (status 0) when
// every mean and interval end of a parameter free in both lies within 3 sqrt(MCSE_A^2 + MCSE_B^2)
// of the other's, and fails with status 2 otherwise; unusable input ends with status 1.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <numeric>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "chain_diagnostics.hpp"
#include "errors.hpp"

namespace {

using velquorn::ChainDraws;
using velquorn::InputError;

// A file's rows are grouped by chain and turned into one table of draws per free parameter; each
// table is then reduced to estimates with their errors, which are printed or set against those of
// a second file. read_draws does the checking of the input, so the later steps can count on two or
// more chains of equal length with at least four finite draws each. names[k] belongs to
// parameters[k] throughout. Unusable input leaves as an exception that main turns into status 1,
// while a failed comparison is an ordinary return value.
struct Draws {
  std::vector<std::string> names;      // the free parameters
  std::vector<ChainDraws> parameters;  // [parameter][chain][draw]
};

// getline gives no cell after a final separator, so that empty cell is added by hand: "1,2,"
// yields "1", "2" and "", and the count checked against the header comes out as three. An empty
// line yields no cells.
std::vector<std::string> split(const std::string& line, char separator) {
  std::vector<std::string> cells;
  std::stringstream stream(line);
  std::string cell;
  while (std::getline(stream, cell, separator)) cells.push_back(cell);
  if (!line.empty() && line.back() == separator) cells.emplace_back();
  return cells;
}

// strtod must consume the whole text and give a finite number, so "1.5x", "", "nan" and "inf" are
// refused. The value is written even when the result is false.
bool number_of(const std::string& text, double& value) {
  char* end = nullptr;
  value = std::strtod(text.c_str(), &end);
  return !text.empty() && *end == '\0' && std::isfinite(value);
}

Draws read_draws(const std::string& path) {
  std::ifstream in(path);
  if (!in) throw InputError(path + ": cannot be opened");
  auto fail = [&](long line, const std::string& what) {
    velquorn::throw_input_error(path, line, what);
  };
  std::vector<std::string> declaredFree, columns;
  // The map orders the chains by number however the file mixes them. Within a chain the rows keep
  // the file's order, which is taken as the order of the draws.
  std::map<long, std::vector<std::vector<std::string>>> rowsByChain;
  std::string line;
  long lineNumber = 0, headerLine = 0;
  while (std::getline(in, line)) {
    ++lineNumber;
    // With CRLF line ends getline leaves the '\r' in place, which would become part of the last
    // column's name and make the last number of every row unreadable.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    if (line[0] == '#') {
      const std::string key = "# free = ";
      if (line.compare(0, key.size(), key) == 0) {
        std::stringstream names(line.substr(key.size()));
        std::string name;
        while (names >> name) declaredFree.push_back(name);
      }
      continue;
    }
    // Empty columns mean that no header has been seen, so the first line that is neither blank nor
    // a comment is taken as the header.
    if (columns.empty()) {
      columns = split(line, ',');
      headerLine = lineNumber;
      if (columns.size() < 3 || columns[0] != "chain" || columns[1] != "draw")
        fail(lineNumber, "the header must start with chain,draw and name a parameter");
      continue;
    }
    std::vector<std::string> cells = split(line, ',');
    if (cells.size() != columns.size())
      fail(lineNumber, "holds " + std::to_string(cells.size()) + " values where the header names " +
                           std::to_string(columns.size()));
    double chain = 0.0;
    // The upper bound keeps the cast to long in range. "1" and "1.0" name the same chain, while
    // 2.5 and 0 are refused.
    if (!number_of(cells[0], chain) || chain < 1.0 || chain != std::floor(chain) || chain > 1e9)
      fail(lineNumber, "the chain `" + cells[0] + "' is not a whole number of 1 or more");
    rowsByChain[static_cast<long>(chain)].push_back(std::move(cells));
  }
  if (columns.empty()) fail(0, "has no header line chain,draw,...");
  if (rowsByChain.size() < 2) fail(0, "holds fewer than two chains, which R-hat needs");
  // The lowest-numbered chain sets the count that the others must match. If it holds fewer than
  // four draws, the loop already fails on that chain.
  const std::size_t count = rowsByChain.begin()->second.size();
  for (const auto& [chain, rows] : rowsByChain)
    if (rows.size() != count || count < 4)
      fail(0, "chain " + std::to_string(chain) + " holds " + std::to_string(rows.size()) +
                  " draws where chain " + std::to_string(rowsByChain.begin()->first) + " holds " +
                  std::to_string(count) + ": every chain needs as many, at least four");

  Draws draws;
  for (std::size_t k = 2; k < columns.size(); ++k) {
    const std::string& name = columns[k];
    if (name == "loglik") continue;
    const bool declared =
        std::find(declaredFree.begin(), declaredFree.end(), name) != declaredFree.end();
    if (!declaredFree.empty() && !declared) continue;
    ChainDraws chains;
    bool numbers = true;
    for (const auto& [chain, rows] : rowsByChain) {
      chains.emplace_back();
      for (const auto& row : rows) {
        double value = 0.0;
        // After the first unreadable value the others are no longer parsed and go in as 0, which
        // does no harm because the whole table is then dropped or refused below.
        numbers = numbers && number_of(row[k], value);
        chains.back().push_back(value);
      }
    }
    if (!numbers) {
      if (declared) fail(0, "the free parameter " + name + " holds a value that is not a number");
      continue;
    }
    const double first = chains.front().front();
    // Every draw is compared with the very first one of the first chain, so a column that is 1
    // throughout chain 1 and 2 throughout chain 2 still counts as moving. A declared parameter is
    // kept even if it never moves.
    const bool moves = std::any_of(chains.begin(), chains.end(), [&](const auto& chain) {
      return std::any_of(chain.begin(), chain.end(), [&](double v) { return v != first; });
    });
    if (declared || moves) {
      draws.names.push_back(name);
      draws.parameters.push_back(std::move(chains));
    }
  }
  // Catches a declared name that the header lacks, and also loglik, which the loop above passes
  // over even when it is declared.
  for (const std::string& name : declaredFree)
    if (std::find(draws.names.begin(), draws.names.end(), name) == draws.names.end())
      fail(headerLine, "the free parameter " + name + " has no column");
  if (draws.names.empty()) fail(0, "has no free parameter");
  return draws;
}

struct Estimate {
  double value = 0.0, mcse = 0.0;
};

struct Diagnostics {
  std::string name;
  Estimate mean, low, high;  // the mean and the 2.5 % and 97.5 % quantiles
  double rhat = 0.0, essBulk = 0.0, essTail = 0.0;
};

std::vector<double> pooled(const ChainDraws& chains) {
  std::vector<double> all;
  for (const auto& chain : chains) all.insert(all.end(), chain.begin(), chain.end());
  return all;
}

// The error of a quantile from the ESS of the indicator x <= q on the split chains: the
// quantiles one standard error of that probability to either side, half their distance apart.
Estimate quantile_estimate(const ChainDraws& chains, double probability) {
  const std::vector<double> all = pooled(chains);
  Estimate q;
  q.value = velquorn::sample_quantile(all, probability);
  // The indicator replaces the draws in the split copy only; the quantiles below are still read
  // from the pooled draws.
  ChainDraws below = velquorn::split_chains(chains);
  for (auto& chain : below)
    for (double& v : chain) v = v <= q.value ? 1.0 : 0.0;
  const double ess = velquorn::basic_ess(below);
  // Written as a negation so that a NaN ESS is caught together with zero, before it is divided by.
  if (!(ess > 0.0)) {
    q.mcse = NAN;
    return q;
  }
  // For the 2.5 % quantile and an ESS of 400 this is sqrt(0.025 * 0.975 / 400), about 0.0078, so
  // the quantiles at about 0.0172 and 0.0328 are read. With an ESS of 10 it is about 0.049, and
  // the lower probability is held at 0.
  const double sd = std::sqrt(probability * (1.0 - probability) / ess);
  const double lower = velquorn::sample_quantile(all, std::max(0.0, probability - sd));
  const double upper = velquorn::sample_quantile(all, std::min(1.0, probability + sd));
  q.mcse = (upper - lower) / 2.0;
  return q;
}

// The estimates use the draws pooled over the chains, while the ESS and R-hat need them chain by
// chain. Pooling at least eight draws keeps n - 1 above zero.
Diagnostics diagnose(const std::string& name, const ChainDraws& chains) {
  const std::vector<double> all = pooled(chains);
  Diagnostics d;
  d.name = name;
  const double n = static_cast<double>(all.size());
  d.mean.value = std::accumulate(all.begin(), all.end(), 0.0) / n;
  double squares = 0.0;
  for (const double v : all) squares += (v - d.mean.value) * (v - d.mean.value);
  // The sample standard deviation over the root of the mean's ESS, not of n, since successive
  // draws are correlated: a deviation of 2 with an ESS of 400 gives 0.1.
  d.mean.mcse = std::sqrt(squares / (n - 1.0)) / std::sqrt(velquorn::ess_mean(chains));
  d.low = quantile_estimate(chains, 0.025);
  d.high = quantile_estimate(chains, 0.975);
  const double bulk = velquorn::rhat_bulk(chains), tail = velquorn::rhat_tail(chains);
  // Both are tested first because std::max(bulk, tail) would return bulk when only tail is NaN and
  // so hide it.
  d.rhat = std::isnan(bulk) || std::isnan(tail) ? NAN : std::max(bulk, tail);
  d.essBulk = velquorn::ess_bulk(chains);
  d.essTail = velquorn::ess_tail(chains);
  return d;
}

std::vector<Diagnostics> diagnose_file(const std::string& path) {
  const Draws draws = read_draws(path);
  std::vector<Diagnostics> all;
  for (std::size_t k = 0; k < draws.names.size(); ++k)
    all.push_back(diagnose(draws.names[k], draws.parameters[k]));
  return all;
}

// NaN (undefined: draws that never move) counts as the worst value.
double smallest_ess(const std::vector<Diagnostics>& all) {
  // The order of the arguments to std::min matters: it returns the first when a comparison with
  // NaN is false, so once least is NaN it stays NaN.
  double least = INFINITY;
  for (const Diagnostics& d : all)
    for (const double ess : {d.essBulk, d.essTail})
      least = std::isnan(ess) ? NAN : std::min(least, ess);
  return least;
}

double largest_rhat(const std::vector<Diagnostics>& all) {
  double most = 0.0;
  for (const Diagnostics& d : all)
    most = std::isnan(d.rhat) || std::isnan(most) ? NAN : std::max(most, d.rhat);
  return most;
}

// The header and the rows use separate format strings, whose widths must be changed together to
// keep the columns aligned.
void print_table(const std::vector<Diagnostics>& all) {
  std::printf("%-10s %10s %9s %10s %9s %10s %9s %7s %9s %9s\n", "parameter", "mean", "MCSE", "2.5%",
              "MCSE", "97.5%", "MCSE", "R-hat", "ESS bulk", "ESS tail");
  for (const Diagnostics& d : all)
    std::printf("%-10s %10.4g %9.2g %10.4g %9.2g %10.4g %9.2g %7.4f %9.0f %9.0f\n", d.name.c_str(),
                d.mean.value, d.mean.mcse, d.low.value, d.low.mcse, d.high.value, d.high.mcse,
                d.rhat, d.essBulk, d.essTail);
  std::printf("smallest ESS (bulk and tail) %.0f, largest R-hat %.4f\n", smallest_ess(all),
              largest_rhat(all));
}

// Parameters are matched by name, so the two files may order their columns differently. One that
// is free in a single file is left out, and each shared one gives three rows.
int compare(const std::string& pathA, const std::string& pathB) {
  const std::vector<Diagnostics> a = diagnose_file(pathA), b = diagnose_file(pathB);
  struct Row {
    std::string name;
    const char* what;
    Estimate first, second;
  };
  std::vector<Row> rows;
  for (const Diagnostics& x : a)
    for (const Diagnostics& y : b)
      if (x.name == y.name) {
        rows.push_back({x.name, "mean", x.mean, y.mean});
        rows.push_back({x.name, "q2.5", x.low, y.low});
        rows.push_back({x.name, "q97.5", x.high, y.high});
      }
  if (rows.empty()) throw InputError(pathA + " and " + pathB + " have no free parameter in common");
  std::printf("%-10s %-6s %11s %11s %11s %11s  %s\n", "parameter", "stat", "A", "B", "|A - B|",
              "3 sqrt(..)", "agree");
  std::size_t apart = 0;
  for (const Row& row : rows) {
    const double gap = std::fabs(row.first.value - row.second.value);
    // MCSEs of 0.03 and 0.04 combine to 0.05 and allow a gap of 0.15, so means of 1.00 and 1.12
    // agree while 1.00 and 1.20 do not.
    const double allowed =
        3.0 * std::sqrt(row.first.mcse * row.first.mcse + row.second.mcse * row.second.mcse);
    // If either error is NaN, allowed is NaN too and the comparison is false, so a statistic
    // without a defined error counts as apart.
    const bool agree = gap <= allowed;
    apart += agree ? 0 : 1;
    std::printf("%-10s %-6s %11.5g %11.5g %11.3g %11.3g  %s\n", row.name.c_str(), row.what,
                row.first.value, row.second.value, gap, allowed, agree ? "yes" : "NO");
  }
  if (apart == 0) {
    std::printf("check passed: all %zu statistics agree\n", rows.size());
    return 0;
  }
  std::printf("check failed: %zu of %zu statistics apart\n", apart, rows.size());
  return 2;
}

int run(int argc, char** argv) {
  const std::string usage =
      "Usage: draws_diagnostics DRAWS.csv | --brief DRAWS.csv | --compare A.csv B.csv";
  // A lone argument that starts with a dash is not taken for a file name, so a mistyped option
  // reaches the usage error at the end.
  if (argc == 2 && std::strcmp(argv[1], "--help") != 0 && argv[1][0] != '-') {
    print_table(diagnose_file(argv[1]));
    return 0;
  }
  if (argc == 3 && std::strcmp(argv[1], "--brief") == 0) {
    const std::vector<Diagnostics> all = diagnose_file(argv[2]);
    std::printf("%.0f %.4f\n", smallest_ess(all), largest_rhat(all));
    return 0;
  }
  if (argc == 4 && std::strcmp(argv[1], "--compare") == 0) return compare(argv[2], argv[3]);
  if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
    std::printf("%s\n", usage.c_str());
    return 0;
  }
  throw InputError(usage);
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::exception& error) {
    // Every file is read and judged before the first line is printed, so a refusal prints no
    // half of a table.
    std::fflush(stdout);
    std::fprintf(stderr, "draws_diagnostics: %s\n", error.what());
    return 1;
  }
}

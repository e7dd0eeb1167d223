/*
 * Measures how far the field data's counts lie from those of data sets simulated with fitted
 * parameters. replicate_counts simulates one data set on the data's own survey design and hands it
 * to check_counts, which reduces detections and surveys to three yearly series. pack_counts and
 * unpack_counts flatten such series to one block of doubles and restore them. summarise_check then
 * sets the observed series against all replicates, and its lines feed the table, the CSV and the
 * warnings. Nothing is kept between calls, so each result depends on the arguments alone.
 */
#include "predictive_check.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>

#include "model_rules.hpp"
#include "number_text.hpp"
#include "survey_simulation.hpp"

namespace velquorn {

// Goes patch by patch and then through the years, so that `last` can bridge years without a
// survey. With surveys 3, 0, 3, 3 and detections 1, 0, 0, 2 in one patch, the turnovers fall in
// years 2 and 3: detected to not detected across the gap, then back.
CheckCounts check_counts(const IntMatrix& detections, const IntMatrix& surveys) {
  const std::size_t years = surveys.rows(), patches = surveys.columns();
  CheckCounts counts{std::vector<double>(years), std::vector<double>(years),
                     std::vector<double>(years)};
  for (std::size_t k = 0; k < patches; ++k) {
    int last = -1;  // detected (1) or not (0) in the patch's last surveyed year; -1: none yet
    for (std::size_t t = 0; t < years; ++t) {
      // Skipping before anything is read leaves `last` as it was and keeps whatever stands in
      // `detections` for an unsurveyed year out of the sums.
      if (surveys[t][k] <= 0) continue;
      const int found = detections[t][k] > 0 ? 1 : 0;
      counts.detections[t] += detections[t][k];
      counts.detectedPatches[t] += found;
      if (last >= 0 && found != last) counts.turnovers[t] += 1.0;
      last = found;
    }
  }
  return counts;
}

CheckCounts replicate_counts(const SurveyData& data, const Landscape& landscape,
                             const ModelTerms& terms, const FitParameters& x, std::uint64_t seed,
                             unsigned replicate) {
  // The chains' streams take four words; the fifth keeps these apart from them.
  std::seed_seq words{static_cast<std::uint32_t>(seed & 0xffffffffu),
                      static_cast<std::uint32_t>(seed >> 32), replicate, 0u, 0x70706300u};
  std::mt19937_64 engine(words);
  // From the 53 high bits, so that the draws are the same on every standard library.
  const std::function<double()> uniform = [&] {
    // The shift leaves 53 bits, which a double holds exactly; scaled by 2^-53 they lie in [0, 1),
    // with 0 possible and 1 not.
    return static_cast<double>(engine() >> 11) * 0x1.0p-53;
  };
  const DoubleMatrix D = landscape.dispersal_matrix(kernel_rate(x.m));
  // A copy, since the fitted values overwrite its fields while the caller's terms serve further
  // replicates unchanged.
  ModelTerms fitted = terms;
  fitted.extinctionExponent = x.x;
  fitted.emigrationExponent = x.b;
  fitted.outside = x.g;
  // Without yearly values in x, the copy keeps the detectionByYear it came with.
  if (!x.fByYear.empty()) fitted.detectionByYear = x.fByYear;
  // Must come before first_year_probabilities below, which takes the first-year probabilities from
  // `fitted` and so needs the coefficients of this x.
  if (fitted.covariates.any()) set_all_coefficients(fitted.covariates, x.coefficients);
  // The sigmoid form takes y in the place where the other forms take c. The design callback turns
  // negative survey numbers into 0, so such a patch-year is simulated as unsurveyed.
  const SimulatedSurveys replicated = simulate_on_design(
      D, x.e, fitted.form == ColonisationForm::kSigmoid ? x.y : x.c, x.f,
      first_year_probabilities(fitted, x.p, data.patchCount), data.yearCount, uniform,
      [&](unsigned t, unsigned k) { return std::max(data.surveys[t][k], 0); }, fitted);
  return check_counts(replicated.detections, replicated.surveys);
}

// Multiplying before dividing keeps the spacing even: 4 replicates of 10 draws take draws 0, 2, 5
// and 7. With more replicates than draws, draws repeat: 4 of 2 take 0, 0, 1, 1. For replicate <
// replicates the result stays below `draws`.
std::size_t replicate_draw(std::size_t replicate, std::size_t replicates, std::size_t draws) {
  return static_cast<std::size_t>(static_cast<unsigned long long>(replicate) * draws / replicates);
}

// The order of the three series here is the layout unpack_counts relies on; change both together.
std::vector<double> pack_counts(const CheckCounts& counts) {
  std::vector<double> values = counts.detections;
  values.insert(values.end(), counts.detectedPatches.begin(), counts.detectedPatches.end());
  values.insert(values.end(), counts.turnovers.begin(), counts.turnovers.end());
  return values;
}

// Reads 3 x yearCount doubles from `values` and copies them, so the block need not outlive the
// call.
CheckCounts unpack_counts(const double* values, unsigned yearCount) {
  const double* end = values + yearCount;
  return {std::vector<double>(values, end), std::vector<double>(end, end + yearCount),
          std::vector<double>(end + yearCount, end + 2 * yearCount)};
}

// For an observed 3 among replicates 2, 3, 3, 5, one lies above and two tie: (1 + 0.5 x 2) / 4 =
// 0.5. Needs at least one replicate.
double predictive_p_value(double observed, const std::vector<double>& replicated) {
  double above = 0.0, equal = 0.0;
  for (const double v : replicated) {
    if (v > observed) above += 1.0;
    if (v == observed) equal += 1.0;
  }
  return (above + 0.5 * equal) / static_cast<double>(replicated.size());
}

namespace {

// The smallest of the sorted values with at least `share` of them at or below it.
double lower_point(const std::vector<double>& sorted, double share) {
  // The small subtraction stops rounding error in the product from lifting a whole rank to the
  // next one. Of 100 sorted values, share 0.025 gives rank 3 (index 2) and share 0.975 rank 98
  // (index 97).
  const double rank = std::ceil(share * static_cast<double>(sorted.size()) - 1e-9);
  const std::size_t at = rank < 1.0 ? 0 : static_cast<std::size_t>(rank) - 1;
  return sorted[std::min(at, sorted.size() - 1)];
}

// Takes the replicated values by copy because it sorts them for the two range ends.
CheckLine check_line(const std::string& statistic, int year, double observed,
                     std::vector<double> replicated) {
  CheckLine line;
  line.statistic = statistic;
  line.year = year;
  line.observed = observed;
  line.pValue = predictive_p_value(observed, replicated);
  double sum = 0.0;
  for (const double v : replicated) sum += v;
  line.mean = sum / static_cast<double>(replicated.size());
  std::sort(replicated.begin(), replicated.end());
  line.low = lower_point(replicated, 0.025);
  line.high = lower_point(replicated, 0.975);
  return line;
}

}  // namespace

// Each replicate must hold as many years as the observed counts, since the same index t reads
// both.
std::vector<CheckLine> summarise_check(const CheckCounts& observed,
                                       const std::vector<CheckCounts>& replicates) {
  const struct {
    const char* name;
    std::vector<double> CheckCounts::*series;
    std::size_t firstYear;
  } statistics[] = {{"detections", &CheckCounts::detections, 0},
                    {"detected patches", &CheckCounts::detectedPatches, 0},
                    {"turnovers", &CheckCounts::turnovers, 1}};
  std::vector<CheckLine> lines;
  for (const auto& statistic : statistics) {
    const std::vector<double>& data = observed.*statistic.series;
    // One sum per replicate, so the total's range and p-value come from whole data sets; adding up
    // the yearly range ends would not give them.
    std::vector<double> totals(replicates.size(), 0.0);
    for (std::size_t t = statistic.firstYear; t < data.size(); ++t) {
      std::vector<double> replicated;
      for (std::size_t r = 0; r < replicates.size(); ++r) {
        replicated.push_back((replicates[r].*statistic.series)[t]);
        totals[r] += replicated.back();
      }
      lines.push_back(check_line(statistic.name, static_cast<int>(t), data[t], replicated));
    }
    double total = 0.0;
    for (const double v : data) total += v;
    // Year -1 marks the total, which year_text and check_warnings recognise by its sign.
    lines.push_back(check_line(statistic.name, -1, total, totals));
  }
  return lines;
}

namespace {

std::string year_text(int year) { return year < 0 ? "total" : std::to_string(year); }

}  // namespace

std::string check_table(const std::vector<CheckLine>& lines) {
  // Right-aligns to 11 characters; longer text still gets one space, so neighbouring columns never
  // run together.
  const auto cell = [](const std::string& text) {
    return std::string(text.size() < 11 ? 11 - text.size() : 1, ' ') + text;
  };
  std::string table = "statistic        " + cell("year") + cell("observed") + cell("rep 2.5%") +
                      cell("rep 97.5%") + cell("rep mean") + cell("p-value") + "\n";
  for (const CheckLine& line : lines) {
    table += line.statistic +
             std::string(line.statistic.size() < 17 ? 17 - line.statistic.size() : 1, ' ');
    table += cell(year_text(line.year)) + cell(number_text(line.observed)) +
             cell(number_text(line.low)) + cell(number_text(line.high)) +
             cell(number_text(line.mean, 4)) + cell(number_text(line.pValue, 3)) + "\n";
  }
  return table;
}

void write_check_csv(std::FILE* out, const std::vector<CheckLine>& lines) {
  std::fprintf(out, "statistic,year,observed,rep_2.5,rep_97.5,rep_mean,p_value\n");
  for (const CheckLine& line : lines)
    std::fprintf(out, "%s,%s,%s,%s,%s,%s,%s\n", line.statistic.c_str(),
                 year_text(line.year).c_str(), number_text(line.observed).c_str(),
                 number_text(line.low).c_str(), number_text(line.high).c_str(),
                 number_text(line.mean, kExactDigits).c_str(),
                 number_text(line.pValue, kExactDigits).c_str());
}

std::vector<std::string> check_warnings(const std::vector<CheckLine>& lines) {
  std::vector<std::string> warnings;
  for (const CheckLine& line : lines) {
    if (line.pValue >= 0.025 && line.pValue <= 0.975) continue;
    const std::string where = line.year < 0 ? "in total" : "in year " + std::to_string(line.year);
    // A low p-value means that few replicates reach the observed count, hence "more": with 10 of
    // 1000 above it and 10 equal, p is 0.015.
    warnings.push_back("warning: the predictive p-value of the " + line.statistic + " " + where +
                       " is " + number_text(line.pValue, 3) +
                       ", outside 0.025 to 0.975: the data have " +
                       (line.pValue < 0.025 ? "more" : "fewer") +
                       " of them than the fitted model's replicates; the model may not fit");
  }
  return warnings;
}

}  // namespace velquorn

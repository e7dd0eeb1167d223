#include "scenario.hpp"

#include <climits>
#include <cmath>

#include "dispersal.hpp"
#include "errors.hpp"
#include "model_memory.hpp"
#include "options.hpp"
#include "survey_data.hpp"

namespace velquorn {

namespace {

// Every tab or blank of the first line counts a patch, so one at the end or start, or two in a
// row, count a patch that has no value on the line.
void warn_about_empty_fields(const RunContext& ctx, const std::string& path,
                             const std::string& text, unsigned patchCount) {
  const std::string firstLine = text.substr(0, text.find('\n'));
  const LineValueCounts lines = count_values_per_line(firstLine);
  const std::size_t values = lines.counts.empty() ? 0 : lines.counts[0];
  if (values >= patchCount) return;
  auto separator = [](char ch) { return ch == '\t' || ch == ' '; };
  std::size_t end = firstLine.size();
  while (end > 0 && firstLine[end - 1] == '\r') --end;
  const char* where = end > 0 && separator(firstLine[end - 1]) ? "ends with a tab or blank"
                      : !firstLine.empty() && separator(firstLine[0])
                          ? "starts with a tab or blank"
                          : "holds two tabs or blanks in a row";
  const std::string holds = values == 0
                                ? std::string("holds no value")
                                : "holds " + std::to_string(values) +
                                      (values == 1 ? " value" : " values") + " but " + where;
  warn_about_file(ctx, path, 1,
                  holds + ", so its separators count " + std::to_string(patchCount) +
                      " patches: the " + std::to_string(patchCount) +
                      " values are read in order, the last ones from the lines after it");
}

}  // namespace

NumberReader open_patch_values(const RunContext& ctx, const std::string& path,
                               unsigned& patchCount) {
  root_print(ctx, "Reading observations from file %s... ", path.c_str());
  NumberReader reader(path);
  patchCount = count_first_line_fields(reader.text());
  reader.set_shortfall_note(trailing_separator_note(path, reader.text()));
  root_print(ctx, "%d patches\n", patchCount);
  warn_about_empty_fields(ctx, path, reader.text(), patchCount);
  return reader;
}

std::vector<double> read_patch_values(NumberReader& reader, unsigned patchCount) {
  std::vector<double> q(patchCount);
  const std::string needed =
      "one value per patch, " + std::to_string(patchCount) + " patches counted on the first line";
  for (double& value : q) value = reader.next_real(patchCount, needed);
  return q;
}

namespace {

// The weights of `count` vectors; occupied(y, j) is patch j of vector y.
template <class Occupied>
std::vector<float> weigh_vectors(std::size_t count, const std::vector<double>& q,
                                 Occupied occupied) {
  std::vector<float> w(count, 1.0f);
  for (std::size_t j = 0; j < q.size(); ++j)
    for (std::size_t y = 0; y < count; ++y) {
      const int o = occupied(y, j);
      w[y] = static_cast<float>(w[y] * (o * q[j] + (1 - o) * (1.0 - q[j])));
    }
  return w;
}

}  // namespace

std::vector<float> observation_weights(const IntMatrix& list, const std::vector<double>& q) {
  VELQUORN_BUG_CHECK(q.size() == list.columns());
  return weigh_vectors(list.rows(), q, [&](std::size_t y, std::size_t j) { return list[y][j]; });
}

std::vector<float> observation_weights_by_id(unsigned patchCount, const std::vector<double>& q) {
  VELQUORN_BUG_CHECK(q.size() == patchCount && patchCount < 64);
  return weigh_vectors(std::size_t{1} << patchCount, q, [&](std::size_t y, std::size_t j) {
    return static_cast<int>((y >> (patchCount - 1 - j)) & 1u);
  });
}

std::vector<double> log_spaced_axis(int count, double lower, double upper) {
  std::vector<double> axis(count > 0 ? count : 0);
  if (count == 1) axis[0] = lower;
  if (count < 2) return axis;
  for (int i = 0; i < count; ++i)
    axis[i] = std::pow(10.0, std::log10(lower) + (static_cast<double>(i) / (count - 1)) *
                                                     (std::log10(upper) - std::log10(lower)));
  return axis;
}

std::vector<double> linear_axis(int count, double lower, double upper) {
  std::vector<double> axis(count > 0 ? count : 0);
  if (count == 1) axis[0] = lower;
  if (count < 2) return axis;
  for (int j = 0; j < count; ++j) axis[j] = lower + (j * (upper - lower)) / (count - 1);
  return axis;
}

bool take_scenario_option(ScenarioOptions& o, int option, const char* value) {
  switch (option) {
    case 'b': o.before = static_cast<int>(integer_option("-b", value, 0, INT_MAX)); break;
    case 'a':
      o.after = static_cast<int>(integer_option("-a", value, 0, INT_MAX));
      o.afterGiven = true;
      break;
    case 'e':
      o.e = real_option("-e", value, kProbability);
      o.eGiven = true;
      break;
    case 'c':
      o.c = real_option("-c", value, kNotNegative);
      o.cGiven = true;
      break;
    case 'p':
      real_option("-p", value);  // not used, but it must be a number
      break;
    case 'i': o.observationFile = value; break;
    case 'o': o.outputFile = value; break;
    case 's': o.gridCount = static_cast<int>(integer_option("-s", value, 0, INT_MAX)); break;
    case 'l': o.gridLow = real_option("-l", value, kAboveZero); break;
    case 'u': o.gridHigh = real_option("-u", value, kAboveZero); break;
    default: return take_landscape_option(o.alpha, o.spacing, o.layout, option, value);
  }
  return true;
}

void check_scenario_option_values(const ScenarioOptions& o) {
  check_patch_layout(o.layout);
  if (o.layout.coordinatesFile.empty()) require_defined_dispersal(o.alpha, o.spacing, "-d");
}

void check_scenario_options(const ScenarioOptions& o) {
  require_option(o.afterGiven, 'a');
  require_option(o.eGiven, 'e');
  require_option(o.cGiven, 'c');
}

void set_up_scenario_landscape(ScenarioOptions& o, unsigned patchCount) {
  o.landscape = make_landscape(o.layout, o.spacing, patchCount, o.observationFile);
}

DoubleMatrix scenario_dispersal_matrix(const ScenarioOptions& o, unsigned patchCount,
                                       bool sourceRow) {
  require_dispersal_memory(patchCount, sourceRow);
  if (!o.landscape) return build_dispersal_matrix(patchCount, o.alpha, o.spacing, sourceRow);
  return o.landscape->dispersal_matrix(o.alpha, sourceRow);
}

void write_scenario_source_row(DoubleMatrix& D, const ScenarioOptions& o, double distance) {
  if (o.landscape)
    o.landscape->write_source_row(D, o.alpha, distance);
  else
    write_source_row(D, o.alpha, o.spacing, distance);
}

void require_option(bool given, char letter) {
  if (!given) throw InputError(std::string("option -") + letter + " is required");
}

}  // namespace velquorn

#include "model_options.hpp"

#include <cmath>
#include <cstdlib>

#include "errors.hpp"
#include "number_text.hpp"
#include "patch_layout.hpp"

namespace velquorn {

std::vector<LongOption> model_terms_long_options() {
  return {{"areas", kAreasOption},
          {"colonisation", kColonisationFormOption},
          {"order", kEventOrderOption},
          {"rescue", kRescueOption},
          {"detection-by-year", kDetectionByYearOption}};
}

bool take_model_terms_option(ModelTermsOptions& o, int option, const char* value) {
  switch (option) {
    case 'x': o.extinctionExponent = real_option("-x", value, kNotNegative); return true;
    case 'b': o.emigrationExponent = real_option("-b", value, kNotNegative); return true;
    case 'g': o.outside = real_option("-g", value, kProbability); return true;
    case kAreasOption:
      if (*value == '\0') refuse_options("Option --areas needs a file name.");
      o.areasFile = value;
      return true;
    case kColonisationFormOption: {
      ColonisationForm form;
      if (!parse_form(value, &form))
        refuse_options(std::string("Option --colonisation needs linear, exponential or sigmoid, "
                                   "not `") +
                       value + "'.");
      o.form = form;
      return true;
    }
    case kEventOrderOption: {
      EventOrder order;
      if (!parse_order(value, &order))
        refuse_options(std::string("Option --order needs sequential or simultaneous, not `") +
                       value + "'.");
      o.order = order;
      return true;
    }
    case kRescueOption: o.rescue = integer_option("--rescue", value, 0, 1) == 1; return true;
    case kDetectionByYearOption:
      if (*value == '\0')
        refuse_options("Option --detection-by-year needs a comma-separated list or a file name.");
      o.detectionByYear = value;
      return true;
    default: return false;
  }
}

void check_model_terms_options(const ModelTermsOptions& o) {
  if (o.rescue.value_or(false) &&
      o.order.value_or(EventOrder::kSequential) != EventOrder::kSimultaneous)
    refuse_options(
        "Option --rescue 1 needs --order simultaneous: in the sequential order an extinct patch "
        "is already open to this year's colonisation.");
  if (o.areasFile.empty() && (o.extinctionExponent || o.emigrationExponent))
    refuse_options(std::string("Option ") + (o.extinctionExponent ? "-x" : "-b") +
                   " needs --areas: without areas every patch has the area 1.");
}

std::string model_terms_help() {
  return R"(The model's further terms (each left out: the model as above), with a_i = A_i / A_gm the area of
patch i relative to the geometric mean A_gm of the areas:
  --areas FILE  each patch's area A_i (above 0), one a line in patch order   [all 1]
  -x REAL   extinction falls with area: E_i = min(1, e a_i^-x) (0 or more)    [0]
  -b REAL   emigration grows with area: S_i = sum over j != i of
            exp(-d_ij / m) a_j^b z_j (0 or more)                             [0]
  --colonisation linear|exponential|sigmoid  colonisation from inside of an empty patch:
            min(1, c S_i), 1 - exp(-c S_i), or S_i^2 / (S_i^2 + y^2) (y above 0 takes c's place)
                                                                             [linear]
  -g REAL   colonisation from outside the network: C_i = col_i + g (1 - col_i) (0 to 1)  [0]
  --order sequential|simultaneous  sequential: extinctions, then colonisation of every empty
            patch from the survivors; simultaneous: both from last year's occupancy, P(occupied
            next year) = z_i (1 - E_i (1 - R C_i)) + (1 - z_i) C_i         [sequential]
  --rescue 0|1  R, the rescue effect of the simultaneous order               [0]
  --detection-by-year LIST|FILE  one detection probability per year in place of -f: Y values
            separated by commas, or a file of one a line                    [-f every year]
)";
}

namespace {

std::vector<double> detection_values(const std::string& given, unsigned yearCount,
                                     const std::string& dataFile) {
  // A list holds a comma or reads as one number; anything else is a file's name.
  const bool list = given.find(',') != std::string::npos || (yearCount == 1 && [&] {
                      char* end = nullptr;
                      std::strtod(given.c_str(), &end);
                      return end != given.c_str() && *end == '\0';
                    }());
  std::vector<double> values;
  if (list) {
    std::size_t start = 0;
    while (true) {
      const std::size_t comma = given.find(',', start);
      const std::string field = given.substr(start, comma - start);
      char* end = nullptr;
      const double v = std::strtod(field.c_str(), &end);
      if (field.empty() || *end != '\0' || end == field.c_str() || !std::isfinite(v))
        refuse_options("Option --detection-by-year needs numbers separated by commas, not `" +
                       field + "' in `" + given + "'.");
      values.push_back(v);
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
    if (values.size() != yearCount)
      refuse_options("Option --detection-by-year gives " + std::to_string(values.size()) +
                     " values, but " + dataFile + " holds " + std::to_string(yearCount) +
                     " years: give one per year.");
  } else {
    values = read_values_by_line(given, yearCount, "year", dataFile);
  }
  for (std::size_t t = 0; t < values.size(); ++t)
    if (!(values[t] >= 0.0 && values[t] <= 1.0)) {
      const std::string what = "the detection probability of year " + std::to_string(t) + " is " +
                               number_text(values[t]) + ", not a probability from 0 to 1";
      if (list) refuse_options("Option --detection-by-year: " + what + ".");
      throw_input_error(given, 0, what);
    }
  return values;
}

std::string detection_list_text(const std::vector<double>& values) {
  std::string list;
  for (double f : values) list += (list.empty() ? "" : ",") + number_text(f, kTypedDigits);
  return list;
}

}  // namespace

ModelTerms resolve_model_terms(const ModelTermsOptions& o, unsigned patchCount, unsigned yearCount,
                               const std::string& dataFile) {
  ModelTerms terms;
  if (!o.areasFile.empty()) {
    const std::vector<double> areas =
        read_values_by_line(o.areasFile, patchCount, "patch", dataFile);
    for (std::size_t i = 0; i < areas.size(); ++i)
      if (!(areas[i] > 0.0))
        throw_input_error(o.areasFile, 0,
                          "the area of patch " + std::to_string(i) + " is " +
                              number_text(areas[i]) + ": every area must be above 0");
    set_relative_areas(terms, areas);
  }
  terms.extinctionExponent = o.extinctionExponent.value_or(0.0);
  terms.emigrationExponent = o.emigrationExponent.value_or(0.0);
  terms.form = o.form.value_or(ColonisationForm::kLinear);
  terms.outside = o.outside.value_or(0.0);
  terms.order = o.order.value_or(EventOrder::kSequential);
  terms.rescue = o.rescue.value_or(false);
  if (o.detectionByYear)
    terms.detectionByYear = detection_values(*o.detectionByYear, yearCount, dataFile);
  return terms;
}

std::string model_terms_text(const ModelTerms& terms) {
  if (terms.specified()) return "";
  std::string text = "model:";
  if (terms.has_areas())
    text += " areas relative to their geometric mean " + number_text(terms.areaGeometricMean) +
            ", x = " + number_text(terms.extinctionExponent) +
            ", b = " + number_text(terms.emigrationExponent) + ";";
  text += std::string(" ") + form_name(terms.form) + " colonisation";
  if (terms.outside != 0.0) text += ", from outside g = " + number_text(terms.outside);
  text += std::string("; ") + order_name(terms.order) + " order";
  if (terms.rescue) text += " with rescue";
  if (!terms.detectionByYear.empty()) text += "; detection by year";
  return text;
}

namespace {

std::string exact(double value) { return number_text(value, kExactDigits); }

const char* const kAreasKey = "areas";
const char* const kAreasBytesKey = "areas bytes";
const char* const kAreasChecksumKey = "areas checksum";
const char* const kAreaMeanKey = "area geometric mean";
const char* const kXKey = "x";
const char* const kBKey = "b";
const char* const kFormKey = "colonisation";
const char* const kGKey = "g";
const char* const kOrderKey = "order";
const char* const kRescueKey = "rescue";
const char* const kDetectionKey = "detection by year";

}  // namespace

std::vector<std::pair<std::string, std::string>> model_terms_keys(const ModelTerms& terms,
                                                                  const ModelTermsOptions& o,
                                                                  const std::string& recording) {
  std::vector<std::pair<std::string, std::string>> keys;
  if (terms.has_areas()) {
    const RecordedFile areas = record_file(o.areasFile, recording);
    keys.emplace_back(kAreasKey, areas.name);
    if (areas.content) {
      keys.emplace_back(kAreasBytesKey, std::to_string(areas.content->bytes));
      keys.emplace_back(kAreasChecksumKey, checksum_text(areas.content->checksum));
    }
    keys.emplace_back(kAreaMeanKey, exact(terms.areaGeometricMean));
    keys.emplace_back(kXKey, exact(terms.extinctionExponent));
    keys.emplace_back(kBKey, exact(terms.emigrationExponent));
  }
  if (terms.form != ColonisationForm::kLinear) keys.emplace_back(kFormKey, form_name(terms.form));
  if (terms.outside != 0.0) keys.emplace_back(kGKey, exact(terms.outside));
  if (terms.order != EventOrder::kSequential) {
    keys.emplace_back(kOrderKey, order_name(terms.order));
    keys.emplace_back(kRescueKey, terms.rescue ? "1" : "0");
  }
  if (!terms.detectionByYear.empty()) {
    std::string list;
    for (double f : terms.detectionByYear) list += (list.empty() ? "" : ",") + exact(f);
    keys.emplace_back(kDetectionKey, list);
  }
  return keys;
}

const std::set<std::string>& model_terms_key_names() {
  static const std::set<std::string> names = {
      kAreasKey, kAreasBytesKey, kAreasChecksumKey, kAreaMeanKey, kXKey,        kBKey,
      kFormKey,  kGKey,          kOrderKey,         kRescueKey,   kDetectionKey};
  return names;
}

RecordedModelTerms read_model_terms_keys(const KeyedLines& lines, const std::string& recording) {
  RecordedModelTerms recorded;
  ModelTerms& terms = recorded.terms;
  auto refuse = [&](const KeyedLines::Entry& entry, const std::string& key,
                    const std::string& what) {
    throw_input_error(lines.file(), entry.line, key + " = " + entry.value + ": " + what);
  };
  auto number = [&](const char* key, double lowest, double highest, double fallback) {
    const KeyedLines::Entry* entry = lines.find(key);
    if (!entry) return fallback;
    char* end = nullptr;
    const double v = std::strtod(entry->value.c_str(), &end);
    if (entry->value.empty() || *end != '\0' || !(v >= lowest && v <= highest))
      refuse(*entry, key,
             "not a number from " + number_text(lowest) + " to " + number_text(highest));
    return v;
  };
  if (const KeyedLines::Entry* areas = lines.find(kAreasKey)) {
    RecordedFile file;
    file.name = areas->value;
    const KeyedLines::Entry* bytes = lines.find(kAreasBytesKey);
    const KeyedLines::Entry* checksum = lines.find(kAreasChecksumKey);
    if (bytes && checksum) {
      FileContent content;
      char* end = nullptr;
      content.bytes = std::strtoull(bytes->value.c_str(), &end, 10);
      if (bytes->value.empty() || *end != '\0') refuse(*bytes, kAreasBytesKey, "not a size");
      const std::optional<std::uint64_t> sum = read_checksum(checksum->value);
      if (!sum) refuse(*checksum, kAreasChecksumKey, "not a checksum");
      content.checksum = *sum;
      file.content = content;
    }
    recorded.areas = file;
    terms.areaGeometricMean = number(kAreaMeanKey, 0.0, HUGE_VAL, 1.0);
  }
  terms.extinctionExponent = number(kXKey, 0.0, HUGE_VAL, 0.0);
  terms.emigrationExponent = number(kBKey, 0.0, HUGE_VAL, 0.0);
  terms.outside = number(kGKey, 0.0, 1.0, 0.0);
  if (const KeyedLines::Entry* form = lines.find(kFormKey))
    if (!parse_form(form->value, &terms.form))
      refuse(*form, kFormKey, "not linear, exponential or sigmoid");
  if (const KeyedLines::Entry* order = lines.find(kOrderKey))
    if (!parse_order(order->value, &terms.order))
      refuse(*order, kOrderKey, "not sequential or simultaneous");
  if (const KeyedLines::Entry* rescue = lines.find(kRescueKey)) {
    if (rescue->value != "0" && rescue->value != "1") refuse(*rescue, kRescueKey, "not 0 or 1");
    terms.rescue = rescue->value == "1";
  }
  if (const KeyedLines::Entry* detection = lines.find(kDetectionKey)) {
    std::size_t start = 0;
    while (true) {
      const std::size_t comma = detection->value.find(',', start);
      const std::string field = detection->value.substr(start, comma - start);
      char* end = nullptr;
      const double v = std::strtod(field.c_str(), &end);
      if (field.empty() || *end != '\0' || !(v >= 0.0 && v <= 1.0))
        refuse(*detection, kDetectionKey, "not probabilities separated by commas");
      terms.detectionByYear.push_back(v);
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
  }
  (void)recording;
  return recorded;
}

std::string model_terms_options_text(const RecordedModelTerms& recorded,
                                     const std::string& recording) {
  const ModelTerms& t = recorded.terms;
  std::string text;
  auto add = [&text](const std::string& option, const std::string& value) {
    text += (text.empty() ? "" : " ") + option + " " + value;
  };
  if (recorded.areas) {
    add("--areas", recorded_path(recording, recorded.areas->name));
    add("-x", number_text(t.extinctionExponent, kTypedDigits));
    add("-b", number_text(t.emigrationExponent, kTypedDigits));
  }
  if (t.form != ColonisationForm::kLinear) add("--colonisation", form_name(t.form));
  if (t.outside != 0.0) add("-g", number_text(t.outside, kTypedDigits));
  if (t.order != EventOrder::kSequential) {
    add("--order", order_name(t.order));
    add("--rescue", t.rescue ? "1" : "0");
  }
  return text;
}

ModelTermsOptions agreed_model_terms(const std::string& recording,
                                     const RecordedModelTerms& recorded,
                                     const ModelTermsOptions& given) {
  const ModelTerms& r = recorded.terms;
  auto disagree = [&](const std::string& option, const std::string& recordedText,
                      const std::string& givenText) {
    throw InputError(recording + " records " + option + " " + recordedText + ", but " + option +
                     " " + givenText + " was given: leave " + option +
                     " out to use the recorded model");
  };
  auto agree_number = [&](const char* option, const std::optional<double>& g, double value) {
    if (g && std::fabs(*g - value) > 1e-9 * std::fmax(std::fabs(*g), std::fabs(value)))
      disagree(option, number_text(value, kTypedDigits), number_text(*g, kTypedDigits));
    return std::optional<double>(value);
  };
  ModelTermsOptions agreed = given;
  if (recorded.areas) {
    agreed.areasFile = agreed_recorded_file(recording, *recorded.areas, given.areasFile, "--areas",
                                            "gives its patches the areas of");
  } else if (!given.areasFile.empty()) {
    throw InputError(recording + " records no areas, but --areas " + given.areasFile +
                     " was given: leave --areas out to use the recorded model");
  }
  if (recorded.areas) {
    agreed.extinctionExponent = agree_number("-x", given.extinctionExponent, r.extinctionExponent);
    agreed.emigrationExponent = agree_number("-b", given.emigrationExponent, r.emigrationExponent);
  } else {
    agree_number("-x", given.extinctionExponent, 0.0);
    agree_number("-b", given.emigrationExponent, 0.0);
    agreed.extinctionExponent.reset();
    agreed.emigrationExponent.reset();
  }
  agreed.outside = agree_number("-g", given.outside, r.outside);
  if (given.form && *given.form != r.form)
    disagree("--colonisation", form_name(r.form), form_name(*given.form));
  agreed.form = r.form;
  if (given.order && *given.order != r.order)
    disagree("--order", order_name(r.order), order_name(*given.order));
  agreed.order = r.order;
  if (given.rescue && *given.rescue != r.rescue)
    disagree("--rescue", r.rescue ? "1" : "0", *given.rescue ? "1" : "0");
  agreed.rescue = r.rescue;
  if (given.detectionByYear && r.detectionByYear.empty())
    throw InputError(recording +
                     " records one detection probability for every year, but "
                     "--detection-by-year was given: leave it out to use the recorded model");
  if (!r.detectionByYear.empty()) {
    std::string list;
    for (double f : r.detectionByYear) list += (list.empty() ? "" : ",") + exact(f);
    if (given.detectionByYear) {
      const auto years = static_cast<unsigned>(r.detectionByYear.size());
      const std::vector<double> values = detection_values(*given.detectionByYear, years, recording);
      for (unsigned t = 0; t < years; ++t)
        if (std::fabs(values[t] - r.detectionByYear[t]) > 1e-9)
          throw InputError(recording + " records the detection probabilities by year " +
                           detection_list_text(r.detectionByYear) + ", but --detection-by-year " +
                           *given.detectionByYear +
                           " was given: leave it out to use the recorded model");
    }
    agreed.detectionByYear = list;
  }
  return agreed;
}

}  // namespace velquorn

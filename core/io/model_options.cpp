/*
 * Carries the model's further terms between the command line, the model and recorded files.
 * take_model_terms_option stores each option as given, check_model_terms_options then tests how
 * they go together, and resolve_model_terms reads the files once the numbers of patches and years
 * are known. On the recording side model_terms_keys writes the terms as keys,
 * read_model_terms_keys reads them back, and agreed_model_terms merges them with the options of a
 * new run into options that can be resolved again. Terms left out stay unset until the end, so a
 * default can be told from a value given.
 */
#include "model_options.hpp"

#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "covariate_design.hpp"
#include "errors.hpp"
#include "number_text.hpp"
#include "patch_layout.hpp"
#include "text_table.hpp"

namespace velquorn {

std::string covariates_option(CovariateTarget target) {
  return std::string("--") + covariate_target_word(target) + "-covariates";
}

std::string coefficients_option(CovariateTarget target) {
  return std::string("--") + covariate_target_word(target) + "-coefficients";
}

std::vector<LongOption> model_terms_long_options() {
  std::vector<LongOption> options = {{"areas", kAreasOption},
                                     {"colonisation", kColonisationFormOption},
                                     {"order", kEventOrderOption},
                                     {"rescue", kRescueOption},
                                     {"detection-by-year", kDetectionByYearOption},
                                     {"patches", kPatchesOption},
                                     {"sites", kSitesOption}};
  // LongOption keeps the name's pointer: the names live as long as the program.
  static const std::vector<std::string> names = [] {
    // The covariates names come first and the coefficients names after them, so names[k] and
    // names[kCovariateTargetCount + k] belong to the same target. substr(2) drops the two dashes,
    // which a long option's name must not have.
    std::vector<std::string> words;
    for (CovariateTarget target : kCovariateTargets)
      words.push_back(covariates_option(target).substr(2));
    for (CovariateTarget target : kCovariateTargets)
      words.push_back(coefficients_option(target).substr(2));
    return words;
  }();
  // Each target's option code is a base plus the target's index; take_model_terms_option subtracts
  // the base to get the index back. The order of kCovariateTargets therefore has to match the
  // values of the enumeration, which other functions here cast to the same index.
  for (unsigned k = 0; k < kCovariateTargetCount; ++k) {
    options.push_back({names[k].c_str(), kCovariatesOption + static_cast<int>(k)});
    options.push_back(
        {names[kCovariateTargetCount + k].c_str(), kCoefficientsOption + static_cast<int>(k)});
  }
  return options;
}

bool ModelTermsOptions::any_covariates() const {
  for (const std::vector<std::string>& names : covariates)
    if (!names.empty()) return true;
  return false;
}

namespace {

// The comma-separated fields of `value`, each refused (with `what` in the message) when empty.
std::vector<std::string> list_fields(const std::string& option, const std::string& value,
                                     const char* what) {
  // An empty value and a comma at either end are refused as well: "a,b," splits into a, b and an
  // empty field.
  std::vector<std::string> fields;
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = value.find(',', start);
    // When no comma is left, comma - start is still larger than the rest of the text, so the last
    // field runs to the end.
    const std::string field = value.substr(start, comma - start);
    if (field.empty())
      refuse_options("Option " + option + " needs " + what + " separated by commas, not `" + value +
                     "'.");
    fields.push_back(field);
    if (comma == std::string::npos) return fields;
    start = comma + 1;
  }
}

}  // namespace

// Returns false for an option that is not one of the model's terms, which leaves it to the caller.
// An option given twice keeps its last value. Nothing is compared with other options here, because
// they may still follow on the command line.
bool take_model_terms_option(ModelTermsOptions& o, int option, const char* value) {
  // The two ranges of codes must not overlap: the codes from kCovariatesOption up to
  // kCoefficientsOption are all taken as covariates options, with the difference as an index into
  // the arrays.
  if (option >= kCovariatesOption && option < kCoefficientsOption) {
    const auto target = static_cast<unsigned>(option - kCovariatesOption);
    o.covariates[target] =
        list_fields(covariates_option(kCovariateTargets[target]), value, "column names");
    return true;
  }
  if (option >= kCoefficientsOption &&
      option < kCoefficientsOption + static_cast<int>(kCovariateTargetCount)) {
    const auto target = static_cast<unsigned>(option - kCoefficientsOption);
    const std::string name = coefficients_option(kCovariateTargets[target]);
    std::vector<double> values;
    // How many numbers are needed is not known yet, since a text column makes as many coefficients
    // as its levels less one; take_patches compares the counts.
    for (const std::string& field : list_fields(name, value, "numbers"))
      values.push_back(real_option(name, field.c_str(), kAnyNumber));
    o.coefficients[target] = values;
    return true;
  }
  switch (option) {
    case kPatchesOption:
      if (*value == '\0') refuse_options("Option --patches needs a file name.");
      o.patchesFile = value;
      return true;
    case kSitesOption:
      if (*value == '\0') refuse_options("Option --sites needs a file name.");
      o.sitesFile = value;
      return true;
    case 'x': o.extinctionExponent = real_option("-x", value, kNotNegative); return true;
    case 'b': o.emigrationExponent = real_option("-b", value, kNotNegative); return true;
    case 'g': o.outside = real_option("-g", value, kProbability); return true;
    case kAreasOption:
      if (*value == '\0') refuse_options("Option --areas needs a file name.");
      o.areasFile = value;
      return true;
    case kColonisationFormOption: {
      // Has no value until parse_form accepts the word, so it is copied into the options only
      // after that test.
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
    // Stored as an optional truth value, so that --rescue 0 differs from no --rescue:
    // agreed_model_terms compares only what was given.
    case kRescueOption: o.rescue = integer_option("--rescue", value, 0, 1) == 1; return true;
    case kDetectionByYearOption:
      if (*value == '\0')
        refuse_options("Option --detection-by-year needs a comma-separated list or a file name.");
      // Kept as text, because whether it is a list or a file name can depend on the number of
      // years, which is not known yet.
      o.detectionByYear = value;
      return true;
    default: return false;
  }
}

namespace {

bool file_exists(const std::string& path) {
  struct stat status;
  return stat(path.c_str(), &status) == 0;
}

// The sites.txt that VELQUORN_data writes beside the data file.
std::string sites_beside(const std::string& dataFile) {
  // "run/data.txt" gives "run/sites.txt"; a bare "data.txt" gives "sites.txt" in the working
  // directory. The slash itself is kept, hence the + 1.
  const std::size_t slash = dataFile.rfind('/');
  return (slash == std::string::npos ? std::string() : dataFile.substr(0, slash + 1)) + "sites.txt";
}

}  // namespace

// To be called once all options are taken. Besides refusing, it fills in what later steps read:
// the sites file found beside the data, whether the patches file has areas and points, the names
// of the design's columns, and the patches file in the layout. A null layout skips the tests of
// the patches' positions.
void check_model_terms_options(ModelTermsOptions& o, PatchLayout* layout,
                               const std::string& dataFile) {
  // An order left out counts as sequential, the same default that resolve_model_terms uses, so
  // --rescue 1 alone is refused.
  if (o.rescue.value_or(false) &&
      o.order.value_or(EventOrder::kSequential) != EventOrder::kSimultaneous)
    refuse_options(
        "Option --rescue 1 needs --order simultaneous: in the sequential order an extinct patch "
        "is already open to this year's colonisation.");
  for (CovariateTarget target : kCovariateTargets) {
    const auto k = static_cast<unsigned>(target);
    if (!o.covariates[k].empty() && o.patchesFile.empty())
      refuse_options("Option " + covariates_option(target) +
                     " needs --patches FILE: the covariates are columns of the patches file.");
    // Coefficients need covariates, but covariates without coefficients pass here: a fit estimates
    // them, and take_patches decides whether they may be missing.
    if (o.coefficients[k] && o.covariates[k].empty())
      refuse_options("Option " + coefficients_option(target) + " needs " +
                     covariates_option(target) + ": the coefficients belong to its columns.");
  }
  if (!o.sitesFile.empty() && o.patchesFile.empty())
    refuse_options(
        "Option --sites needs --patches: the sites file puts the patches file's rows in the "
        "data's patch order.");
  // Without --patches, whose column area may give them.
  if (o.areasFile.empty() && o.patchesFile.empty() &&
      (o.extinctionExponent || o.emigrationExponent))
    refuse_options(std::string("Option ") + (o.extinctionExponent ? "-x" : "-b") +
                   " needs --areas: without areas every patch has the area 1.");
  if (o.patchesFile.empty()) return;
  // Written into the options, so that declare_patches_inputs and model_terms_keys treat the file
  // found here like one given with --sites. A caller that takes the rows in their own order gets
  // no such default.
  if (o.sitesFile.empty() && !o.patchesInRowOrder && !dataFile.empty() &&
      file_exists(sites_beside(dataFile)))
    o.sitesFile = sites_beside(dataFile);
  // What the file gives decides the fit's parameters and the record of the landscape. A file that
  // cannot be used the set-up refuses, reading it again, once for every process.
  Patches patches;
  try {
    // The rows are still in the file's own order, which is enough here: only the kinds of columns
    // and their names are used, not which patch a row belongs to.
    patches = read_patches_file(o.patchesFile);
  } catch (const InputError&) {
    return;
  }
  // Set before the tests below and kept for the caller; both stay as they were when the file could
  // not be read.
  o.patchesAreas = patches.hasAreas;
  o.patchesPoints = patches.hasCoordinates;
  if (o.patchesAreas && !o.areasFile.empty())
    refuse_options("Options --areas and --patches cannot go together here: " + o.patchesFile +
                   " has a column area, which gives the areas; give one of the two.");
  // A patches file without x and y leaves the placing to --coordinates or -d, so neither is in
  // conflict with it then.
  if (layout && o.patchesPoints) {
    if (!layout->coordinatesFile.empty())
      refuse_options(
          "Options --coordinates and --patches cannot go together here: " + o.patchesFile +
          " has columns x and y, which place the patches; give one of the two.");
    if (layout->spacingGiven)
      refuse_options("Option -d places the patches on a line, but " + o.patchesFile +
                     " (--patches) places them at its x and y: leave -d out.");
    layout->patchesFile = o.patchesFile;
  }
  for (CovariateTarget target : kCovariateTargets) {
    const auto k = static_cast<unsigned>(target);
    if (o.covariates[k].empty()) continue;
    // Only the names of the coefficients are wanted, so the design itself is dropped. A column
    // that cannot be used leaves the entry as it was, and take_patches meets the same error again
    // and reports it.
    try {
      o.designColumns[k] =
          covariate_design(patches, o.patchesFile, o.covariates[k], covariates_option(target))
              .names;
    } catch (const InputError&) {
    }
  }
}

// Reads the patches file and returns its rows in the data's patch order. The order comes from the
// sites file given, else from the rows themselves where the caller allows that, else from
// sites.txt beside the data. In each case the number of sites must equal the number of patches.
Patches ordered_patches(const ModelTermsOptions& o, unsigned patchCount,
                        const std::string& dataFile) {
  const Patches read = read_patches_file(o.patchesFile);
  std::string sitesFile = o.sitesFile;
  // A sites file that was given comes before the row order, even where the row order is allowed.
  if (sitesFile.empty() && o.patchesInRowOrder) {
    if (read.sites.size() != patchCount)
      throw_input_error(o.patchesFile, 0,
                        "names " + std::to_string(read.sites.size()) + " sites, but " + dataFile +
                            " gives " + std::to_string(patchCount) + " patches");
    return read;
  }
  if (sitesFile.empty()) {
    // Looked for here too, because the options may arrive without the default that
    // check_model_terms_options fills in.
    if (!file_exists(sites_beside(dataFile)))
      throw InputError("--patches " + o.patchesFile +
                       " needs the sites file that puts its rows in the patch order of " +
                       dataFile + ": give --sites FILE (VELQUORN_data writes sites.txt beside " +
                       "the data)");
    sitesFile = sites_beside(dataFile);
  }
  const std::vector<std::string> sites = read_sites_file(sitesFile);
  // Compared before the rows are matched, so that a sites file of other data is reported by its
  // count and not by some single site.
  if (sites.size() != patchCount)
    throw_input_error(sitesFile, 0,
                      "names " + std::to_string(sites.size()) + " patches, but " + dataFile +
                          " holds " + std::to_string(patchCount));
  return in_patch_order(read, o.patchesFile, sites, sitesFile);
}

// The points of the patches file come first; without a patches file, or with one that has no x and
// y, the layout's own options place the patches.
Landscape model_landscape(const PatchLayout& layout, double spacing, const ModelTermsOptions& o,
                          unsigned patchCount, const std::string& dataFile) {
  if (!o.patchesFile.empty()) {
    const Patches patches = ordered_patches(o, patchCount, dataFile);
    if (patches.hasCoordinates) {
      // The same two conflicts are tested in check_model_terms_options, but that test is skipped
      // when it gets no layout or cannot read the file.
      if (!layout.coordinatesFile.empty())
        throw InputError(
            "Options --coordinates and --patches cannot go together here: " + o.patchesFile +
            " has columns x and y, which place the patches; give one of the two");
      if (layout.spacingGiven)
        throw InputError("Option -d places the patches on a line, but " + o.patchesFile +
                         " (--patches) places them at its x and y: leave -d out");
      std::vector<Point> points;
      // The rows were put in patch order above, so point i belongs to patch i of the data.
      for (std::size_t i = 0; i < patches.x.size(); ++i)
        points.push_back({patches.x[i], patches.y[i]});
      return Landscape::at_points(std::move(points), o.patchesFile, layout.directionGiven,
                                  layout.direction);
    }
  }
  return make_landscape(layout, spacing, patchCount, dataFile);
}

void declare_patches_inputs(RunOutputs& files, const ModelTermsOptions& o) {
  if (o.patchesFile.empty()) return;
  files.add_input("--patches", o.patchesFile);
  // Also names a sites.txt that check_model_terms_options found by itself, so that check has to
  // come first.
  if (!o.sitesFile.empty()) files.add_input("--sites", o.sitesFile);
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
  --patches FILE  the patches file (VELQUORN_data --patches): a row per site with its columns
            site, x and y (the patches' points, in place of --coordinates), area (A_i, in place
            of --areas) and any covariate columns, put in the patch order of the sites file [none]
  --sites FILE  the site names in patch order, one a line       [sites.txt beside the data]
  --extinction-covariates LIST  columns u_i of the patches file on extinction:
            E_i = min(1, e a_i^-x exp(beta_e . u_i))                         [none]
  --colonisation-covariates LIST  on colonisation: the target's quality q_i = exp(beta_c . u_i)
            multiplies its connectivity, q_i S_i in place of S_i in the form  [none]
  --detection-covariates LIST  on detection: logit f_it = logit f_t + beta_f . u_i    [none]
  --first-year-covariates LIST  on the first year: logit p_i = logit p + beta_p . u_i  [none]
  --extinction-coefficients V1,V2,...  beta_e, one value per covariate column, and so
            --colonisation-, --detection- and --first-year-coefficients     [needed with each]
            A numeric column is centred and scaled to sd 1 (the sample sd); a text column gives
            one 0/1 column per level but its first, the baseline: the first level the patches
            file names, in its own row order. An empty or NA cell of a named column is refused.
            Standard error says each column's mean and sd, or its levels and baseline.
)";
}

namespace {

std::vector<double> detection_values(const std::string& given, unsigned yearCount,
                                     const std::string& dataFile) {
  // A list holds a comma or reads as one number; anything else is a file's name.
  const bool list = given.find(',') != std::string::npos || (yearCount == 1 && [&] {
                      // With one year there is no comma to go by, so the whole text must read as a
                      // number: "0.8" is then a list of one. With three years the same "0.8" is
                      // taken as a file's name.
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
      // Refuses an empty field, as in "0.8,,0.9", text after the number, and infinite values; the
      // range itself is tested below for lists and files alike.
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
  // The test is a negation, so a value that is not a number fails it too. Years are counted from 0
  // in the message.
  for (std::size_t t = 0; t < values.size(); ++t)
    if (!(values[t] >= 0.0 && values[t] <= 1.0)) {
      const std::string what = "the detection probability of year " + std::to_string(t) + " is " +
                               number_text(values[t]) + ", not a probability from 0 to 1";
      // A wrong value in a list is a mistake in the options, one in a file a mistake in the input,
      // and each is reported in its own way.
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

// The areas and the covariates of the patches file, into `terms`.
void take_patches(const ModelTermsOptions& o, unsigned patchCount, const std::string& dataFile,
                  ModelTerms& terms) {
  // In patch order, so that the areas and the rows of each design belong to the patches of the
  // data.
  const Patches patches = ordered_patches(o, patchCount, dataFile);
  if (patches.hasAreas) {
    if (!o.areasFile.empty())
      throw InputError("Options --areas and --patches cannot go together here: " + o.patchesFile +
                       " has a column area, which gives the areas; give one of the two");
    set_relative_areas(terms, patches.areas);
  } else if (o.areasFile.empty() && (o.extinctionExponent || o.emigrationExponent)) {
    // check_model_terms_options lets -x and -b pass when there is a patches file, as that may hold
    // the areas; here it turns out that it does not.
    throw InputError(std::string(o.extinctionExponent ? "-x" : "-b") + " needs the areas, but " +
                     o.patchesFile + " has no column area: give --areas");
  }
  for (CovariateTarget target : kCovariateTargets) {
    const auto k = static_cast<unsigned>(target);
    if (o.covariates[k].empty()) continue;
    const std::string option = covariates_option(target);
    CovariateEffect& effect = terms.covariates.of(target);
    // Assigned into the terms first, with the coefficients still unset; set_coefficients follows
    // once their number has been tested.
    effect = covariate_design(patches, o.patchesFile, o.covariates[k], option);
    std::string columns;
    for (const std::string& name : effect.names) columns += (columns.empty() ? "" : ", ") + name;
    // Counted by columns of the design, not by names given: elevation and a habitat of three
    // levels are two names but need three coefficients.
    if (o.coefficients[k] && o.coefficients[k]->size() != effect.size())
      throw InputError(coefficients_option(target) + " gives " +
                       std::to_string(o.coefficients[k]->size()) +
                       (o.coefficients[k]->size() == 1 ? " value" : " values") + ", but " + option +
                       " makes " + std::to_string(effect.size()) + " columns of " + o.patchesFile +
                       " (" + columns + "): give one value for each");
    if (!o.coefficients[k] && !o.coefficientsMayBeUnset)
      throw InputError(option + " needs " + coefficients_option(target) + " with " +
                       std::to_string(effect.size()) + " values, one for each of its columns (" +
                       columns + "); VELQUORN_fit estimates them");
    // Where coefficients may be missing, zeros stand in, one for each column, so the effect still
    // has its full size.
    set_coefficients(terms.covariates, target,
                     o.coefficients[k] ? *o.coefficients[k] : std::vector<double>(effect.size()));
    // A recording file's columns must be what the patches file gives now.
    for (const CovariateColumn& column : effect.columns)
      for (const CovariateColumn& recorded : o.recordedColumns)
        if (recorded.name == column.name &&
            (recorded.numeric != column.numeric || recorded.levels != column.levels ||
             std::fabs(recorded.mean - column.mean) > 1e-9 * (1.0 + std::fabs(column.mean)) ||
             std::fabs(recorded.sd - column.sd) > 1e-9 * column.sd))
          throw InputError(o.recordedIn + " records the covariate column " +
                           covariate_column_text(recorded) + ", but " + o.patchesFile +
                           " now gives " + covariate_column_text(column));
  }
}

}  // namespace

// Missing options get the values of the plain model: exponents of 0, so that areas change nothing,
// linear colonisation, nothing from outside, and the sequential order without rescue. Anything
// that depends on the patches file is added by take_patches at the end.
ModelTerms resolve_model_terms(const ModelTermsOptions& o, unsigned patchCount, unsigned yearCount,
                               const std::string& dataFile) {
  ModelTerms terms;
  if (!o.areasFile.empty()) {
    const std::vector<double> areas =
        read_values_by_line(o.areasFile, patchCount, "patch", dataFile);
    // Tested before set_relative_areas, because a geometric mean needs areas above 0. Areas of 2
    // and 8 have the mean 4 and become 0.5 and 2.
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
  if (!o.patchesFile.empty()) take_patches(o, patchCount, dataFile, terms);
  return terms;
}

std::string model_terms_text(const ModelTerms& terms) {
  // An empty text tells print_model_terms to print nothing, so a run without further terms shows
  // no line for them.
  if (terms.specified()) return "";
  std::string text = "model:";
  if (terms.has_areas())
    text += " areas relative to their geometric mean " + number_text(terms.areaGeometricMean) +
            ", x = " + number_text(terms.extinctionExponent) +
            ", b = " + number_text(terms.emigrationExponent) + ";";
  // Each piece brings its own separator, so that pieces can be left out freely: "model: linear
  // colonisation; sequential order; covariates on extinction".
  text += std::string(" ") + form_name(terms.form) + " colonisation";
  if (terms.outside != 0.0) text += ", from outside g = " + number_text(terms.outside);
  text += std::string("; ") + order_name(terms.order) + " order";
  if (terms.rescue) text += " with rescue";
  if (!terms.detectionByYear.empty()) text += "; detection by year";
  std::string covariates;
  for (CovariateTarget target : kCovariateTargets)
    if (terms.covariates.of(target).present())
      covariates += std::string(covariates.empty() ? "" : ", ") + covariate_target_word(target);
  if (!covariates.empty()) text += "; covariates on " + covariates;
  return text;
}

void print_model_terms(const RunContext& ctx, const ModelTerms& terms) {
  if (!ctx.is_root()) return;
  const std::string text = model_terms_text(terms);
  if (text.empty()) return;
  // Standard output may be buffered while standard error is not; flushing first keeps the two in
  // order when they go to the same place.
  std::fflush(stdout);
  std::fprintf(stderr, "%s: %s\n", ctx.program.c_str(), text.c_str());
  for (const std::string& line : covariate_lines(terms.covariates))
    std::fprintf(stderr, "%s: %s\n", ctx.program.c_str(), line.c_str());
}

namespace {

std::string exact(double value) { return number_text(value, kExactDigits); }

// These words are the format of recorded files: a changed one makes files already written
// unreadable. A new key has to be added in model_terms_keys, model_terms_key_names and
// read_model_terms_keys.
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
const char* const kPatchesKey = "patches file";
const char* const kSitesKey = "sites file";
// The column's name follows directly, as in "covariate elevation", so the blank at the end belongs
// to the key.
const char* const kColumnKeyPrefix = "covariate ";

std::string covariates_key(CovariateTarget target) {
  return std::string(covariate_target_word(target)) + " covariates";
}
std::string coefficients_key(CovariateTarget target) {
  return std::string(covariate_target_word(target)) + " coefficients";
}

// A recorded file under `key`, with its bytes and checksum.
void add_file_keys(std::vector<std::pair<std::string, std::string>>& keys, const std::string& key,
                   const std::string& file, const std::string& recording) {
  const RecordedFile recorded = record_file(file, recording);
  keys.emplace_back(key, recorded.name);
  // The two keys are written together or not at all; read_model_terms_keys likewise takes the
  // content only when it finds both.
  if (recorded.content) {
    keys.emplace_back(key + " bytes", std::to_string(recorded.content->bytes));
    keys.emplace_back(key + " checksum", checksum_text(recorded.content->checksum));
  }
}

std::string joined(const std::vector<std::string>& words) {
  std::string text;
  // No blank after the comma: the readers split at the comma alone, and a blank would become part
  // of the next name.
  for (const std::string& word : words) text += (text.empty() ? "" : ",") + word;
  return text;
}

std::string exact_list(const std::vector<double>& values) {
  std::string text;
  for (double v : values) text += (text.empty() ? "" : ",") + number_text(v, kExactDigits);
  return text;
}

// The columns of every parameter's covariates, each once, in the order first named.
std::vector<CovariateColumn> covariate_columns(const SiteCovariates& covariates) {
  std::vector<CovariateColumn> columns;
  for (const CovariateEffect& effect : covariates.effects)
    for (const CovariateColumn& column : effect.columns) {
      // A column may serve several parameters. With elevation on both extinction and colonisation,
      // a second "covariate elevation" line would be refused by KeyedLines::add as given twice.
      bool seen = false;
      for (const CovariateColumn& earlier : columns) seen = seen || earlier.name == column.name;
      if (!seen) columns.push_back(column);
    }
  return columns;
}

}  // namespace

// Writes only what differs from the plain model, and read_model_terms_keys fills the gaps with the
// same defaults; a default changed in one place would change the meaning of recorded files.
// Numbers are written with kExactDigits, since the reader rebuilds the terms from this text alone.
std::vector<std::pair<std::string, std::string>> model_terms_keys(const ModelTerms& terms,
                                                                  const ModelTermsOptions& o,
                                                                  const std::string& recording) {
  std::vector<std::pair<std::string, std::string>> keys;
  if (terms.has_areas()) {
    // The areas of the patches file's column area are its own record's.
    if (!o.areasFile.empty()) add_file_keys(keys, kAreasKey, o.areasFile, recording);
    // Written even when the areas come from the patches file and there is no key for an areas
    // file: the reader tells by this line that the model has areas.
    keys.emplace_back(kAreaMeanKey, exact(terms.areaGeometricMean));
    keys.emplace_back(kXKey, exact(terms.extinctionExponent));
    keys.emplace_back(kBKey, exact(terms.emigrationExponent));
  }
  if (terms.form != ColonisationForm::kLinear) keys.emplace_back(kFormKey, form_name(terms.form));
  if (terms.outside != 0.0) keys.emplace_back(kGKey, exact(terms.outside));
  // Rescue is recorded only beside another order than the sequential one, since
  // check_model_terms_options refuses it in the sequential order.
  if (terms.order != EventOrder::kSequential) {
    keys.emplace_back(kOrderKey, order_name(terms.order));
    keys.emplace_back(kRescueKey, terms.rescue ? "1" : "0");
  }
  if (!terms.detectionByYear.empty()) {
    std::string list;
    for (double f : terms.detectionByYear) list += (list.empty() ? "" : ",") + exact(f);
    keys.emplace_back(kDetectionKey, list);
  }
  if (!o.patchesFile.empty()) {
    add_file_keys(keys, kPatchesKey, o.patchesFile, recording);
    if (!o.sitesFile.empty()) add_file_keys(keys, kSitesKey, o.sitesFile, recording);
  }
  for (CovariateTarget target : kCovariateTargets) {
    const CovariateEffect& effect = terms.covariates.of(target);
    if (!effect.present()) continue;
    std::vector<std::string> names;
    for (const CovariateColumn& column : effect.columns) names.push_back(column.name);
    keys.emplace_back(covariates_key(target), joined(names));
    // Follows the order of the design's columns, not of the names in the line before: a text
    // column of three levels takes two places.
    keys.emplace_back(coefficients_key(target), exact_list(effect.coefficients));
  }
  for (const CovariateColumn& column : covariate_columns(terms.covariates))
    keys.emplace_back(kColumnKeyPrefix + column.name, column_record(column));
  return keys;
}

const std::set<std::string>& model_terms_key_names() {
  static const std::set<std::string> names = [] {
    // The two areas keys for bytes and checksum must be spelled as add_file_keys builds them, from
    // the key and " bytes" or " checksum"; for the patches and sites files the loop below builds
    // them the same way.
    std::set<std::string> keys = {kAreasKey, kAreasBytesKey, kAreasChecksumKey, kAreaMeanKey,
                                  kXKey,     kBKey,          kFormKey,          kGKey,
                                  kOrderKey, kRescueKey,     kDetectionKey};
    for (const std::string file : {kPatchesKey, kSitesKey})
      keys.insert({file, file + " bytes", file + " checksum"});
    for (CovariateTarget target : kCovariateTargets)
      keys.insert({covariates_key(target), coefficients_key(target)});
    return keys;
  }();
  return names;
}

// Adds the keys of the columns, which depend on the file: "covariate elevation" is known only when
// some covariates line names elevation. A column line that no parameter uses thus stays unknown,
// and require_known would refuse it.
std::set<std::string> model_terms_key_names(const KeyedLines& lines) {
  std::set<std::string> names = model_terms_key_names();
  for (CovariateTarget target : kCovariateTargets)
    if (const KeyedLines::Entry* entry = lines.find(covariates_key(target))) {
      std::size_t start = 0;
      while (true) {
        const std::size_t comma = entry->value.find(',', start);
        names.insert(kColumnKeyPrefix + entry->value.substr(start, comma - start));
        if (comma == std::string::npos) break;
        start = comma + 1;
      }
    }
  return names;
}

// Rebuilds the terms from the keys alone, without opening the files they name. A missing key means
// the default, while a malformed value is refused with its line. The result keeps files, names and
// coefficients apart from the terms, for agreed_model_terms to compare with the options of a new
// run.
RecordedModelTerms read_model_terms_keys(const KeyedLines& lines, const std::string& recording) {
  RecordedModelTerms recorded;
  ModelTerms& terms = recorded.terms;
  auto refuse = [&](const KeyedLines::Entry& entry, const std::string& key,
                    const std::string& what) {
    throw_input_error(lines.file(), entry.line, key + " = " + entry.value + ": " + what);
  };
  // The range test is a negation, so that text strtod reads as not a number is refused along with
  // values out of range.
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
  // A file under `key`, with its bytes and checksum where both are recorded.
  auto recorded_file = [&](const std::string& key) -> std::optional<RecordedFile> {
    const KeyedLines::Entry* name = lines.find(key);
    if (!name) return std::nullopt;
    RecordedFile file;
    file.name = name->value;
    const KeyedLines::Entry* bytes = lines.find(key + " bytes");
    const KeyedLines::Entry* checksum = lines.find(key + " checksum");
    // One of the two without the other is ignored, and the file is then known by its name only.
    if (bytes && checksum) {
      FileContent content;
      char* end = nullptr;
      content.bytes = std::strtoull(bytes->value.c_str(), &end, 10);
      if (bytes->value.empty() || *end != '\0') refuse(*bytes, key + " bytes", "not a size");
      const std::optional<std::uint64_t> sum = read_checksum(checksum->value);
      if (!sum) refuse(*checksum, key + " checksum", "not a checksum");
      content.checksum = *sum;
      file.content = content;
    }
    return file;
  };
  recorded.areas = recorded_file(kAreasKey);
  // There are two signs of areas: a file of their own, or only the geometric mean, when they came
  // from the patches file's column.
  recorded.hasAreas = recorded.areas || lines.find(kAreaMeanKey);
  if (recorded.hasAreas) terms.areaGeometricMean = number(kAreaMeanKey, 0.0, HUGE_VAL, 1.0);
  recorded.patches = recorded_file(kPatchesKey);
  recorded.sites = recorded_file(kSitesKey);
  for (CovariateTarget target : kCovariateTargets) {
    const auto k = static_cast<unsigned>(target);
    const KeyedLines::Entry* names = lines.find(covariates_key(target));
    const KeyedLines::Entry* values = lines.find(coefficients_key(target));
    if (!names) {
      // Coefficients have a meaning only through the columns they belong to, so they are not
      // accepted alone.
      if (values) refuse(*values, coefficients_key(target), "without " + covariates_key(target));
      continue;
    }
    if (!recorded.patches)
      refuse(*names, covariates_key(target), std::string("without ") + kPatchesKey);
    std::size_t start = 0;
    while (true) {
      const std::size_t comma = names->value.find(',', start);
      const std::string name = names->value.substr(start, comma - start);
      if (name.empty()) refuse(*names, covariates_key(target), "not column names");
      recorded.covariates[k].push_back(name);
      // Every column named needs its own line, because the mean and sd or the levels say what its
      // coefficients refer to.
      const KeyedLines::Entry* column = lines.find(kColumnKeyPrefix + name);
      if (!column)
        throw_input_error(lines.file(), names->line,
                          covariates_key(target) + " names " + name + ", but no \"" +
                              kColumnKeyPrefix + name + " = ...\" line records it");
      CovariateColumn read;
      read.name = name;
      if (!read_column_record(column->value, read))
        refuse(*column, kColumnKeyPrefix + name,
               "not \"numeric, mean M, sd S\" nor \"levels A,B,...\"");
      // Kept once even when several parameters name it, just as model_terms_keys writes it once.
      bool seen = false;
      for (const CovariateColumn& earlier : recorded.columns) seen = seen || earlier.name == name;
      if (!seen) recorded.columns.push_back(read);
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
    // Without this line the coefficients stay unset, which is no error: agreed_model_terms then
    // takes them to be held with each draw.
    if (values) {
      std::vector<double> coefficients;
      std::size_t at = 0;
      while (true) {
        const std::size_t comma = values->value.find(',', at);
        const std::string field = values->value.substr(at, comma - at);
        char* end = nullptr;
        const double v = std::strtod(field.c_str(), &end);
        if (field.empty() || *end != '\0' || !std::isfinite(v))
          refuse(*values, coefficients_key(target), "not numbers separated by commas");
        coefficients.push_back(v);
        if (comma == std::string::npos) break;
        at = comma + 1;
      }
      recorded.coefficients[k] = coefficients;
    }
  }
  terms.extinctionExponent = number(kXKey, 0.0, HUGE_VAL, 0.0);
  terms.emigrationExponent = number(kBKey, 0.0, HUGE_VAL, 0.0);
  terms.outside = number(kGKey, 0.0, 1.0, 0.0);
  // parse_form writes straight into the terms, which keep their default form when the key is
  // missing.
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
  // The number of years is not known here, so any number of values is accepted; detection_values
  // compares it with the data when the terms are resolved.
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

// Gives the recorded terms as options that can be typed, in the same selection as the keys: what
// equals the default is left out. A recorded simultaneous order without rescue gives "--order
// simultaneous --rescue 0".
std::string model_terms_options_text(const RecordedModelTerms& recorded,
                                     const std::string& recording) {
  const ModelTerms& t = recorded.terms;
  std::string text;
  auto add = [&text](const std::string& option, const std::string& value) {
    text += (text.empty() ? "" : " ") + option + " " + value;
  };
  if (recorded.areas) add("--areas", recorded_path(recording, recorded.areas->name));
  // Tests hasAreas and not the areas file, because the exponents are also needed when --patches
  // supplies the areas.
  if (recorded.hasAreas) {
    add("-x", number_text(t.extinctionExponent, kTypedDigits));
    add("-b", number_text(t.emigrationExponent, kTypedDigits));
  }
  if (t.form != ColonisationForm::kLinear) add("--colonisation", form_name(t.form));
  if (t.outside != 0.0) add("-g", number_text(t.outside, kTypedDigits));
  if (t.order != EventOrder::kSequential) {
    add("--order", order_name(t.order));
    add("--rescue", t.rescue ? "1" : "0");
  }
  if (recorded.patches) add("--patches", recorded_path(recording, recorded.patches->name));
  if (recorded.sites) add("--sites", recorded_path(recording, recorded.sites->name));
  // The forecast, which these options are for, has no surveys and no first year.
  for (CovariateTarget target : {CovariateTarget::kExtinction, CovariateTarget::kColonisation}) {
    const auto k = static_cast<unsigned>(target);
    if (recorded.covariates[k].empty()) continue;
    add(covariates_option(target), joined(recorded.covariates[k]));
    // Coefficients that were not recorded are left out, and the covariates option then stands
    // alone.
    if (recorded.coefficients[k]) {
      std::string values;
      for (double v : *recorded.coefficients[k])
        values += (values.empty() ? "" : ",") + number_text(v, kTypedDigits);
      add(coefficients_option(target), values);
    }
  }
  return text;
}

// The recorded model wins: an option given again is only checked for agreement, and the recorded
// value is the one returned. Terms that the recording lacks are refused when given, unless they
// equal the default. The result starts as a copy of the given options, so settings not treated
// here pass through.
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
    // The tolerance is relative, which lets a number typed with fewer digits agree: 0.3 against
    // 0.3000000001 passes, 0.3 against 0.3001 does not. Two zeros agree, but against a recorded 0
    // any other number is refused.
    if (g && std::fabs(*g - value) > 1e-9 * std::fmax(std::fabs(*g), std::fabs(value)))
      disagree(option, number_text(value, kTypedDigits), number_text(*g, kTypedDigits));
    // Returns the recorded number and not the typed one, so that the run uses the recorded digits.
    return std::optional<double>(value);
  };
  ModelTermsOptions agreed = given;
  if (recorded.areas) {
    agreed.areasFile = agreed_recorded_file(recording, *recorded.areas, given.areasFile, "--areas",
                                            "gives its patches the areas of");
  } else if (!given.areasFile.empty()) {
    throw InputError(recording +
                     (recorded.hasAreas ? " takes the areas from its patches file's column area"
                                        : " records no areas") +
                     ", but --areas " + given.areasFile +
                     " was given: leave --areas out to use the recorded model");
  }
  if (recorded.hasAreas) {
    agreed.extinctionExponent = agree_number("-x", given.extinctionExponent, r.extinctionExponent);
    agreed.emigrationExponent = agree_number("-b", given.emigrationExponent, r.emigrationExponent);
  } else {
    // Called for the check alone: -x 0 or -b 0 agrees with a model without areas. Both are then
    // unset, because an exponent that counts as given would make the later checks ask for areas.
    agree_number("-x", given.extinctionExponent, 0.0);
    agree_number("-b", given.emigrationExponent, 0.0);
    agreed.extinctionExponent.reset();
    agreed.emigrationExponent.reset();
  }
  agreed.outside = agree_number("-g", given.outside, r.outside);
  // Compared only when given; the assignment after it applies in either case, so the term is set
  // explicitly even when it equals the default.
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
    // The option is text, so the recorded values go back into a list with kExactDigits, which
    // resolve_model_terms parses again like one typed by hand.
    std::string list;
    for (double f : r.detectionByYear) list += (list.empty() ? "" : ",") + exact(f);
    if (given.detectionByYear) {
      const auto years = static_cast<unsigned>(r.detectionByYear.size());
      // The recorded number of years stands in for the data's, and the recording is named as the
      // file that holds them. The values given may be a list or a file, as in any other run.
      const std::vector<double> values = detection_values(*given.detectionByYear, years, recording);
      // A fixed tolerance is enough, since the values lie between 0 and 1.
      for (unsigned t = 0; t < years; ++t)
        if (std::fabs(values[t] - r.detectionByYear[t]) > 1e-9)
          throw InputError(recording + " records the detection probabilities by year " +
                           detection_list_text(r.detectionByYear) + ", but --detection-by-year " +
                           *given.detectionByYear +
                           " was given: leave it out to use the recorded model");
    }
    agreed.detectionByYear = list;
  }

  if (recorded.patches) {
    agreed.patchesFile = agreed_recorded_file(recording, *recorded.patches, given.patchesFile,
                                              "--patches", "takes its sites' columns from");
    // Without a recorded sites file the option given, if there is one, stays as it is in the copy.
    if (recorded.sites)
      agreed.sitesFile = agreed_recorded_file(recording, *recorded.sites, given.sitesFile,
                                              "--sites", "puts its patches in the order of");
  } else if (!given.patchesFile.empty()) {
    throw InputError(recording + " records no patches file, but --patches " + given.patchesFile +
                     " was given: leave --patches out to use the recorded model");
  }
  for (CovariateTarget target : kCovariateTargets) {
    const auto k = static_cast<unsigned>(target);
    const std::vector<std::string>& names = recorded.covariates[k];
    const std::string option = covariates_option(target);
    if (!given.covariates[k].empty()) {
      // The order counts, as it fixes which coefficient belongs to which column:
      // "elevation,habitat" does not agree with "habitat,elevation". `same` also stops the loop at
      // once when the lengths differ, so no index runs past the shorter list.
      bool same = given.covariates[k].size() == names.size();
      for (std::size_t j = 0; same && j < names.size(); ++j)
        same = lowercase(given.covariates[k][j]) == lowercase(names[j]);
      if (!same)
        disagree(option, names.empty() ? std::string("none") : joined(names),
                 joined(given.covariates[k]));
    }
    // Takes the recorded spelling of the names, which may differ in case from the one given.
    agreed.covariates[k] = names;
    const std::string coefficients = coefficients_option(target);
    // Coefficients given again are compared when the recording has its own. Otherwise they are
    // refused, with one message for a recording whose draws hold them and another for one that has
    // no such covariates.
    if (given.coefficients[k] && recorded.coefficients[k]) {
      const std::vector<double>& was = *recorded.coefficients[k];
      const std::vector<double>& now = *given.coefficients[k];
      bool same = now.size() == was.size();
      // The same relative tolerance as for single numbers, applied value by value.
      for (std::size_t j = 0; same && j < was.size(); ++j)
        same = std::fabs(now[j] - was[j]) <= 1e-9 * std::fmax(std::fabs(now[j]), std::fabs(was[j]));
      std::string givenText;
      for (double v : now)
        givenText += (givenText.empty() ? "" : ",") + number_text(v, kTypedDigits);
      std::string recordedText;
      for (double v : was)
        recordedText += (recordedText.empty() ? "" : ",") + number_text(v, kTypedDigits);
      if (!same) disagree(coefficients, recordedText, givenText);
    } else if (given.coefficients[k] && !names.empty()) {
      throw InputError(recording + " holds each draw's " + covariate_target_word(target) +
                       " coefficients, which the fit estimated, but " + coefficients +
                       " was given: leave it out to use the draws'");
    } else if (given.coefficients[k]) {
      throw InputError(recording + " records no " + covariate_target_word(target) +
                       " covariates, but " + coefficients +
                       " was given: leave it out to use the recorded model");
    }
    agreed.coefficients[k] = recorded.coefficients[k];
    // Lets take_patches go on with zeros in place of the missing coefficients. It is only ever
    // switched on here, so one such parameter is enough, and a setting already made by the caller
    // stays.
    if (!names.empty() && !recorded.coefficients[k]) agreed.coefficientsMayBeUnset = true;
  }
  // take_patches compares these with what the patches file gives now: the levels must be the same
  // in the same order, and mean and sd agree to about one part in 1e9. With another mean or
  // another baseline the recorded coefficients would describe a different effect.
  agreed.recordedColumns = recorded.columns;
  agreed.recordedIn = recording;
  return agreed;
}

}  // namespace velquorn

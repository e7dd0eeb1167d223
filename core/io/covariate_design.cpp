/*
 * Turns named columns of the patches file into a matrix of numbers with one row per patch, and
 * describes those columns as text. covariate_design finds and checks each column, collects the
 * coefficient names, and only then fills the matrix, because its width is the number of those
 * names. column_record and read_column_record are a pair: what the first writes the second takes
 * apart, so a change to one needs the same change in the other.
 */
#include "covariate_design.hpp"

#include <cmath>
#include <cstdlib>

#include "errors.hpp"
#include "number_text.hpp"
#include "text_table.hpp"

namespace velquorn {

namespace {

// Centred and scaled by the sample sd (n - 1).
void standardise(const std::vector<double>& values, CovariateColumn& column) {
  // Sets only the mean and the sd; covariate_design scales the values later. For 1, 2 and 3 the
  // mean is 2, the squares add up to 2 and the sd is sqrt(2 / 2) = 1.
  double sum = 0.0;
  for (double v : values) sum += v;
  const double n = static_cast<double>(values.size());
  column.mean = sum / n;
  double squares = 0.0;
  for (double v : values) squares += (v - column.mean) * (v - column.mean);
  // A single value would divide by zero; the sd of 0 makes the caller refuse the column instead.
  column.sd = values.size() > 1 ? std::sqrt(squares / (n - 1.0)) : 0.0;
}

std::string names_text(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) text += (text.empty() ? "" : ", ") + name;
  return text;
}

}  // namespace

CovariateEffect covariate_design(const Patches& patches, const std::string& patchesFile,
                                 const std::vector<std::string>& names, const std::string& option) {
  CovariateEffect effect;
  std::vector<const Covariate*> sources;
  for (std::size_t k = 0; k < names.size(); ++k) {
    const Covariate* found = nullptr;
    for (const Covariate& c : patches.covariates)
      if (lowercase(c.name) == lowercase(names[k])) found = &c;
    if (found == nullptr) {
      std::vector<std::string> columns;
      for (const Covariate& c : patches.covariates) columns.push_back(c.name);
      throw_input_error(patchesFile, 0,
                        option + " names " + names[k] +
                            ", which is not among its covariate columns " +
                            (columns.empty() ? "(it has none beyond site, x, y and area)"
                                             : "(" + names_text(columns) + ")"));
    }
    // Pointers are compared, not the words given, so "Area,area" counts as one column named twice.
    for (const Covariate* earlier : sources)
      if (earlier == found) throw InputError(option + " names " + found->name + " twice");
    sources.push_back(found);
  }

  const std::size_t patchCount = patches.sites.size();
  for (const Covariate* c : sources) {
    if (c->name.find_first_of("= \t") != std::string::npos)
      throw_input_error(patchesFile, 0,
                        "the column name '" + c->name +
                            "' holds '=' or a blank, which the coefficients' names cannot hold: "
                            "rename it in the file");
    // Comes before standardise, so that no missing cell enters the mean or the sd.
    for (std::size_t i = 0; i < patchCount; ++i)
      if (c->missing[i])
        throw_input_error(patchesFile, patches.lines[i],
                          "site " + patches.sites[i] + " has no value of " + c->name +
                              " (the cell is empty or NA): a covariate needs one at every site");
    CovariateColumn column;
    column.name = c->name;
    if (c->kind == CovariateKind::kNumeric) {
      standardise(c->values, column);
      // Written as a negation so that an sd that is not a number is refused too; the design below
      // divides by it.
      if (!(column.sd > 0.0))
        throw_input_error(patchesFile, 0,
                          "column " + c->name + " is " + number_text(c->values.front()) +
                              " at every site: with no spread it cannot be standardised (" +
                              option + ")");
      effect.names.push_back(c->name);
    } else {
      column.numeric = false;
      column.levels = c->levels;
      if (column.levels.size() == 1)
        throw_input_error(patchesFile, 0,
                          "column " + c->name + " has the one level " + column.levels[0] +
                              " at every site: it cannot tell the patches apart (" + option + ")");
      for (const std::string& level : column.levels)
        if (level.find_first_of(", \t") != std::string::npos)
          throw_input_error(patchesFile, 0,
                            "column " + c->name + ": the level '" + level +
                                "' holds a comma or a blank, which the coefficients' names "
                                "cannot hold: rename it in the file");
      // The first level gets no coefficient: habitat with natural, pasture and scrub gives
      // habitat=pasture and habitat=scrub.
      for (std::size_t l = 1; l < column.levels.size(); ++l)
        effect.names.push_back(c->name + "=" + column.levels[l]);
    }
    // One entry per source, in the same order: the loop that fills the design pairs sources[k]
    // with columns[k].
    effect.columns.push_back(column);
  }

  const std::size_t width = effect.names.size();
  // Stored row by row, with the zeros that the text columns' indicators need already in place.
  effect.design.assign(patchCount * width, 0.0);
  for (std::size_t i = 0; i < patchCount; ++i) {
    // With elevation and a habitat of three levels the width is 3. Patch 2 starts at 6: its
    // elevation goes to 6, its level 2 to 7 + 2 - 1 = 8, and the next row starts at 9.
    std::size_t at = i * width;
    for (std::size_t k = 0; k < sources.size(); ++k) {
      const Covariate& c = *sources[k];
      const CovariateColumn& column = effect.columns[k];
      if (column.numeric) {
        effect.design[at++] = (c.values[i] - column.mean) / column.sd;
        continue;
      }
      // The baseline is the row of zeros.
      if (c.levelOfPatch[i] > 0) effect.design[at + c.levelOfPatch[i] - 1] = 1.0;
      at += column.levels.size() - 1;
    }
  }
  return effect;
}

std::string covariate_column_text(const CovariateColumn& column) {
  if (column.numeric)
    return column.name + " (numeric: mean " + number_text(column.mean) + ", sd " +
           number_text(column.sd) + ")";
  std::string others;
  for (std::size_t l = 1; l < column.levels.size(); ++l)
    others += (l == 1 ? "" : ", ") + column.levels[l];
  return column.name + " (levels " + column.levels[0] + ", the baseline; " + others + ")";
}

std::vector<std::string> covariate_lines(const SiteCovariates& covariates) {
  std::vector<std::string> lines;
  for (CovariateTarget target : kCovariateTargets) {
    const CovariateEffect& effect = covariates.of(target);
    if (!effect.present()) continue;
    std::string line = std::string(covariate_target_word(target)) + " covariates: ";
    for (std::size_t k = 0; k < effect.columns.size(); ++k)
      line += (k == 0 ? "" : ", ") + covariate_column_text(effect.columns[k]);
    lines.push_back(line);
  }
  return lines;
}

std::string column_record(const CovariateColumn& column) {
  if (column.numeric)
    return "numeric, mean " + number_text(column.mean, kExactDigits) + ", sd " +
           number_text(column.sd, kExactDigits);
  std::string levels;
  // Joined by bare commas, which works because covariate_design refuses a level that holds one;
  // read_column_record splits there.
  for (const std::string& level : column.levels) levels += (levels.empty() ? "" : ",") + level;
  return "levels " + levels;
}

// Leaves the name to the caller. A false return from the levels form has already replaced the
// column's levels, so the column must not be used then.
bool read_column_record(const std::string& text, CovariateColumn& column) {
  const std::string numeric = "numeric, mean ", levels = "levels ";
  if (text.compare(0, numeric.size(), numeric) == 0) {
    // In "numeric, mean 262.5, sd 131.4" the prefix takes 14 characters, ", sd " is found at 19,
    // and the sd's text starts 5 further on, at 24.
    const std::size_t sd = text.find(", sd ", numeric.size());
    if (sd == std::string::npos) return false;
    const std::string meanText = text.substr(numeric.size(), sd - numeric.size());
    const std::string sdText = text.substr(sd + 5);
    char* end = nullptr;
    const double mean = std::strtod(meanText.c_str(), &end);
    // strtod stops at the end of an empty text as well, so emptiness needs its own test; a
    // character left over means the text is no plain number.
    if (meanText.empty() || *end != '\0' || !std::isfinite(mean)) return false;
    const double spread = std::strtod(sdText.c_str(), &end);
    if (sdText.empty() || *end != '\0' || !(spread > 0.0) || !std::isfinite(spread)) return false;
    column.numeric = true;
    column.mean = mean;
    column.sd = spread;
    column.levels.clear();
    return true;
  }
  if (text.compare(0, levels.size(), levels) != 0) return false;
  column.numeric = false;
  column.levels.clear();
  std::size_t start = levels.size();
  while (true) {
    const std::size_t comma = text.find(',', start);
    // Without a further comma the length is larger than what remains, and substr takes the rest.
    column.levels.push_back(text.substr(start, comma - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  // A single level is refused here as covariate_design refuses it.
  return column.levels.size() >= 2;
}

}  // namespace velquorn

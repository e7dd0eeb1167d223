// The design of a parameter's covariates from the columns of the patches file: each numeric column
// centred and scaled to unit sample sd, each text column an indicator per level but the first the
// file names; the lines that say them on standard error, and the record of each column.
#pragma once

#include <string>
#include <vector>

#include "patches_file.hpp"
#include "site_covariates.hpp"

namespace velquorn {

// The design of the columns `names` (as --extinction-covariates gives them, `option` naming it)
// of `patches`, read from `patchesFile` and put in the patch order: the columns in the order
// named, their names matched as the header's are (case aside), coefficients not yet set. Refuses
// (InputError naming the file and the column) a name the file does not hold among its covariate
// columns, a name given twice, a text column of one level, a numeric column with no spread, a
// missing value (empty or NA) at some site, and a column name holding '=' or a blank or a level
// holding a comma or a blank, which the coefficients' names (and the lists that hold them)
// cannot.
CovariateEffect covariate_design(const Patches& patches, const std::string& patchesFile,
                                 const std::vector<std::string>& names, const std::string& option);

// "elevation (numeric: mean 262.5, sd 131.4)" or "habitat (levels natural, the baseline; pasture,
// scrub)", for the lines on standard error.
std::string covariate_column_text(const CovariateColumn& column);

// The lines a program prints on standard error of the covariates of `covariates`: one a parameter
// that has any, "extinction covariates: elevation (numeric: ...), habitat (levels ...)".
std::vector<std::string> covariate_lines(const SiteCovariates& covariates);

// A column as a recorded file writes it ("numeric, mean 262.5, sd 131.4" with every digit, or
// "levels natural,pasture,scrub"), and back: false for text of neither form.
std::string column_record(const CovariateColumn& column);
bool read_column_record(const std::string& text, CovariateColumn& column);

}  // namespace velquorn

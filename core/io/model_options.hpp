// The options of the model's terms beyond e, c, f, m and p (areas, their exponents, the form of
// colonisation, colonisation from outside, the order of events, rescue, detection by year), shared
// by every program that fits or carries the model; their help; and the "key = value" lines that
// record them in a sidecar or a draws file, read back and agreed with a later run's options.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "keyed_lines.hpp"
#include "model_terms.hpp"
#include "options.hpp"
#include "provenance.hpp"

namespace velquorn {

// The long options' codes, above every program's own and beside those of the landscape.
constexpr int kAreasOption = 410;
constexpr int kColonisationFormOption = 411;
constexpr int kEventOrderOption = 412;
constexpr int kRescueOption = 413;
constexpr int kDetectionByYearOption = 414;
// --areas, --colonisation, --order, --rescue and --detection-by-year; -x, -b and -g are short
// options ("x:b:g:" in the program's letters).
std::vector<LongOption> model_terms_long_options();

// The terms as given, each unset where its option was not given.
struct ModelTermsOptions {
  std::string areasFile;                       // --areas
  std::optional<double> extinctionExponent;    // -x, 0 or more
  std::optional<double> emigrationExponent;    // -b, 0 or more
  std::optional<double> outside;               // -g, 0 to 1
  std::optional<ColonisationForm> form;        // --colonisation
  std::optional<EventOrder> order;             // --order
  std::optional<bool> rescue;                  // --rescue 0|1
  std::optional<std::string> detectionByYear;  // --detection-by-year LIST|FILE, as given
};

// Takes -x, -b, -g or one of the long options above, its value checked; false for any other.
bool take_model_terms_option(ModelTermsOptions& o, int option, const char* value);
// Once every option is read: refuses --rescue 1 outside the simultaneous order, and -x or -b
// without --areas.
void check_model_terms_options(const ModelTermsOptions& o);

// The lines of --help that state each term's formula and option.
std::string model_terms_help();

// The terms for data of `patchCount` patches and `yearCount` years (`dataFile` names the file the
// counts come from): the areas read (each above 0) and made relative to their geometric mean, the
// detection probabilities by year (Y numbers from 0 to 1, as a comma-separated list or a file of
// one a line). InputError naming the file and what is wrong otherwise.
ModelTerms resolve_model_terms(const ModelTermsOptions& o, unsigned patchCount, unsigned yearCount,
                               const std::string& dataFile);

// One line for standard error that says the terms that are not at their defaults ("" when every
// one is): the areas' geometric mean among them.
std::string model_terms_text(const ModelTerms& terms);

// The terms a sidecar or draws file records, besides the parameters of its grid or its columns.
struct RecordedModelTerms {
  ModelTerms terms;
  std::optional<RecordedFile> areas;  // its name as recorded, and its bytes
};

// The "key = value" pairs that record the terms in a file written to `recording` (names relative
// to its folder), only those not at their defaults, so that a run of the specified model writes
// what it always has.
std::vector<std::pair<std::string, std::string>> model_terms_keys(const ModelTerms& terms,
                                                                  const ModelTermsOptions& o,
                                                                  const std::string& recording);
// The keys model_terms_keys can write, for a reader's list of known keys.
const std::set<std::string>& model_terms_key_names();
// The terms recorded in `lines` (of the file `recording`), their defaults where a key is absent.
// InputError naming the file and line for a value that cannot be read.
RecordedModelTerms read_model_terms_keys(const KeyedLines& lines, const std::string& recording);

// The options that give a later program the recorded terms of `recording` (detection by year
// aside), e.g. "--areas fit/areas.txt -x 0.5 -b 0 --colonisation sigmoid": "" for the default
// model.
std::string model_terms_options_text(const RecordedModelTerms& recorded,
                                     const std::string& recording);

// A run that carries the model of `recording` forward: the recorded terms, where the options
// give none; a given one must agree with the recorded one, else InputError naming both ("fit.csv
// records -x 0.5, but -x 0.7 was given: leave -x out to use the recorded model"). A given --areas
// must name the recorded file or hold its bytes.
ModelTermsOptions agreed_model_terms(const std::string& recording,
                                     const RecordedModelTerms& recorded,
                                     const ModelTermsOptions& given);

}  // namespace velquorn

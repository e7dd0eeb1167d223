// The options of the model's terms beyond e, c, f, m and p (areas, their exponents, the form of
// colonisation, colonisation from outside, the order of events, rescue, detection by year, the
// patches file and its covariates on extinction, colonisation, detection and the first-year prior),
// shared by every program that fits or carries the model; their help; and the "key = value" lines
// that record them in a sidecar or a draws file, read back and agreed with a later run's options.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "dispersal.hpp"
#include "keyed_lines.hpp"
#include "model_terms.hpp"
#include "options.hpp"
#include "output_file.hpp"
#include "patch_layout.hpp"
#include "patches_file.hpp"
#include "provenance.hpp"
#include "run_frame.hpp"

namespace velquorn {

// The long options' codes, above every program's own and beside those of the landscape.
constexpr int kAreasOption = 410;
constexpr int kColonisationFormOption = 411;
constexpr int kEventOrderOption = 412;
constexpr int kRescueOption = 413;
constexpr int kDetectionByYearOption = 414;
constexpr int kPatchesOption = 415;
constexpr int kSitesOption = 416;
// --extinction-covariates .. --first-year-covariates, in the order of kCovariateTargets, and
// their coefficients' options after them.
constexpr int kCovariatesOption = 417;
constexpr int kCoefficientsOption = 417 + static_cast<int>(kCovariateTargetCount);
// --areas, --colonisation, --order, --rescue, --detection-by-year, --patches, --sites and the
// covariates' and coefficients' options; -x, -b and -g are short options ("x:b:g:" in the
// program's letters).
std::vector<LongOption> model_terms_long_options();
// "--extinction-covariates", "--extinction-coefficients" and the others'.
std::string covariates_option(CovariateTarget target);
std::string coefficients_option(CovariateTarget target);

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
  std::string patchesFile;                     // --patches
  // --sites, or once check_model_terms_options has looked, the sites.txt beside the data file.
  std::string sitesFile;
  // Each parameter's --X-covariates (the patches file's columns) and --X-coefficients.
  std::vector<std::string> covariates[kCovariateTargetCount];
  std::optional<std::vector<double>> coefficients[kCovariateTargetCount];
  // The fit, and a run over a fit's draws: a parameter's coefficients not given are free, or each
  // draw's (0 until set), rather than refused.
  bool coefficientsMayBeUnset = false;
  // The patches file's own row order in place of a sites file's (the simulator, which follows no
  // data), unless --sites is given.
  bool patchesInRowOrder = false;
  // What the patches file gives, once check_model_terms_options has looked: the areas, the
  // patches' points, and each parameter's design columns ("habitat=pasture").
  bool patchesAreas = false, patchesPoints = false;
  std::vector<std::string> designColumns[kCovariateTargetCount];
  // The columns a recording file describes, which the patches file must still give (and the
  // recording file's name): agreed_model_terms's, checked by resolve_model_terms.
  std::vector<CovariateColumn> recordedColumns;
  std::string recordedIn;

  bool any_covariates() const;
};

// Takes -x, -b, -g or one of the long options above, its value checked; false for any other.
bool take_model_terms_option(ModelTermsOptions& o, int option, const char* value);
// Once every option is read: refuses --rescue 1 outside the simultaneous order, -x or -b without
// areas, covariates without --patches, coefficients without their covariates and --sites without
// --patches. With --patches it takes for the sites file, without --sites, the sites.txt beside
// `dataFile` where there is one, and looks into the patches file for what it gives: the areas
// (refusing --areas beside them), the patches' points (refusing --coordinates and -d of `layout`
// beside them, and naming the file in `layout`'s patchesFile for the run's record), each
// parameter's design columns. A file that cannot be used is refused by the set-up, which reads
// it again (resolve_model_terms, model_landscape), once for every process.
void check_model_terms_options(ModelTermsOptions& o, PatchLayout* layout = nullptr,
                               const std::string& dataFile = "");
// The patches file's rows in the patch order of its sites file (or in their own), for data of
// `patchCount` patches read from `dataFile`; InputError naming the files otherwise.
Patches ordered_patches(const ModelTermsOptions& o, unsigned patchCount,
                        const std::string& dataFile);
// The landscape of a run: at the patches file's x and y where it has them (refusing
// --coordinates and -d beside them), else make_landscape's.
Landscape model_landscape(const PatchLayout& layout, double spacing, const ModelTermsOptions& o,
                          unsigned patchCount, const std::string& dataFile);
// The patches file and the sites file as inputs of a run, which no output may overwrite.
void declare_patches_inputs(RunOutputs& files, const ModelTermsOptions& o);

// The lines of --help that state each term's formula and option.
std::string model_terms_help();

// The terms for data of `patchCount` patches and `yearCount` years (`dataFile` names the file the
// counts come from): the areas read (each above 0, from --areas or the patches file's area column)
// and made relative to their geometric mean, the detection probabilities by year (Y numbers from 0
// to 1, as a comma-separated list or a file of one a line), each parameter's covariates from the
// patches file with their coefficients (as many as the design's columns; 0 where they may be
// unset). InputError naming the file and what is wrong otherwise.
ModelTerms resolve_model_terms(const ModelTermsOptions& o, unsigned patchCount, unsigned yearCount,
                               const std::string& dataFile);

// One line for standard error that says the terms that are not at their defaults ("" when every
// one is): the areas' geometric mean among them.
std::string model_terms_text(const ModelTerms& terms);
// That line on the root's standard error, where there is one, and a line for each parameter's
// covariates: each column's mean and sd, or its levels and baseline.
void print_model_terms(const RunContext& ctx, const ModelTerms& terms);

// The terms a sidecar or draws file records, besides the parameters of its grid or its columns.
struct RecordedModelTerms {
  ModelTerms terms;
  std::optional<RecordedFile> areas;  // its name as recorded, and its bytes
  std::optional<RecordedFile> patches, sites;
  // Whether the run had areas: those of the areas file, or of the patches file's column area.
  bool hasAreas = false;
  // Each parameter's covariates, and its coefficients where they were fixed (a fit's free ones
  // are its draws' columns).
  std::vector<std::string> covariates[kCovariateTargetCount];
  std::optional<std::vector<double>> coefficients[kCovariateTargetCount];
  std::vector<CovariateColumn> columns;  // each covariate column as it was standardised
};

// The "key = value" pairs that record the terms in a file written to `recording` (names relative
// to its folder), only those not at their defaults, so that a run of the specified model writes
// what it always has.
std::vector<std::pair<std::string, std::string>> model_terms_keys(const ModelTerms& terms,
                                                                  const ModelTermsOptions& o,
                                                                  const std::string& recording);
// The keys model_terms_keys can write, for a reader's list of known keys: those of every run, and
// "covariate NAME" for each column that the covariates' keys of `lines` name.
const std::set<std::string>& model_terms_key_names();
std::set<std::string> model_terms_key_names(const KeyedLines& lines);
// The terms recorded in `lines` (of the file `recording`), their defaults where a key is absent.
// InputError naming the file and line for a value that cannot be read.
RecordedModelTerms read_model_terms_keys(const KeyedLines& lines, const std::string& recording);

// The options that give the forecast the recorded terms of `recording` (detection by year and
// the covariates of detection and of the first year aside), e.g. "--areas fit/areas.txt -x 0.5
// -b 0 --colonisation sigmoid": "" for the default model.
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

// The draws file of the fit's MCMC: "# key = value" lines that record its run (the landscape,
// the free parameters, the data, the model's further terms), then one line a draw of e, c, f, m
// and p (and of the further terms' parameters where the model has them) with its log-likelihood,
// read back for the programs that carry a posterior forward.
#pragma once

#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "model_options.hpp"
#include "patch_layout.hpp"
#include "provenance.hpp"

namespace velquorn {

struct PosteriorDraw {
  unsigned chain = 0, draw = 0;
  // In the sigmoid form c holds y, as the recursions and the grid's columns take it; f is NaN
  // with one f per year.
  double e, c, f, m, p, logLikelihood;
  // The further terms' parameters: the draw's own where the file has their column, else the
  // recorded model's fixed value (the neutral 0, one f for every year, in a file without them);
  // y is NaN outside the sigmoid form.
  double x = 0.0, b = 0.0, y = std::numeric_limits<double>::quiet_NaN(), g = 0.0;
  std::vector<double> fByYear = {};
  // The covariates' coefficients (beta_e, beta_c, beta_f, beta_p one after another): the draw's
  // own where the file has their columns, else the recorded fixed values; empty without them.
  std::vector<double> coefficients = {};
};

// The format of the draws files this version writes, and the newest it reads.
constexpr int kDrawsFormat = 2;

struct PosteriorDraws {
  std::string path;  // where it was read from
  // 1: an earlier fit's file, whose first line is "# landscape: ..." and which records nothing
  // of its data; kDrawsFormat: the "# key = value" header.
  int format = 1;
  // "-d D", "--coordinates NAME" or "--patches NAME" (at its x and y), NAME as recorded.
  std::string landscape;
  std::optional<FileContent> coordinatesContent;
  std::optional<DataRecord> data;  // of the format 2 and later
  // "# first-year prior = every patch": the fit gave every patch the first-year prior p, fixed
  // or free. Without it (an earlier fit's file) a fixed p weighed only the patches not surveyed
  // in the first year.
  bool everyPatchPrior = false;
  // "# m prior = log-uniform": a free m was sampled uniform in its logarithm.
  bool logUniformM = false;
  // "# method = latent": the fit sampled the hidden states too; a draw's loglik may then be
  // empty (NaN), where the exact computation was not made.
  bool latent = false;
  // The names after "# free: " (e c f, say), when the file has that line: an older fit's file
  // does not, and then only the draws tell a fixed parameter (one value) from a free one.
  bool freeListed = false;
  std::vector<std::string> freeParameters;
  // The parameter columns between draw and loglik, in file order: e c f m p in a file without
  // further terms; with them those of the model among e c f m p x b y g f_0 .. f_{Y-1} and the
  // coefficients beta_e:COLUMN (beta_e:COLUMN=LEVEL for a level), beta_c, beta_f, beta_p (a fixed
  // term may have its recorded value alone, and the sigmoid's y may stand in c's column).
  std::vector<std::string> columns = {"e", "c", "f", "m", "p"};
  bool has_column(const std::string& name) const;
  std::vector<PosteriorDraw> draws;  // in file order
  // The model's further terms as the header records them (model_terms_keys), their defaults
  // where it has none; a free parameter of theirs is not among them, but in each draw.
  RecordedModelTerms model;
};

// Refuses (InputError naming file and line) a file that starts with neither "# format = N" nor the
// earlier "# landscape: ", a format newer than kDrawsFormat, a header line that is not "# key =
// value", a key it does not know or given twice, a required key missing, a free line naming
// anything but e c f m p (and x b y g f_0 .. f_{Y-1} from format 2), a detection by year of another
// number of years, columns out of that order or not of the recorded model (e, m, p always; c, or in
// the sigmoid form y or c holding y; f, each year's, or neither where the years' f are recorded; x
// and b only with areas; one for every free parameter), a line without a value for each column,
// text that is not a finite number, chain/draw not whole numbers from 1, e f p g and each year's f
// outside [0, 1], c m x b below 0 (the fit's own ranges: c may exceed 1, m = 0 makes the patches
// isolated), y not above 0, no draw at all, and a file that is not whole: chains out of order or of
// unequal length, a draw missing or given twice, a last line without its newline. A byte-order
// mark, "\r\n" endings and blank lines at the end are accepted.
PosteriorDraws read_posterior_draws(const std::string& file);

// The lines before the column header of a draws file written to `drawsFile` (the names it records
// relative to its folder): the format, the program and version, the landscape, the data, the
// free parameters, the prior of a free m, the first-year prior and the model's further terms
// (`modelKeys`), each "# key = value".
std::string draws_file_header(
    const std::string& drawsFile, const PatchLayout& layout, double spacing, const DataRecord& data,
    const std::vector<std::string>& freeParameters, bool logUniformM = false,
    const std::vector<std::pair<std::string, std::string>>& modelKeys = {});

// The landscape text of a run: "-d %.17g", "--coordinates FILE" or "--patches FILE".
std::string landscape_text(const PatchLayout& layout, double spacing);

// A run that carries the draws of `file` forward places its patches as the fit did: with neither
// -d nor --coordinates given, `layout` and `spacing` take the draws' landscape (its coordinates
// file found from the draws file's folder and matched to its recorded bytes); one that
// contradicts it throws InputError naming the file and both ("draws.csv was fitted with -d 100,
// but -d 50 was given: leave -d out to use the fit's own"). A --coordinates that names the
// recorded file or a copy of it is the fit's own. In an earlier fit's file the name is read from
// the current folder and only another name of the same file agrees with it. A fit whose patches
// lay at the x and y of its patches file leaves the layout as it is (the model's record gives that
// file), and refuses -d and --coordinates.
void take_draws_landscape(const std::string& file, const PosteriorDraws& draws, PatchLayout& layout,
                          double& spacing);

// A run's terms (resolve_model_terms of the options agreed with the draws file's record) with draw
// `d`'s own x, b and g and, where it has them, its years' f and coefficients: a free further term
// varies from one draw to the next, and the recorded terms hold only the fixed ones. (In the
// sigmoid form the draw's c is its y.)
ModelTerms with_draw_terms(ModelTerms terms, const PosteriorDraw& d);

// Whether every draw has the same `value` (&PosteriorDraw::m, say): the fit held it fixed.
bool draws_share(const std::vector<PosteriorDraw>& draws, double PosteriorDraw::*value);

// A draw with m = 0 makes the patches isolated, but at a distance of 0 the weight exp(-distance /
// m) is 0 / 0: throws InputError naming `file` and the first such draw when `zeroDistance` (given
// by `distanceOption`, "-d" or "-s") is true and there is one.
void refuse_isolated_draw_at_zero_distance(const std::string& file,
                                           const std::vector<PosteriorDraw>& draws,
                                           bool zeroDistance, const char* distanceOption);

}  // namespace velquorn

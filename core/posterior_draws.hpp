// The draws file of the fit's MCMC: its landscape line, then one line a draw of e, c, f, m and p
// with its log-likelihood, read back for the programs that carry a posterior forward.
#pragma once

#include <string>
#include <vector>

#include "dispersal.hpp"

namespace velquorn {

struct PosteriorDraw {
  unsigned chain = 0, draw = 0;
  double e, c, f, m, p, logLikelihood;
};

struct PosteriorDraws {
  std::string landscape;  // the text after "# landscape: "
  // The names after "# free: " (e c f, say), when the file has that line: an older fit's file
  // does not, and then only the draws tell a fixed parameter (one value) from a free one.
  bool freeListed = false;
  std::vector<std::string> freeParameters;
  std::vector<PosteriorDraw> draws;  // in file order
};

// Refuses (InputError naming file and line) a file without the landscape line, a free line
// naming anything but e c f m p, another header, a line without 8 values, text that is not a finite
// number, chain/draw not whole numbers from 1, e f p outside [0, 1], c or m below 0 (the fit's own
// ranges: c may exceed 1, m = 0 makes the patches isolated), no draw at all. A byte-order mark,
// "\r\n" endings and blank lines at the end are accepted.
PosteriorDraws read_posterior_draws(const std::string& file);

// The free line's text: the names of the free parameters, separated by blanks.
const char* const kFreeParametersPrefix = "# free: ";

// The landscape text of a run: "-d %.17g" or "--coordinates FILE".
std::string landscape_text(const PatchLayout& layout, double spacing);

// A run that carries the draws of `file` forward places its patches as the fit did: with neither
// -d nor --coordinates given, `layout` and `spacing` take the draws' landscape; one that
// contradicts it throws InputError naming the file and both ("draws.csv was fitted with -d 100,
// but -d 50 was given: leave -d out to use the fit's own"). The same coordinates file is the same
// file under another name too.
void take_draws_landscape(const std::string& file, const PosteriorDraws& draws, PatchLayout& layout,
                          double& spacing);

// Whether every draw has the same `value` (&PosteriorDraw::m, say): the fit held it fixed.
bool draws_share(const std::vector<PosteriorDraw>& draws, double PosteriorDraw::*value);

// A draw with m = 0 makes the patches isolated, but at a distance of 0 the weight exp(-distance /
// m) is 0 / 0: throws InputError naming `file` and the first such draw when `zeroDistance` (given
// by `distanceOption`, "-d" or "-s") is true and there is one.
void refuse_isolated_draw_at_zero_distance(const std::string& file,
                                           const std::vector<PosteriorDraw>& draws,
                                           bool zeroDistance, const char* distanceOption);

}  // namespace velquorn

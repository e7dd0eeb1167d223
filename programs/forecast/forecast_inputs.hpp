// What the extinction forecast reads: the last survey of a value-form observation file, the
// posterior table of weights over the (e, c) grid, and the listing of the patches whose state is
// unknown.
#pragma once

#include <string>
#include <vector>

#include "matrix.hpp"
#include "number_reader.hpp"
#include "posterior_draws.hpp"
#include "run_frame.hpp"

namespace velquorn {

// N is 1 plus the tabs and blanks of the first line, Y the number of lines; the Y x N values are
// read in order and the last N kept. Refuses a file without a newline, a last line that holds
// values but no newline (the survey the forecast starts from would be lost), text that is not a
// number and a file with fewer than Y x N numbers. The warnings are those of layout_warnings (a
// line of another count of values than line 1, numbers beyond Y x N), for the caller to give.
struct LastSurvey {
  unsigned patchCount = 0;  // N
  unsigned yearCount = 0;   // Y
  std::vector<double> values;
  std::vector<FileWarning> warnings;
};
LastSurvey read_last_survey(const std::string& path);

// The --last-states file of VELQUORN_fit --method latent: the header chain,draw,patch_0,...,
// patch_{N-1} (N = `patchCount`), then one line a draw, its chain and draw numbers and each
// patch's 0 or 1. Returns the states of each of `draws` in their order; refuses (InputError
// naming the file and line) another header, a line of another count of values, a value that is
// not 0 or 1, a draw given twice and a draw of `draws` it does not hold (naming `drawsFile`).
std::vector<std::vector<int>> read_posterior_states(const std::string& path,
                                                    const std::vector<PosteriorDraw>& draws,
                                                    const std::string& drawsFile,
                                                    unsigned patchCount);

// R rows (the lines, each ended by a newline) of C values (those on the first line, so a
// separator after the last one adds none). Refuses a ragged table, text that is not a number,
// values that are not finite (the -inf of a log-likelihood table) and negative weights, naming the
// line, and a table whose weights are all 0.
DoubleMatrix read_posterior_table(const std::string& path);

// The patches whose last-survey value is exactly -1.
unsigned count_unknown_patches(const std::vector<double>& lastSurvey);

// "npstates = %d\n" with 2^U (every process), then, on the root, "Last occupancy survey:" and one
// line per occupancy of the unknown patches with its prior weight (p per occupied unknown patch,
// 1 - p per empty one). Only printed: the forecast does not use it. U must be at most 30.
void print_unknown_patch_listing(const RunContext& ctx, const std::vector<double>& lastSurvey,
                                 float prior);

}  // namespace velquorn

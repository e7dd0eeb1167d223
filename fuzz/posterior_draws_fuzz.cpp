// The fit's draws file: its record of the run, the header and one draw a line
// (read_posterior_draws).
#include <cmath>
#include <cstdint>

#include "fuzz_input.hpp"
#include "posterior_draws.hpp"

using namespace velquorn;
using namespace velquorn::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static MemoryFile file("draws");
  check_file(file, input_text(data, size), [&](const std::string& path) {
    const PosteriorDraws read = read_posterior_draws(path);
    require(!read.draws.empty(), "at least one draw");
    std::string out = read.landscape + ":";
    const bool f = read.has_column("f");
    const bool sigmoid = read.model.terms.form == ColonisationForm::kSigmoid;
    for (const PosteriorDraw& d : read.draws) {
      require(d.chain >= 1 && d.draw >= 1, "chain and draw from 1");
      for (const double v : {d.e, d.p, d.g}) require(v >= 0.0 && v <= 1.0, "e, p, g in [0, 1]");
      require(f ? d.f >= 0.0 && d.f <= 1.0 && d.fByYear.empty() : std::isnan(d.f),
              "f in [0, 1], or none with one f per year");
      for (const double v : d.fByYear) require(v >= 0.0 && v <= 1.0, "each year's f in [0, 1]");
      require(std::isfinite(d.c) && d.c >= 0.0, "c finite, 0 or more");
      require(sigmoid ? d.y == d.c : std::isnan(d.y), "y in c's place, or none");
      require(std::isfinite(d.m) && d.m >= 0.0, "m finite, 0 or more");
      // A column's x and b are finite; the recorded terms' may be as large as a number gets.
      for (const double v : {d.x, d.b}) require(v >= 0.0, "x and b 0 or more");
      require(std::isfinite(d.logLikelihood), "a finite log-likelihood");
      out += " " + std::to_string(d.chain) + "," + std::to_string(d.draw);
      for (const double v : {d.e, d.c, d.f, d.m, d.p, d.x, d.b, d.y, d.g, d.logLikelihood})
        out += "," + exact(v);
      for (const double v : d.fByYear) out += "," + exact(v);
      // Every coefficient the record names, each finite.
      require(d.coefficients.size() == read.draws.front().coefficients.size(),
              "as many coefficients in every draw");
      for (const double v : d.coefficients) {
        require(std::isfinite(v), "finite coefficients");
        out += "," + exact(v);
      }
    }
    return out;
  });
  return 0;
}

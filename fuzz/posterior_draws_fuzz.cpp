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
    for (const PosteriorDraw& d : read.draws) {
      require(d.chain >= 1 && d.draw >= 1, "chain and draw from 1");
      for (const double v : {d.e, d.f, d.p}) require(v >= 0.0 && v <= 1.0, "e, f, p in [0, 1]");
      require(std::isfinite(d.c) && d.c >= 0.0 && std::isfinite(d.m) && d.m >= 0.0,
              "c and m finite, 0 or more");
      require(std::isfinite(d.logLikelihood), "a finite log-likelihood");
      out += " " + std::to_string(d.chain) + "," + std::to_string(d.draw);
      for (const double v : {d.e, d.c, d.f, d.m, d.p, d.logLikelihood}) out += "," + exact(v);
    }
    return out;
  });
  return 0;
}

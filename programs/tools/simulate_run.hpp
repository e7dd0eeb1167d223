// A whole run of VELQUORN_simulate: the seed (from the clock when none is given), the files
// checked and created, the coordinates, the model's terms (the areas read or drawn) and the
// dispersal matrix on every process, then on the root the simulated surveys written and put in
// place together.
#pragma once

#include "run_frame.hpp"
#include "simulate_options.hpp"

namespace velquorn {

// Returns the exit status.
int run_simulate(RunContext& ctx, SimulateOptions o);

}  // namespace velquorn

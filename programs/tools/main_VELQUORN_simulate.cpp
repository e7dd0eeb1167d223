// VELQUORN_simulate: field data simulated from the occupancy model the estimators assume, for
// checking before going to the field whether a survey design identifies e and c.
#include "run_frame.hpp"
#include "simulate_options.hpp"
#include "simulate_run.hpp"

using namespace velquorn;

int main(int argc, char** argv) {
  return run_program(argc, argv, [&](RunContext& ctx) {
    return run_simulate(ctx, parse_simulate_options(argc, argv));
  });
}

// A program for the run frame's tests under mpirun: one set-up step in which the process given
// fails before the memory check (or none does), then the check of the bytes given per process.
//   setup_probe FAILING_RANK BYTES   (FAILING_RANK -1: none fails)
#include <cstdio>
#include <cstdlib>
#include <string>

#include "errors.hpp"
#include "memory.hpp"
#include "run_frame.hpp"

using namespace velquorn;

int main(int argc, char** argv) {
  return run_program(argc, argv, [&](RunContext& ctx) {
    if (argc != 3) return 2;
    const int failing = std::atoi(argv[1]);
    const double bytes = std::strtod(argv[2], nullptr);
    run_setup(ctx, [&] {
      if (ctx.rank == failing) throw InputError("process " + std::to_string(failing) + " fails");
      require_memory(bytes, "probe");
    });
    std::printf("set up %d\n", ctx.rank);
    return 0;
  });
}

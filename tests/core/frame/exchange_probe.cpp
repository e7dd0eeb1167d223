// A program for the run frame's tests under mpirun: the exchanges between the processes, one
// gather a run as in the programs.
//   exchange_probe blocks   process k gathers a block of k numbers 10 k, 10 k + 1, ...
//   exchange_probe sum      {1, k, 0.5} added up on the root
//   exchange_probe all      process k's block of k numbers 10 k, ... joined on every process
// and then every process takes the root's number 4242 (each other starts from its rank).
#include <cstdio>
#include <string>
#include <vector>

#include "run_frame.hpp"

using namespace velquorn;

int main(int argc, char** argv) {
  return run_program(argc, argv, [&](RunContext& ctx) {
    if (argc != 2) return 2;
    const std::string mode = argv[1];
    if (mode == "blocks") {
      std::vector<double> block;
      for (int i = 0; i < ctx.rank; ++i) block.push_back(10.0 * ctx.rank + i);
      const auto blocks = gather_blocks(ctx, block, GatherMarks::kProcDone);
      for (std::size_t k = 0; k < blocks.size(); ++k) {
        std::printf("block %zu:", k);
        for (double value : blocks[k]) std::printf(" %g", value);
        std::printf("\n");
      }
    } else if (mode == "all") {
      std::vector<double> block;
      for (int i = 0; i < ctx.rank; ++i) block.push_back(10.0 * ctx.rank + i);
      std::printf("all:");
      for (double value : gather_to_all(ctx, block)) std::printf(" %g", value);
      std::printf("\n");
    } else {
      std::vector<double> sum = {1.0, static_cast<double>(ctx.rank), 0.5};
      sum_to_root(ctx, sum, GatherMarks::kDoneOnce);
      std::printf("sum %g %g %g\n", sum[0], sum[1], sum[2]);
    }

    unsigned number = ctx.is_root() ? 4242u : static_cast<unsigned>(ctx.rank);
    broadcast_from_root(ctx, number);
    std::printf("number %u\n", number);
    return 0;
  });
}

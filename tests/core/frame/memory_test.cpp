/*
 * Checks how byte counts are worded and how a memory need is set against what a machine has. The
 * refusal text is tested on hand-made needs, so those figures don't depend on the machine; the
 * last test asks the real one and compares only the fixed wording.
 */
#include "memory.hpp"

#include <gtest/gtest.h>

#include <string>

#include "errors.hpp"

namespace velquorn {
namespace {

// The unit changes exactly at its threshold: one byte short of a MiB is still written in bytes,
// and past GiB there is no larger unit.
TEST(FormatBytes, GibibytesMebibytesOrWholeBytes) {
  const struct {
    double bytes;
    const char* text;
  } cases[] = {
      {0.0, "0 bytes"},
      {12.0, "12 bytes"},
      {1024.0 * 1024.0 - 1.0, "1048575 bytes"},
      {1024.0 * 1024.0, "1.0 MiB"},
      {320.0 * 1024.0 * 1024.0, "320.0 MiB"},
      {1.5 * 1024.0 * 1024.0 * 1024.0, "1.5 GiB"},
      {8000.0 * 1024.0 * 1024.0 * 1024.0, "8000.0 GiB"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_bytes(c.bytes), c.text) << c.bytes;
}

TEST(MemoryCheck, TheProcessesOfAMachineCountTogether) {
  const double MiB = 1024.0 * 1024.0;
  MachineNeed four;
  four.bytes = 800 * MiB;
  four.largestShare = 200 * MiB;
  four.processes = 4;
  four.available = 600 * MiB;
  // Each share of 200 MiB would fit in 600 MiB; it is the sum of 800 that does not.
  EXPECT_EQ(memory_shortfall("input.txt: 20 patches", four),
            "input.txt: 20 patches: 800.0 MiB needed by 4 processes on this machine (200.0 MiB "
            "each), but it has 600.0 MiB available");
  four.available = 800 * MiB;
  EXPECT_EQ(memory_shortfall("x", four), "");  // exactly what it has
  four.available = 0.0;
  EXPECT_EQ(memory_shortfall("x", four), "");  // unknown: not refused

  // Outside a set-up step a process counts alone.
  const MachineNeed alone = combine_machine_need(3 * MiB, 2 * MiB);
  EXPECT_EQ(alone.processes, 1);
  EXPECT_EQ(memory_shortfall("x", alone),
            "x: 3.0 MiB needed by the one process on this machine, but it has 2.0 MiB available");
  // Total, largest share, processes, available: two equal shares of 5 MiB would be 2.5 each, so a
  // largest share of 3 makes the message say "up to".
  const MachineNeed uneven{5 * MiB, 3 * MiB, 2, 4 * MiB};
  EXPECT_EQ(memory_shortfall("x", uneven),
            "x: 5.0 MiB needed by 2 processes on this machine (up to 3.0 MiB each), but it has "
            "4.0 MiB available");
}

TEST(MemoryCheck, ThisMachineKnowsWhatItHasAndRefusesFarMore) {
  const double available = available_memory_bytes();
  EXPECT_GT(available, 0.0);
  EXPECT_NO_THROW(require_memory(1024.0, "small"));
  try {
    // 1e18 bytes is over 900 million GiB, so the refusal holds on ordinary machines and its unit
    // is GiB.
    require_memory(1e18, "input.txt: 99 patches");
    FAIL() << "1e18 bytes were accepted";
  } catch (const InputError& error) {
    const std::string what = error.what();
    // Position 0 means that the caller's label opens the message.
    EXPECT_EQ(what.find("input.txt: 99 patches: "), 0u) << what;
    EXPECT_NE(what.find(" GiB needed by the one process on this machine, but it has "),
              std::string::npos)
        << what;
  }
}

}  // namespace
}  // namespace velquorn

#include "large_allocator.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <new>

namespace velquorn {
namespace {

// The walk reaches a large vector all over, so its huge pages only help when the block starts
// on one: a block of 2 MiB or more is aligned to it, smaller ones need not be, and every block
// holds what was put in it.
TEST(LargeAllocator, LargeBlocksStartOnAHugePageAndKeepTheirValues) {
  constexpr std::size_t kHugePage = std::size_t{2} << 20;
  for (const std::size_t count : {std::size_t{0}, std::size_t{3}, kHugePage / sizeof(double) - 1,
                                  kHugePage / sizeof(double), 3 * kHugePage / sizeof(double) + 5}) {
    StateVector v(count, 0.25);
    if (count * sizeof(double) >= kHugePage) {
      EXPECT_EQ(reinterpret_cast<std::uintptr_t>(v.data()) % kHugePage, 0u) << count;
    }
    for (std::size_t i = 0; i < count; i += 4099) EXPECT_EQ(v[i], 0.25) << i;
    if (count > 0) {
      EXPECT_EQ(v.back(), 0.25);
    }
  }
  LargeAllocator<double> allocator;
  EXPECT_THROW(allocator.allocate(std::numeric_limits<std::size_t>::max() / 4), std::bad_alloc);
}

}  // namespace
}  // namespace velquorn

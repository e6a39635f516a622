// Growth, zero fill, shrinking, failed resizes and destruction of dynamic arrays.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "numeric/dyn_array.h"
#include "tests/common/named_case.h"
#include "tests/numeric/dyn_helpers.h"

namespace {

using rx_test::operator<<;

// Each test gets a fresh two-dimensional array from SetUp and frees it in TearDown, so no test
// sees storage, sizes or capacity left by another test.
class DynArrayTest : public ::testing::Test {
 protected:
  using Array = dynArray_real_T;
  using Elem = double;
  Array* a = nullptr;

  // A failed init is a fatal failure in SetUp, so the test body is skipped instead of running on a
  // null array.
  void SetUp() override { ASSERT_TRUE(Rx_dynInit_real_T(&a, 2)); }
  void TearDown() override { Rx_dynFree_real_T(&a); }

  // The callers' resize pattern: old numel, new sizes, make room.
  bool resize(std::int32_t rows, std::int32_t cols) {
    // The old element count must be read before the sizes are overwritten, because the ensure call
    // uses it to decide how many existing elements to carry into new storage.
    const std::int32_t old = a->sizes[0] * a->sizes[1];
    a->sizes[0] = rows;
    a->sizes[1] = cols;
    // The tests expect false when the new element count cannot be held, with the sizes reset to
    // zero and the existing storage left in place.
    return Rx_dynEnsureCapacity_real_T(a, old);
  }
  // This checks the half-open range from, to. Callers read up to the capacity, past the current
  // element count, to see that the whole allocation was zero filled.
  bool allZeroUpTo(std::int32_t from, std::int32_t to) const {
    for (std::int32_t k = from; k < to; ++k) {
      if (a->elements[k] != Elem(0)) return false;
    }
    return true;
  }
  // Even k give 1 and odd k give k % 100 + 1, for example k = 3 gives 4. Every value is nonzero,
  // so a copied element can never be mistaken for zero fill.
  static Elem valueAt(std::int32_t k) { return static_cast<Elem>(k % 2 == 0 ? 1 : (k % 100) + 1); }
};

TEST_F(DynArrayTest, StartsEmptyWithoutStorage) {
  EXPECT_EQ(a->elements, nullptr);
  EXPECT_EQ(a->capacity, 0);
  EXPECT_EQ(a->dimCount, 2);
  EXPECT_TRUE(a->ownsElements);
  EXPECT_EQ(a->sizes[0], 0);
  EXPECT_EQ(a->sizes[1], 0);
}

TEST_F(DynArrayTest, ResizeToNothingAllocatesNothing) {
  ASSERT_TRUE(resize(1, 0));
  EXPECT_EQ(a->elements, nullptr);
  EXPECT_EQ(a->capacity, 0);
}

// The first storage holds 16 elements even for a count of 5. A count of 17 doubles it to 32, and
// the test checks that the first 5 values are copied over and the other 27 slots are zero.
TEST_F(DynArrayTest, GrowsFromSixteenAndKeepsTheOldElements) {
  ASSERT_TRUE(resize(1, 5));
  EXPECT_EQ(a->capacity, 16);
  EXPECT_TRUE(a->ownsElements);
  EXPECT_TRUE(allZeroUpTo(0, 16));
  for (std::int32_t k = 0; k < 5; ++k) a->elements[k] = valueAt(k);

  ASSERT_TRUE(resize(1, 17));
  EXPECT_EQ(a->capacity, 32);
  for (std::int32_t k = 0; k < 5; ++k) EXPECT_EQ(a->elements[k], valueAt(k)) << k;
  EXPECT_TRUE(allZeroUpTo(5, 32));
}

// 100 elements need 128 slots (16, 32, 64, 128). Shrinking to 3 keeps the same pointer and leaves
// the elements past the new count as they were. That is why regrowing to 100 finds all the old
// values again.
TEST_F(DynArrayTest, ShrinkingKeepsStorageAndCapacity) {
  ASSERT_TRUE(resize(10, 10));
  EXPECT_EQ(a->capacity, 128);
  for (std::int32_t k = 0; k < 100; ++k) a->elements[k] = valueAt(k);
  const auto* storage = a->elements;
  ASSERT_TRUE(resize(1, 3));
  EXPECT_EQ(a->elements, storage);
  EXPECT_EQ(a->capacity, 128);
  // Regrowing within the capacity moves nothing either.
  ASSERT_TRUE(resize(100, 1));
  EXPECT_EQ(a->elements, storage);
  for (std::int32_t k = 0; k < 100; ++k) EXPECT_EQ(a->elements[k], valueAt(k)) << k;
}

TEST_F(DynArrayTest, ProductAbove32BitsFailsSafely) {
  ASSERT_TRUE(resize(1, 5));
  for (std::int32_t k = 0; k < 5; ++k) a->elements[k] = valueAt(k);
  const auto* storage = a->elements;
  // 65536 * 65537 = 4295032832 wraps to 65536 in 32-bit arithmetic.
  EXPECT_FALSE(resize(65536, 65537));
  // A refused resize resets every size to zero, but it keeps the storage pointer, the capacity of
  // 16 and the stored values.
  EXPECT_EQ(a->sizes[0], 0);
  EXPECT_EQ(a->sizes[1], 0);
  EXPECT_EQ(a->elements, storage);
  EXPECT_EQ(a->capacity, 16);
  for (std::int32_t k = 0; k < 5; ++k) EXPECT_EQ(a->elements[k], valueAt(k)) << k;
  // The array stays usable: regrowing within the capacity finds the storage untouched.
  ASSERT_TRUE(resize(1, 5));
  EXPECT_EQ(a->elements, storage);
  for (std::int32_t k = 0; k < 5; ++k) EXPECT_EQ(a->elements[k], valueAt(k)) << k;
  // Reaching 32 from a count of 20 shows that the capacity was still 16 after the refused resize.
  ASSERT_TRUE(resize(1, 20));
  EXPECT_EQ(a->capacity, 32);
}

TEST_F(DynArrayTest, NegativeSizeFailsSafely) {
  EXPECT_FALSE(resize(-1, 5));
  EXPECT_EQ(a->sizes[0], 0);
  EXPECT_EQ(a->sizes[1], 0);
  EXPECT_EQ(a->elements, nullptr);
  EXPECT_EQ(a->capacity, 0);
}

// The old count of 1000 passed below is larger than the 16 elements that exist. The test expects
// only those 16 to be copied and the rest of the new 64 slots (16, 32, 64 for a count of 40) to be
// zero.
TEST_F(DynArrayTest, OldCountBeyondTheStorageCopiesOnlyTheStorage) {
  ASSERT_TRUE(resize(1, 16));
  for (std::int32_t k = 0; k < 16; ++k) a->elements[k] = valueAt(k);
  a->sizes[1] = 40;
  ASSERT_TRUE(Rx_dynEnsureCapacity_real_T(a, 1000));  // a wrong old count must not over-read
  EXPECT_EQ(a->capacity, 64);
  for (std::int32_t k = 0; k < 16; ++k) EXPECT_EQ(a->elements[k], valueAt(k)) << k;
  EXPECT_TRUE(allZeroUpTo(16, 64));
}

TEST_F(DynArrayTest, NegativeOldCountKeepsNothing) {
  ASSERT_TRUE(resize(1, 3));
  for (std::int32_t k = 0; k < 3; ++k) a->elements[k] = valueAt(k);
  a->sizes[1] = 17;
  // A negative old count means nothing is carried over. The 3 stored values are lost, and all 32
  // new slots are zero.
  ASSERT_TRUE(Rx_dynEnsureCapacity_real_T(a, -7));
  EXPECT_EQ(a->capacity, 32);
  EXPECT_TRUE(allZeroUpTo(0, 32));
}

TEST_F(DynArrayTest, FreeClearsThePointerAndToleratesNull) {
  ASSERT_TRUE(resize(3, 3));
  Rx_dynFree_real_T(&a);
  EXPECT_EQ(a, nullptr);
  // The second call finds the pointer already null and must leave it null without failing.
  Rx_dynFree_real_T(&a);  // already absent: harmless
  EXPECT_EQ(a, nullptr);
}

// Capacity reached from a fresh array for a requested count.
struct GrowthCase {
  const char* name;
  std::int32_t first;   // count of the first resize
  std::int32_t second;  // count of the second resize
  std::int32_t wantFirst;
  std::int32_t wantSecond;
};
// Each expected capacity is the smallest power of two, starting at 16, that holds the count. For
// example, 129 after 32 gives 256, and 5000 gives 8192. A count of 0 allocates nothing, so the
// capacity stays 0.
const GrowthCase kGrowth[] = {
    {"one", 1, 1, 16, 16},
    {"exactly_sixteen", 16, 16, 16, 16},
    {"seventeen", 17, 17, 32, 32},
    {"hundred", 100, 100, 128, 128},
    {"thousand", 1000, 1025, 1024, 2048},
    {"doubles_the_old_capacity", 20, 129, 32, 256},
    {"small_then_large", 3, 5000, 16, 8192},
    {"zero_then_one", 0, 1, 0, 16},
};
class GrowthTest : public ::testing::TestWithParam<GrowthCase> {};
TEST_P(GrowthTest, Capacity) {
  const GrowthCase& c = GetParam();
  dynArray_real_T* a = nullptr;
  ASSERT_TRUE(Rx_dynInit_real_T(&a, 1));
  a->sizes[0] = c.first;
  // An old count of 0 means nothing is copied on the first allocation. The second call passes the
  // first count so that it can be carried into the larger storage.
  ASSERT_TRUE(Rx_dynEnsureCapacity_real_T(a, 0));
  EXPECT_EQ(a->capacity, c.wantFirst);
  a->sizes[0] = c.second;
  ASSERT_TRUE(Rx_dynEnsureCapacity_real_T(a, c.first));
  EXPECT_EQ(a->capacity, c.wantSecond);
  Rx_dynFree_real_T(&a);
}
INSTANTIATE_TEST_SUITE_P(DynArray, GrowthTest, ::testing::ValuesIn(kGrowth),
                         [](const auto& i) { return std::string(i.param.name); });

TEST(DynArray, CountAboveTwoToTheThirtySaturatesTheCapacity) {
  // 16 GiB of zero-filled storage that is never touched: the pages stay
  // unmapped, but a machine may still refuse that much address space.
  dynArray_real_T* a = nullptr;
  ASSERT_TRUE(Rx_dynInit_real_T(&a, 1));
  // This count is 2^30 + 1. Doubling 2^30 would pass the 32-bit limit, so the test expects the
  // capacity to stop at 2147483647. That many doubles is the 16 GiB the comment above refers to.
  a->sizes[0] = 1073741825;
  if (!Rx_dynEnsureCapacity_real_T(a, 0)) {
    Rx_dynFree_real_T(&a);
    GTEST_SKIP() << "16 GiB of address space refused";
  }
  EXPECT_EQ(a->capacity, 2147483647);
  EXPECT_EQ(a->elements[0], 0.0);
  // Index 2147483646 is the last slot of the saturated capacity.
  EXPECT_EQ(a->elements[2147483646], 0.0);
  Rx_dynFree_real_T(&a);
}

TEST(DynArray, ZeroDimensionalArrayHoldsOneElement) {
  dynArray_real_T* a = nullptr;
  // With no dimensions the element count is the empty product, 1, so the ensure call still
  // allocates the minimum of 16.
  ASSERT_TRUE(Rx_dynInit_real_T(&a, 0));
  ASSERT_TRUE(Rx_dynEnsureCapacity_real_T(a, 0));
  EXPECT_EQ(a->capacity, 16);
  Rx_dynFree_real_T(&a);
}

TEST(DynArray, NegativeDimensionCountIsRefused) {
  dynArray_real_T dummy{};
  dynArray_real_T* a = &dummy;  // anything but null
  // The pointer starts non-null, so the test can show that a refused dimension count writes null
  // into it.
  EXPECT_FALSE(Rx_dynInit_real_T(&a, -1));
  EXPECT_EQ(a, nullptr);
}

TEST(DynArray, ThreeHugeSizesFailWithoutOverflow) {
  dynArray_real_T* a = nullptr;
  ASSERT_TRUE(Rx_dynInit_real_T(&a, 3));
  a->sizes[0] = 2147483647;
  a->sizes[1] = 2147483647;
  a->sizes[2] = 2147483647;
  // The product of three values of 2147483647 is beyond 64 bits. The ensure call must report
  // failure, reset all three sizes to zero and allocate nothing.
  EXPECT_FALSE(Rx_dynEnsureCapacity_real_T(a, 0));
  EXPECT_EQ(sizesOf(a), (std::vector<std::int32_t>{0, 0, 0}));
  EXPECT_EQ(a->elements, nullptr);
  Rx_dynFree_real_T(&a);
}

struct NumelCase {
  const char* name;
  std::vector<std::int32_t> sizes;
  std::int64_t want;
};
// The table pins the product rules. No dimensions give 1. A zero size gives 0 even when the other
// sizes would overflow. A product beyond 64 bits saturates at INT64_MAX. Any negative size gives
// -1, even when a zero comes before it. For largest_pair, (2^31 − 1)^2 = 4611686014132420609.
const NumelCase kNumel[] = {
    {"no_dimensions", {}, 1},
    {"row", {1, 7}, 7},
    {"matrix", {3, 4}, 12},
    {"cube", {2, 3, 4}, 24},
    {"zero_beats_huge", {0, 2147483647, 2147483647}, 0},
    {"beyond_32_bits", {65536, 65537}, 4295032832LL},
    {"largest_pair", {2147483647, 2147483647}, 4611686014132420609LL},
    {"beyond_64_bits_saturates", {2147483647, 2147483647, 2147483647}, INT64_MAX},
    {"negative", {3, -1}, -1},
    {"negative_with_zero", {0, -1}, -1},
};
class NumelTest : public ::testing::TestWithParam<NumelCase> {};
TEST_P(NumelTest, Product) {
  const NumelCase& c = GetParam();
  EXPECT_EQ(Rx_dynNumel(c.sizes.data(), static_cast<std::int32_t>(c.sizes.size())), c.want);
}
INSTANTIATE_TEST_SUITE_P(DynArray, NumelTest, ::testing::ValuesIn(kNumel),
                         [](const auto& i) { return std::string(i.param.name); });

}  // namespace

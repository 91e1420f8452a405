/*
 * Checks the two list kinds: KnStringList owns and deletes its pointer elements, and KnIntList
 * holds plain values. Both lists grow through capacities of the form 2^k−1. Both answer at() with
 * null or zero outside 0..count−1, and both keep their slots across clear().
 */
#include "core/base/KnBaseList.h"

#include <gtest/gtest.h>

#include "core/base/KnBase.h"
#include "core/base/KnIntList.h"
#include "core/base/KnStringList.h"

namespace {

// An element that counts its deletions, reached through a base pointer.
class Counted : public KnBase {
 public:
  // Keeps only the counter's address, so the counter must outlive every element made with it.
  explicit Counted(int* deleted) : deleted_(deleted) {}
  // Deletion through a KnBase pointer reaches this body because it overrides a virtual destructor;
  // each run adds one to the shared counter.
  ~Counted() override { ++*deleted_; }
  int classNumber() const override { return 0; }

 private:
  int* deleted_;
};

// A full list grows to twice its capacity plus one: the 2nd append finds capacity 1 full and grows
// it to 3, the 4th grows 3 to 7, the 8th 7 to 15, and the 16th 15 to 31.
TEST(KnBaseList, CapacityRunsZeroOneThreeSevenFifteen) {
  static const struct {
    int appends;
    int capacity;
  } cases[] = {{0, 0}, {1, 1}, {2, 3}, {3, 3}, {4, 7}, {7, 7}, {8, 15}, {16, 31}};
  for (const auto& c : cases) {
    // Fresh lists for each row, so no capacity carries over from the previous row.
    KnStringList pointers;
    KnIntList values;
    for (int i = 0; i < c.appends; ++i) {
      ASSERT_TRUE(pointers.append(new KnString(i)));
      ASSERT_TRUE(values.append(i));
    }
    EXPECT_EQ(c.capacity, pointers.capacity()) << c.appends << " appends";
    EXPECT_EQ(c.capacity, values.capacity()) << c.appends << " appends";
    EXPECT_EQ(c.appends, pointers.count());
    EXPECT_EQ(c.appends, values.count());
  }
}

TEST(KnBaseList, AtAnswersInRangeOnly) {
  KnStringList list;
  EXPECT_EQ(0, list.count());
  EXPECT_EQ(nullptr, list.at(0));
  for (int i = 0; i < 5; ++i) list.append(new KnString(i * 10));
  for (int i = 0; i < 5; ++i) {
    ASSERT_NE(nullptr, list.at(i));
    EXPECT_EQ(i * 10, list.at(i)->toInt());
  }
  EXPECT_EQ(nullptr, list.at(-1));
  EXPECT_EQ(nullptr, list.at(5));
  KnIntList values;
  values.append(7);
  EXPECT_EQ(7, values.at(0));
  EXPECT_EQ(0, values.at(-1));
  EXPECT_EQ(0, values.at(1));
}

TEST(KnBaseList, ClearDeletesEveryElementAndKeepsTheSlots) {
  int deleted = 0;
  {
    // Elements are handed over as new pointers and the list deletes them, so the test never does.
    KnBaseList<KnBase> list;
    for (int i = 0; i < 4; ++i) list.append(new Counted(&deleted));
    ASSERT_EQ(7, list.capacity());
    list.clear();
    EXPECT_EQ(4, deleted);
    EXPECT_EQ(0, list.count());
    EXPECT_EQ(nullptr, list.at(0));
    EXPECT_EQ(7, list.capacity());
    // Seven appends after clear fill exactly the kept capacity of 7, so no growth is needed.
    for (int i = 0; i < 7; ++i) list.append(new Counted(&deleted));
    EXPECT_EQ(7, list.capacity()) << "the next appends reuse the slots";
    EXPECT_EQ(7, list.count());
  }
  // 4 deleted by clear plus 7 deleted when the list leaves the scope gives 11.
  EXPECT_EQ(11, deleted) << "destruction deletes what is left";
}

TEST(KnSimpleList, ClearForgetsValuesAndKeepsTheSlots) {
  KnSimpleList<int> list;
  for (int i = 1; i <= 3; ++i) list.append(i);
  list.clear();
  EXPECT_EQ(0, list.count());
  // Three values grow the capacity through 1 to 3, and clear keeps it.
  EXPECT_EQ(3, list.capacity());
  list.append(9);
  EXPECT_EQ(9, list.at(0));
  EXPECT_EQ(1, list.count());
}

}  // namespace

/*
 * Checks LockedVector, a list of shared pointers to const records. Records are never changed in
 * place: Update puts a modified copy into the slot, so earlier snapshots and the source keep
 * seeing the old one. Snapshot copies the pointers, while TakeElements moves them out and leaves
 * the list empty. The tests therefore compare pointers, owner counts and capacities, and the last
 * one uses a list from several threads at once.
 */
#include "merge/locked_vector.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <thread>

#include "support/merge_fixtures.h"

namespace {

using KUtil::detail::LockedVector;
using merge_test::DayBar;
using merge_test::Share;
using merge_test::Shared;

// A list filled from three shared day bars, the source kept for comparison.
class LockedVectorTest : public testing::Test {
 protected:
  Shared<day_K> source_ =
      Share(std::vector<day_K>{DayBar(20240311, 1.0), DayBar(20240312, 2.0), DayBar(20240313, 3.0)});
  // Built from source_, so it must stay declared after it: members are initialised in the order of
  // their declaration.
  LockedVector<day_K> list_{source_};
};

TEST_F(LockedVectorTest, SharesTheSourceRecordsWithRoomForAsManyAgain) {
  EXPECT_EQ(list_.Size(), 3u);
  const Shared<day_K> taken = list_.TakeElements();
  EXPECT_TRUE(merge_test::SamePointers(taken, 0, source_));
  // Three records taken in reserve room for six.
  EXPECT_EQ(taken.capacity(), 6u);
  EXPECT_EQ(list_.Size(), 0u);
}

TEST_F(LockedVectorTest, UpdateReplacesOnlyTheChangedSlotByANewRecord) {
  const Shared<day_K> before = list_.Snapshot();
  // A weak pointer counts the owners of the old record without being one itself.
  const std::weak_ptr<const day_K> old = source_[2];

  // The modifier gets a mutable copy of the record; the stored one is const and shared.
  list_.Update(2, [](day_K& bar) { bar.volume = 30.0; });

  const Shared<day_K> after = list_.Snapshot();
  ASSERT_EQ(after.size(), 3u);
  EXPECT_TRUE(merge_test::SamePointers(after, 0, source_, 2));
  EXPECT_NE(after[2], source_[2]);
  EXPECT_EQ(after[2]->volume, 30.0);
  EXPECT_EQ(after[2]->date, 20240313u);
  // The earlier snapshot and the source still see the old record.
  EXPECT_EQ(before[2], source_[2]);
  EXPECT_EQ(source_[2]->volume, 3.0);
  // The list no longer holds the old record: it lives on through the source
  // and the old snapshot only.
  EXPECT_EQ(old.use_count(), 2);
}

TEST_F(LockedVectorTest, FailedUpdatesLeaveTheListUnchanged) {
  const struct {
    const char* name;
    std::size_t index;
    // A std::function can be empty, and calling it then throws std::bad_function_call. That row
    // uses the valid index 2, so the index cannot be the cause.
    std::function<void(day_K&)> modifier;
    // Tells the exception's type by dynamic_cast, so each row can expect a different one.
    bool (*thrown)(const std::exception&);
  } kCases[] = {
      {"empty modifier", 2, nullptr,
       [](const std::exception& e) { return dynamic_cast<const std::bad_function_call*>(&e) != nullptr; }},
      {"index out of range", 3, [](day_K& bar) { bar.volume = 0.0; },
       [](const std::exception& e) { return dynamic_cast<const std::out_of_range*>(&e) != nullptr; }},
      {"throwing modifier", 1, [](day_K&) { throw std::runtime_error("refused"); },
       [](const std::exception& e) { return dynamic_cast<const std::runtime_error*>(&e) != nullptr; }},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // Without this flag an Update that throws nothing would pass unnoticed, because the checks on
    // the exception sit in the handler.
    bool threw = false;
    try {
      list_.Update(c.index, c.modifier);
    } catch (const std::exception& e) {
      threw = true;
      EXPECT_TRUE(c.thrown(e)) << e.what();
    }
    EXPECT_TRUE(threw);
    const Shared<day_K> after = list_.Snapshot();
    EXPECT_EQ(after.size(), 3u);
    EXPECT_TRUE(merge_test::SamePointers(after, 0, source_));
    // Only the source and the list hold each record: no copy was left behind.
    for (const auto& p : source_) EXPECT_EQ(p.use_count(), 3);  // source, list, snapshot
  }
}

TEST(LockedVector, UpdateOfANullSlotIsRefused) {
  LockedVector<day_K> list(Shared<day_K>{nullptr});
  // A null slot has no record to copy, so Update throws instead of calling the modifier, and the
  // slot stays null.
  EXPECT_THROW(list.Update(0, [](day_K&) {}), std::invalid_argument);
  EXPECT_EQ(list.Snapshot().front(), nullptr);
}

TEST_F(LockedVectorTest, SelfMoveAssignmentKeepsTheElements) {
  LockedVector<day_K>& alias = list_;
  // The move goes through a reference because compilers can warn about a plain self-move.
  list_ = std::move(alias);
  EXPECT_TRUE(merge_test::SamePointers(list_.Snapshot(), 0, source_));
}

TEST_F(LockedVectorTest, MoveAssignmentExchangesTheElements) {
  const Shared<day_K> other = Share(std::vector<day_K>{DayBar(20240401)});
  LockedVector<day_K> target(other);
  target = std::move(list_);
  EXPECT_TRUE(merge_test::SamePointers(target.Snapshot(), 0, source_));
  // The moved-from list is read on purpose: it now holds the target's former single element.
  EXPECT_TRUE(merge_test::SamePointers(list_.Snapshot(), 0, other));
  EXPECT_EQ(list_.Size(), 1u);
}

TEST_F(LockedVectorTest, SnapshotHasExactlyItsLength) {
  list_.PushBack(std::make_shared<const day_K>(DayBar(20240314)));
  list_.PushBack(std::make_shared<const day_K>(DayBar(20240315)));
  const Shared<day_K> snapshot = list_.Snapshot();
  EXPECT_EQ(snapshot.size(), 5u);
  // The list itself has room for six, but a snapshot allocates just the five it holds.
  EXPECT_EQ(snapshot.capacity(), 5u);
  EXPECT_TRUE(merge_test::SamePointers(snapshot, 0, source_));
  EXPECT_EQ(snapshot[3]->date, 20240314u);
  EXPECT_EQ(snapshot[4]->date, 20240315u);
}

TEST(LockedVector, EmptyListsAllocateNothing) {
  LockedVector<sec_K> fromEmpty{Shared<sec_K>{}};
  EXPECT_EQ(fromEmpty.Size(), 0u);
  EXPECT_TRUE(fromEmpty.Snapshot().empty());
  // Capacity 0 shows that no room was reserved, since twice a length of zero is still zero.
  EXPECT_EQ(fromEmpty.TakeElements().capacity(), 0u);

  LockedVector<tick_K> defaulted;
  EXPECT_EQ(defaulted.Size(), 0u);
  EXPECT_EQ(defaulted.TakeElements().capacity(), 0u);
}

TEST(LockedVector, ASizedListAppendsWithinItsCapacity) {
  const Shared<sec_K> first = Share(std::vector<sec_K>(2));
  const Shared<sec_K> second = Share(std::vector<sec_K>(3));
  // The second argument sets the capacity: 5 fits both parts, 2 + 3, while room for as many again
  // would give 4.
  LockedVector<sec_K> list(first, 5);
  list.Append(second);
  const Shared<sec_K> taken = list.TakeElements();
  EXPECT_EQ(taken.capacity(), 5u);
  EXPECT_TRUE(merge_test::SamePointers(taken, 0, first));
  EXPECT_TRUE(merge_test::SamePointers(taken, 2, second));
  // A capacity below the source length still takes the whole source.
  EXPECT_EQ(LockedVector<sec_K>(second, 1).Size(), 3u);
}

TEST(LockedVector, AppendAndPushBackKeepOrderAndPointers) {
  const Shared<sec_K> first = Share(std::vector<sec_K>(2));
  const Shared<sec_K> second = Share(std::vector<sec_K>(3));
  LockedVector<sec_K> list;
  list.Append(first);
  auto last = std::make_shared<const sec_K>();
  // Moving last into the list leaves it null, so the address is noted first to recognise the
  // record later.
  const sec_K* lastRecord = last.get();
  list.PushBack(std::move(last));
  list.Append(second);
  const Shared<sec_K> taken = list.TakeElements();
  ASSERT_EQ(taken.size(), 6u);
  EXPECT_TRUE(merge_test::SamePointers(taken, 0, first));
  EXPECT_EQ(taken[2].get(), lastRecord);
  EXPECT_TRUE(merge_test::SamePointers(taken, 3, second));
}

TEST(LockedVector, ConcurrentAppendsAndUpdatesLoseNothing) {
  constexpr int kThreads = 4;
  constexpr int kPerThread = 200;
  // Slot 0 exists before the threads start and appends go behind it, so Update(0) hits the same
  // slot throughout.
  LockedVector<day_K> list(Share(std::vector<day_K>{DayBar(20240311, 0.0)}));
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop changes it while the threads run; the list is shared
    // by reference.
    threads.emplace_back([&list, t] {
      for (int i = 0; i < kPerThread; ++i) {
        list.PushBack(std::make_shared<const day_K>(DayBar(20240312, t)));
        // The threads all write the same value, so the final close does not depend on their order.
        list.Update(0, [](day_K& bar) { bar.close = 1.0; });
        (void)list.Snapshot();
      }
    });
  }
  for (auto& thread : threads) thread.join();
  const Shared<day_K> all = list.Snapshot();
  // One seed record plus 4 * 200 appends makes 801; a lost append would lower the count.
  ASSERT_EQ(all.size(), 1u + kThreads * kPerThread);
  EXPECT_EQ(all[0]->close, 1.0);
  int perThread[kThreads] = {};
  // The volume holds the number of the thread that appended the record. Counting starts at 1 to
  // leave out the seed record.
  for (std::size_t i = 1; i < all.size(); ++i) ++perThread[static_cast<int>(all[i]->volume)];
  for (int count : perThread) EXPECT_EQ(count, kPerThread);
}

}  // namespace

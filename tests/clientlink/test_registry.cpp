/*
 * Exercises a list that maps quint32 keys to pointers and keeps them sorted by key. Keys go in
 * through Insert and come back through Find, by position or through ForEach. The tests also pin
 * down the exact capacities the list passes through, so a different growth rule fails here even if
 * lookups still work.
 */
#include "clientlink/tdzsequencelist.h"

#include <gtest/gtest.h>
#include <algorithm>
#include <random>
#include <vector>

namespace {
// The list stores pointers, so the tests compare addresses in this array and never the numbers in
// it.
int g_values[400];
}

TEST(TdzSequenceList, GrowthSequenceFromEmpty)
{
    TdzSequenceList<int> list;
    EXPECT_EQ(list.GetCapacity(), 0);
    std::vector<int> seen;
    for (quint32 k = 0; k < 100; ++k) {
        list.Insert(k, &g_values[k]);
        if (seen.empty() || seen.back() != list.GetCapacity())
            seen.push_back(list.GetCapacity());
    }
    // Growth is by 4 up to 12, then by 16 up to 76, then by a quarter rounded down: 76 + 19 = 95
    // and 95 + 23 = 118.
    EXPECT_EQ(seen, (std::vector<int>{4, 8, 12, 28, 44, 60, 76, 95, 118}));
    EXPECT_EQ(list.GetCount(), 100);
}

TEST(TdzSequenceList, DuplicateInsertKeepsOldValue)
{
    TdzSequenceList<int> list;
    list.Insert(7, &g_values[1]);
    list.Insert(7, &g_values[2]);
    EXPECT_EQ(list.GetCount(), 1);
    EXPECT_EQ(list.Find(7), &g_values[1]);
}

TEST(TdzSequenceList, KeepsKeysSortedAndFindsByBinarySearch)
{
    TdzSequenceList<int> list;
    std::vector<quint32> keys;
    // Keys are 1, 4, 7 and so on up to 898, so there are gaps to search for. They are inserted
    // shuffled, and the order must come from the list.
    for (quint32 k = 0; k < 300; ++k)
        keys.push_back(k * 3 + 1);
    std::shuffle(keys.begin(), keys.end(), std::mt19937(42));
    for (quint32 k : keys)
        list.Insert(k, &g_values[k % 400]);
    ASSERT_EQ(list.GetCount(), 300);
    for (int i = 1; i < list.GetCount(); ++i)
        EXPECT_LT(list.GetKey(i - 1), list.GetKey(i));
    // Starts at a wrong value to show that Find writes it: 1 for key 4, the second smallest, and
    // -1 for a missing key.
    int index = 99;
    EXPECT_EQ(list.Find(4, index), &g_values[4]);
    EXPECT_EQ(index, 1);
    EXPECT_EQ(list.Find(5, index), nullptr);
    EXPECT_EQ(index, -1);
    EXPECT_EQ(list.Find(100000, index), nullptr);
    EXPECT_EQ(index, -1);
}

TEST(TdzSequenceList, RemoveAndRemoveIndex)
{
    TdzSequenceList<int> list;
    for (quint32 k = 1; k <= 5; ++k)
        list.Insert(k, &g_values[k]);
    list.Remove(3);
    EXPECT_EQ(list.GetCount(), 4);
    EXPECT_EQ(list.Find(3), nullptr);
    EXPECT_EQ(list.Find(4), &g_values[4]);
    list.Remove(42);  // absent: nothing happens
    EXPECT_EQ(list.GetCount(), 4);
    // Positions close up after a removal: 1, 2, 4, 5 become 2, 4, 5, so key 2 is now at position
    // 0.
    list.RemoveIndex(0);
    EXPECT_EQ(list.GetKey(0), 2u);
    list.RemoveIndex(17);  // outside: ignored
    list.RemoveIndex(-1);
    EXPECT_EQ(list.GetCount(), 3);
}

TEST(TdzSequenceList, SetCapacityLimits)
{
    TdzSequenceList<int> list;
    for (quint32 k = 0; k < 10; ++k)
        list.Insert(k, &g_values[k]);
    // This is 12 after ten inserts. A refused request must leave it unchanged.
    const int cap = list.GetCapacity();
    list.SetCapacity(9);  // below the count
    EXPECT_EQ(list.GetCapacity(), cap);
    list.SetCapacity(0x7FFFFFF + 1);  // above the limit
    EXPECT_EQ(list.GetCapacity(), cap);
    list.SetCapacity(10);  // exactly the count: allowed
    EXPECT_EQ(list.GetCapacity(), 10);
    for (quint32 k = 0; k < 10; ++k)
        EXPECT_EQ(list.Find(k), &g_values[k]) << "contents kept on resize";
    list.Insert(10, &g_values[10]);  // full at 10 (> 8): grows by 16
    EXPECT_EQ(list.GetCapacity(), 26);
    // Clear gives up the storage as well as the entries.
    list.Clear();
    EXPECT_EQ(list.GetCount(), 0);
    EXPECT_EQ(list.GetCapacity(), 0);
}

TEST(TdzSequenceList, ForEachInKeyOrderStopsOnFalse)
{
    TdzSequenceList<int> list;
    for (quint32 k : {5u, 1u, 3u})
        list.Insert(k, &g_values[k]);
    std::vector<quint32> visited;
    // The callback is a plain function that cannot capture, so the result vector travels through
    // the context pointer.
    EXPECT_TRUE(list.ForEach(&visited, [](void *ctx, quint32 key, int *) {
        static_cast<std::vector<quint32> *>(ctx)->push_back(key);
        return true;
    }));
    EXPECT_EQ(visited, (std::vector<quint32>{1, 3, 5}));
    visited.clear();
    // The key that returns false has still been visited: 3 is recorded, 5 is never reached, and
    // ForEach itself returns false.
    EXPECT_FALSE(list.ForEach(&visited, [](void *ctx, quint32 key, int *) {
        static_cast<std::vector<quint32> *>(ctx)->push_back(key);
        return key < 3;
    }));
    EXPECT_EQ(visited, (std::vector<quint32>{1, 3}));
}

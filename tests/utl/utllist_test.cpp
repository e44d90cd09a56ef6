/*
 * Exercises the doubly linked rings and the nodes kept in them: adding, removing, splicing, moving
 * nodes between rings, and sorting. A ring is closed through a head that carries no data, and an
 * empty one is a head linked to itself. The tests build rings of numbered items, change them, and
 * read the numbers back in both directions, because a forward walk alone would miss a wrong
 * previous link. The last test breaks the rules on purpose and expects the process to abort.
 */
#include "utl/utllist.h"
#include "utl/utlnode.h"
#include "utl/utlmem.h"
#include "tests/testkit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <random>
#include <vector>

namespace {

// The links must stay the first member: the list functions pass plain addresses, and the casts
// between node and Item rely on both starting at the same place.
struct Item {
    RING_LINKS links;
    int key;
};

// A ring of Items made with node_create, freed by the destructor.
struct Ring {
    // Linked to itself, which means empty. Since the head holds its own address, a Ring must not
    // be copied or moved.
    RING_LINKS head = {&head, &head};
    explicit Ring(const std::vector<int> &keys) {
        for (int key : keys) add(key);
    }
    // Relies on node_destroy taking the node out of the ring; otherwise head.next would stay the
    // same and the loop would not end.
    ~Ring() {
        while (!list_empty(&head)) node_destroy(head.next);
    }
    Item *add(int key) {
        // Linking after head.prev, the last node, appends. In an empty ring head.prev is the head
        // itself, so the first item needs no special case.
        auto *item = static_cast<Item *>(node_create(head.prev, sizeof(Item)));
        item->key = key;
        return item;
    }
    std::vector<int> keys() const {
        std::vector<int> out;
        for (void *n = head.next; n != &head; n = list_next(n))
            out.push_back(static_cast<Item *>(n)->key);
        return out;
    }
    // Walks backwards too, so a broken previous link shows.
    std::vector<int> keys_backwards() const {
        std::vector<int> out;
        for (void *n = head.prev; n != &head; n = list_prev(n))
            out.insert(out.begin(), static_cast<Item *>(n)->key);
        return out;
    }
};

// True when a belongs after b. Equal keys give false, so they ask for no exchange.
Bool greater(void *a, void *b) {
    return static_cast<Item *>(a)->key > static_cast<Item *>(b)->key;
}
// Calls every pair already in order, so a sort with it must leave 3, 1, 2 as it stands.
Bool never(void *, void *) {
    return FALSE;
}

using ListTest = testkit::MemoryTest;

TEST_F(ListTest, UnlinkOfLoneNodeLeavesItAlone) {
    RING_LINKS lone = {&lone, &lone};
    EXPECT_EQ(list_unlink(&lone), &lone);
    EXPECT_EQ(node_unlink(&lone), &lone);
    EXPECT_EQ(lone.next, &lone);
    EXPECT_EQ(lone.prev, &lone);
}

TEST_F(ListTest, AddAndRemoveMakeAStack) {
    RING_LINKS head = {&head, &head};
    for (int value : {1, 2, 3}) ASSERT_NE(list_add(&head, &value, sizeof value), nullptr);
    // Adding and removing both work at the front, so the last value in is the first out.
    for (int expected : {3, 2, 1}) {
        int value = 0;
        list_remove(&head, &value, sizeof value);
        EXPECT_EQ(value, expected);
    }
    EXPECT_TRUE(list_empty(&head));
}

TEST_F(ListTest, RelinkSplicesWholeRingInOrder) {
    Ring target({1, 2});
    Ring source({3, 4, 5});
    // The splice takes in the source head as well, giving 1, 2, head, 3, 4, 5. Unlinking that head
    // closes the gap and leaves it as an empty ring, so the five items are freed once, by the
    // target.
    list_relink(target.head.prev, &source.head, &target.head);
    list_unlink(&source.head);
    EXPECT_EQ(target.keys(), (std::vector<int>{1, 2, 3, 4, 5}));
    EXPECT_EQ(target.keys_backwards(), target.keys());
    EXPECT_TRUE(list_empty(&source.head));
}

TEST_F(ListTest, NodeRelinkMovesBetweenRings) {
    Ring a({1, 2, 3});
    Ring b({7});
    auto *two = static_cast<Item *>(list_next(a.head.next));
    node_unlink(two);
    // A node must be unlinked before it is linked elsewhere. Key 2 goes before 7; then b's last
    // node is 7, and key 3 goes after it.
    node_relink_before(two, b.head.next);
    auto *three = static_cast<Item *>(a.head.prev);
    node_unlink(three);
    node_relink_after(three, b.head.prev);
    EXPECT_EQ(a.keys(), (std::vector<int>{1}));
    EXPECT_EQ(b.keys(), (std::vector<int>{2, 7, 3}));
    EXPECT_EQ(b.keys_backwards(), b.keys());
}

TEST_F(ListTest, NodeCreateZeroesAndLinksAfter) {
    Ring ring({1});
    auto *item = static_cast<Item *>(node_create(ring.head.next, sizeof(Item)));
    EXPECT_EQ(item->key, 0);
    EXPECT_EQ(ring.keys(), (std::vector<int>{1, 0}));
}

TEST_F(ListTest, SortCases) {
    struct Case {
        std::vector<int> keys;
        LIST_COMPARE compare;
        std::vector<int> expected;
    } cases[] = {
        {{}, greater, {}},
        {{1}, greater, {1}},
        {{2, 1}, greater, {1, 2}},
        {{3, 1, 2}, never, {3, 1, 2}},
        {{5, 4, 3, 2, 1}, greater, {1, 2, 3, 4, 5}},
        {{2, 2, 1, 1, 3, 3}, greater, {1, 1, 2, 2, 3, 3}},
    };
    for (auto &c : cases) {
        Ring ring(c.keys);
        list_sort(&ring.head, c.compare);
        EXPECT_EQ(ring.keys(), c.expected);
        EXPECT_EQ(ring.keys_backwards(), c.expected);
    }
}

TEST_F(ListTest, SortMatchesStdSort) {
    std::vector<int> reverse(1000);
    for (int i = 0; i < 1000; i++) reverse[i] = 1000 - i;
    std::mt19937 random(12345);
    std::vector<int> shuffled(10000);
    // 10000 keys drawn from 5000 values must repeat, so equal keys are covered too.
    for (int &key : shuffled) key = int(random() % 5000);

    for (auto *keys : {&reverse, &shuffled}) {
        Ring ring(*keys);
        list_sort(&ring.head, greater);
        std::vector<int> expected = *keys;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(ring.keys(), expected);
        EXPECT_EQ(ring.keys_backwards(), expected);
    }
}

TEST(ListDeathTest, BrokenInvariantsAssert) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    RING_LINKS head = {&head, &head};
    int value = 0;
    EXPECT_EXIT(list_remove(&head, &value, sizeof value), ::testing::KilledBySignal(SIGABRT),
                "Assertion failed: utllist, line");
    list_add(&head, &value, sizeof value);
    // The size must equal the one stored, and 2 is not sizeof(int). The abort happens in a child,
    // so the node is still in this ring and is removed below.
    EXPECT_EXIT(list_remove(&head, &value, 2), ::testing::KilledBySignal(SIGABRT),
                "Assertion failed: utllist, line");
    list_remove(&head, &value, sizeof value);
    EXPECT_EXIT(node_create(nullptr, 0), ::testing::KilledBySignal(SIGABRT),
                "Assertion failed: utlnode, line");
    EXPECT_EXIT(node_destroy(nullptr), ::testing::KilledBySignal(SIGABRT),
                "Assertion failed: utlnode, line");
}

} // namespace

/*
 * Tests the tracked allocator: its counters and reports, transactions, retries after a failed
 * allocation, the checks that abort, and the small freed blocks kept for reuse. Most tests put a
 * replacement under the allocator that can fail a set number of times and records a block's bytes
 * as it is released. The order of the block list isn't read directly but from the printed report,
 * whose addresses are compared with those of the blocks. Tests that abort, or that change the
 * process for good, run in a child process. The spare-block tests use the real system allocator
 * and measure against the usage they find at their start.
 */
#include "utl/utlmem.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "tests/testkit.h"

// The allocation macros pass this name with the line number, and the report prints both.
// ReallocKeepsPlaceAndReportsResize looks for it there.
static const char module_name[] = "utlmem_test";

namespace {

// A system allocator that fails on demand and records the bytes of every
// block as it is given back.
struct FakeSystem {
    // Allocations and resizes draw on the same count. The allocator tries again once after a
    // failure, so 1 makes only the first attempt fail and 2 makes the whole request fail.
    static inline int failures_left = 0; // allocations/resizes still to fail
    static inline std::vector<std::string> released;
    // The bytes before the caller's data in each tracked block, skipped when a released block is
    // recorded.
    static inline size_t header = sizeof(TRACKED_BLOCK);

    static void *alloc(size_t n) {
        // The comma takes one from the count and then returns a null pointer of the right type.
        if (failures_left > 0) return failures_left--, nullptr;
        return malloc(n);
    }
    static void *resize(void *p, size_t n) {
        if (failures_left > 0) return failures_left--, nullptr;
        return realloc(p, n);
    }
    // The header is still filled in at this point, so its size tells how many data bytes to save.
    // They have to be copied before free.
    static void release(void *p) {
        auto *block = static_cast<TRACKED_BLOCK *>(p);
        if (block->tag == MEM_TAG_FREED) // not a transaction record
            released.emplace_back(static_cast<char *>(p) + header, block->size);
        free(p);
    }
};

class MemTest : public testkit::MemoryTest {
  protected:
    void SetUp() override {
        // Static, so the address handed to mem_set_system stays valid after SetUp returns.
        static const MEM_SYSTEM fake = {FakeSystem::alloc, FakeSystem::resize, FakeSystem::release};
        FakeSystem::failures_left = 0;
        // The record outlives a single test, and the tests count on their first release being
        // entry 0.
        FakeSystem::released.clear();
        mem_set_system(&fake);
        MemoryTest::SetUp();
    }
    void TearDown() override {
        // Takes the replacement away, so later tests without this fixture get the real system
        // functions.
        mem_set_system(nullptr);
        MemoryTest::TearDown();
    }
};

// The report lines of the global list, read through mem_display.
std::vector<std::string> report_lines() {
    char *buffer = nullptr;
    size_t size = 0;
    FILE *stream = open_memstream(&buffer, &size);
    mem_display(stream);
    // The buffer and its size are only sure to be up to date once the stream is flushed or closed,
    // so closing comes before reading.
    fclose(stream);
    std::vector<std::string> lines;
    std::istringstream in(buffer);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    // The stream's buffer comes from malloc and not from the tracked allocator, so plain free is
    // right and the counters don't move.
    free(buffer);
    return lines;
}

// The data addresses of the global list, oldest first, as the report shows them.
std::vector<std::string> report_addresses() {
    std::vector<std::string> addresses;
    for (auto &line : report_lines()) {
        auto open = line.rfind('[');
        // The heading has no bracket, and lines beginning with "* " name transactions, so both are
        // left out. The address is what lies between the brackets: with "[" at 30 in a line of 36
        // characters, 36 - 30 - 2 leaves the 4 characters of "0x1f".
        if (open != std::string::npos && line.rfind("* ", 0) != 0)
            addresses.push_back(line.substr(open + 1, line.size() - open - 2));
    }
    return addresses;
}

// Formats a pointer the way the report does, so the two can be compared as text.
std::string address(const void *p) {
    char text[32];
    snprintf(text, sizeof text, "%p", p);
    return text;
}

TEST_F(MemTest, NullCasesAllocateNothing) {
    // Null is a valid argument for each call below; none may allocate or abort. mem_strfree needs
    // a real address, but the pointer found there may be null.
    long allocs = mem_allocs();
    EXPECT_EQ(mem_strdup(nullptr), nullptr);
    mem_free(nullptr);
    EXPECT_EQ(mem_size(nullptr), 0u);
    mem_check(nullptr);
    char *text = nullptr;
    mem_strfree(&text);
    EXPECT_EQ(mem_allocs(), allocs);
}

TEST_F(MemTest, AllocRecordsSizeAndCounters) {
    long allocs = mem_allocs(), frees = mem_frees();
    char *text = mem_strdup("hello");
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "hello");
    // Five letters and the NUL. Usage counts the bytes asked for and not the headers, so it rises
    // by the same 6.
    EXPECT_EQ(mem_size(text), 6u);
    EXPECT_EQ(mem_used(), mem_start + 6);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(text) % alignof(std::max_align_t), 0u);
    // Takes the address of the pointer so that it can set it to null after freeing.
    mem_strfree(&text);
    EXPECT_EQ(text, nullptr);
    EXPECT_EQ(mem_allocs(), allocs + 1);
    EXPECT_EQ(mem_frees(), frees + 1);
}

TEST_F(MemTest, StrreplaceFreesTheTextItReplaces) {
    const uint32_t used = mem_used();
    char *field = mem_strdup("old");
    mem_strreplace(&field, "newer");
    EXPECT_STREQ(field, "newer");
    // "newer" takes 6 bytes with its NUL, and the 4 of "old" are no longer counted.
    EXPECT_EQ(mem_used(), used + 6);
    FakeSystem::failures_left = 2; // the copy and its retry
    mem_strreplace(&field, "lost");
    // When the copy fails the old text is gone as well and the field is null. This differs from
    // mem_realloc, which leaves the old block alone on failure.
    EXPECT_EQ(field, nullptr);
    EXPECT_EQ(mem_used(), used);
    mem_strreplace(&field, nullptr);
    EXPECT_EQ(field, nullptr);
}

TEST_F(MemTest, FreeZeroesDataRollbackDoesNot) {
    char *freed = mem_strdup("secret");
    mem_free(freed);
    ASSERT_EQ(FakeSystem::released.size(), 1u);
    // "secret" and its NUL make 7 bytes, all cleared before the block went back to the system.
    EXPECT_EQ(FakeSystem::released[0], std::string(7, '\0'));

    MEMTRN *trn = mem_new_trans();
    // The result can be dropped because the transaction owns the block until it is committed or
    // rolled back.
    memt_strdup(trn, "kept");
    mem_rollback(trn);
    ASSERT_EQ(FakeSystem::released.size(), 2u);
    // The length 5 takes in the NUL. Rolling back leaves the bytes as they were, so data that must
    // be wiped needs mem_free.
    EXPECT_EQ(FakeSystem::released[1], std::string("kept", 5));
}

TEST_F(MemTest, CommitAppendsBlocksAfterOlderOnesInOrder) {
    void *older = mem_alloc(8);
    MEMTRN *trn = mem_new_trans();
    void *first = memt_alloc(trn, 4);
    void *newer = mem_alloc(8); // allocated while the transaction is open
    void *second = memt_alloc(trn, 4);
    mem_commit(trn);

    auto addresses = report_addresses();
    // Only the last four entries are compared, as the list may already hold blocks from before
    // this test. The transaction's blocks join at the commit and not when allocated, so "newer"
    // stands before "first".
    std::vector<std::string> tail(addresses.end() - 4, addresses.end());
    EXPECT_EQ(tail, (std::vector<std::string>{address(older), address(newer), address(first),
                                              address(second)}));
    for (void *p : {older, first, newer, second}) mem_free(p);
}

TEST_F(MemTest, CommitOfEmptyTransactionOnlyDeletesIt) {
    size_t lines = report_lines().size();
    MEMTRN *trn = mem_new_trans();
    EXPECT_EQ(report_lines().size(), lines + 1); // the "* Transaction" line
    mem_commit(trn);
    EXPECT_EQ(report_lines().size(), lines);
}

TEST_F(MemTest, RollbackReleasesEveryBlock) {
    long frees = mem_frees();
    MEMTRN *trn = mem_new_trans();
    memt_alloc(trn, 10);
    memt_strdup(trn, "x");
    memt_descr(trn, "abc", 3);
    EXPECT_GT(mem_used(), mem_start);
    mem_rollback(trn);
    // Only the three blocks count as frees; the transaction's own record does not.
    EXPECT_EQ(mem_frees(), frees + 3);
}

TEST_F(MemTest, SizedBlockHoldsCopyBehindHeader) {
    SIZED_BLOCK *block = mem_descr("abcd", 4);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(block->size, 4u);
    // Header and data are one allocation with the data right behind the header, so a single
    // mem_free releases both.
    EXPECT_EQ(block->data, reinterpret_cast<byte_t *>(block + 1));
    EXPECT_EQ(memcmp(block->data, "abcd", 4), 0);
    mem_free(block);
}

TEST_F(MemTest, ReallocKeepsPlaceAndReportsResize) {
    void *a = mem_alloc(8);
    void *b = mem_alloc(8);
    void *c = mem_alloc(8);
    long allocs = mem_allocs(), frees = mem_frees();
    // Holds the line number of the mem_realloc call, so that call must stay on the very next line.
    int resize_line = __LINE__ + 1;
    b = mem_realloc(b, 4000);
    ASSERT_NE(b, nullptr);
    // A resize counts as one allocation and one free, so the difference between the two counters
    // still gives the blocks in use.
    EXPECT_EQ(mem_allocs(), allocs + 1);
    EXPECT_EQ(mem_frees(), frees + 1);
    EXPECT_EQ(mem_size(b), 4000u);
    // The resized 4000 and its two neighbours of 8 each.
    EXPECT_EQ(mem_used(), mem_start + 4016);

    auto lines = report_lines();
    auto addresses = report_addresses();
    std::vector<std::string> tail(addresses.end() - 3, addresses.end());
    EXPECT_EQ(tail, (std::vector<std::string>{address(a), address(b), address(c)}));
    // The second line from the end is b, with c after it. It must name the line of the resize and
    // not that of the first allocation.
    std::string resized = lines[lines.size() - 2];
    EXPECT_NE(resized.find("utlmem_test (" + std::to_string(resize_line) + ")"), std::string::npos)
        << resized;
    for (void *p : {a, b, c}) mem_free(p);
}

TEST_F(MemTest, FailedReallocLeavesOldBlockInPlace) {
    void *a = mem_alloc(8);
    char *b = mem_strdup("keep me");
    void *c = mem_alloc(8);
    long allocs = mem_allocs(), frees = mem_frees();
    uint32_t used = mem_used();
    FakeSystem::failures_left = 2; // the resize and its retry
    // The result is compared but not stored: on failure the old block still belongs to the caller,
    // and assigning null to b would lose it.
    EXPECT_EQ(mem_realloc(b, 1 << 20), nullptr);
    EXPECT_STREQ(b, "keep me");
    EXPECT_EQ(mem_size(b), 8u);
    EXPECT_EQ(mem_used(), used);
    EXPECT_EQ(mem_allocs(), allocs);
    EXPECT_EQ(mem_frees(), frees);
    auto addresses = report_addresses();
    std::vector<std::string> tail(addresses.end() - 3, addresses.end());
    EXPECT_EQ(tail, (std::vector<std::string>{address(a), address(b), address(c)}));
    // Returns only if every block's tag is intact, so it also shows that the failed resize left
    // the list whole.
    mem_checkall();
    for (void *p : {a, static_cast<void *>(b), c}) mem_free(p);
}

// Records the order and number of calls, which a simple count would not show.
std::vector<int> scavenger_calls;
void scavenger(void *argument) {
    scavenger_calls.push_back(*static_cast<int *>(argument));
}

// Scavenger entries stay registered for the process, so this runs in a
// child of its own.
void scavenger_child() {
    // Static because the registered entries keep these addresses after this function's own
    // variables would be gone.
    static int one = 1, two = 2;
    mem_scavenger(scavenger, &one);
    mem_scavenger(scavenger, &two);
    FakeSystem::failures_left = 1;
    void *p = mem_alloc(16); // fails, scavengers run, the retry succeeds
    bool retried = p != nullptr && scavenger_calls == std::vector<int>{1, 2};
    scavenger_calls.clear();
    FakeSystem::failures_left = 2;
    // The second attempt fails too, and the record still reads 1, 2: the scavengers run once for
    // each request, not once for each failure.
    bool failed = mem_alloc(16) == nullptr && scavenger_calls == std::vector<int>{1, 2};
    mem_free(p);
    // Test assertions made in a child don't reach the parent, so the exit status carries the
    // result. _exit also skips the exit handlers and static destructors inherited from the parent.
    _exit(retried && failed ? 0 : 1);
}

TEST_F(MemTest, ScavengersRunOnceInOrderBeforeTheRetry) {
    EXPECT_EXIT(scavenger_child(), ::testing::ExitedWithCode(0), "");
}

TEST_F(MemTest, OversizedRequestsFailAsExhausted) {
    // The cast comes first so that the sum is made in 64 bits: 4294967296 instead of a wrap to 0.
    // Such a request returns null like exhausted memory and does not abort.
    EXPECT_EQ(mem_alloc(size_t(UINT32_MAX) + 1), nullptr);
    void *p = mem_alloc(16);
    // This size still fits in 32 bits, but not with a header added, and it is refused as well. The
    // old block keeps its size.
    EXPECT_EQ(mem_realloc(p, size_t(UINT32_MAX)), nullptr);
    EXPECT_EQ(mem_size(p), 16u);
    mem_free(p);
}

TEST_F(MemTest, FreeallReleasesEverything) {
    EXPECT_EXIT(
        {
            mem_alloc(5);
            mem_new_trans();
            mem_freeall();
            mem_assert(); // clean now: returns
            _exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

// Death tests run in a temporary directory of their own, since the leak
// report is written to the working directory. They fork without
// re-executing, so the child writes where the parent looks.
class MemDeathTest : public ::testing::Test {
  protected:
    void SetUp() override {
        GTEST_FLAG_SET(death_test_style, "fast");
        // mkdtemp writes the name it chose over the X's, so this has to be a writable array and
        // not a pointer to a literal.
        char pattern[] = "/tmp/utlmemXXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        ASSERT_EQ(getcwd(old_dir, sizeof old_dir), old_dir);
        ASSERT_EQ(chdir(dir.c_str()), 0);
    }
    // The result of unlink is ignored, since a test that finds no leak leaves no report. The file
    // has to go before the directory can be removed, and the process moves out of the directory
    // first.
    void TearDown() override {
        unlink("memtrace.lst");
        EXPECT_EQ(chdir(old_dir), 0);
        rmdir(dir.c_str());
    }
    std::string read_report() { return testkit::read_file("memtrace.lst"); }
    std::string dir;
    char old_dir[4096];
};

TEST_F(MemDeathTest, LeakWritesReportAndAborts) {
    // Calls the functions behind the macros to give a place of its own, so the expected report
    // doesn't depend on line numbers in this file.
    EXPECT_EXIT(
        {
            mem_alloc_(nullptr, 10, "leaky", 123);
            mem_assert_("leakcheck", 77);
        },
        ::testing::KilledBySignal(SIGABRT),
        "^Clean-memory assertion failed - leakcheck \\(77\\)\nDetails are in memtrace.lst\n$");
    std::string report = read_report();
    EXPECT_TRUE(::testing::internal::RE::PartialMatch(
        report, "^Index   Size  File\\(Line\\) - total size 10\n"
                "0         10  leaky \\(123\\) \\[0x[0-9a-f]+\\]\n$"))
        << report;
}

TEST_F(MemDeathTest, OpenTransactionIsNotClean) {
    EXPECT_EXIT(
        {
            mem_new_trans_("opener", 9);
            mem_assert_(nullptr, 0);
        },
        ::testing::KilledBySignal(SIGABRT), "Clean-memory assertion failed - <Unknown> \\(0\\)");
    // Here the brackets are plain text, since find takes no pattern; in the expected messages
    // above they need escaping. An open transaction counts as unclean even with no blocks in it.
    EXPECT_NE(read_report().find("* Transaction opener (9)\n"), std::string::npos) << read_report();
}

TEST_F(MemDeathTest, BalancedProgramWritesNoReport) {
    EXPECT_EXIT(
        {
            mem_free(mem_alloc(32));
            mem_assert();
            _exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_NE(access("memtrace.lst", F_OK), 0);
}

// A request for zero bytes breaks a precondition and aborts. The first flush empties what the
// child inherited in the buffer; otherwise that text could come before "pending", which the
// pattern wants at the very start.
TEST_F(MemDeathTest, FailedCheckFlushesStdoutThenAborts) {
    // Standard output goes to the captured stderr pipe, fully buffered, so
    // the pending text shows only if the assertion flushes it first.
    EXPECT_EXIT(
        {
            fflush(stdout);
            dup2(2, 1);
            setvbuf(stdout, nullptr, _IOFBF, 4096);
            printf("pending");
            mem_alloc(0);
        },
        ::testing::KilledBySignal(SIGABRT), "^pending\nAssertion failed: utlmem, line [0-9]+\n$");
}

TEST_F(MemDeathTest, StringFreeNeedsAnAddress) {
    // Null as the address of the pointer is an error, unlike a null text at a valid address.
    EXPECT_EXIT(mem_strfree(nullptr), ::testing::KilledBySignal(SIGABRT),
                "Assertion failed: utlmem, line");
}

#if !defined(__SANITIZE_ADDRESS__)
// The sanitizer build reports the freed header itself, so tag errors are
// shown in the normal build only.
TEST_F(MemDeathTest, DoubleFreeIsATagError) {
    // The message names the place of the second free, 42, because that is the call that finds the
    // tag wrong. Standard output is sent to stderr because only stderr is matched.
    EXPECT_EXIT(
        {
            fflush(stdout);
            dup2(2, 1);
            void *p = mem_alloc(8);
            mem_free(p);
            mem_free_(p, "twice", 42);
        },
        ::testing::KilledBySignal(SIGABRT), "^Memory tag error - 0x[0-9a-f]+ - twice \\(42\\)\n$");
}

TEST_F(MemDeathTest, CheckallReportsTheBadBlock) {
    // The header lies directly before the data, so stepping back by its size reaches the tag. With
    // the tag cleared, the check prints the list with the block marked INVALID, then the error
    // with the caller's place, and aborts.
    EXPECT_EXIT(
        {
            fflush(stdout);
            dup2(2, 1);
            void *p = mem_alloc(8);
            reinterpret_cast<TRACKED_BLOCK *>(static_cast<char *>(p) - sizeof(TRACKED_BLOCK))->tag =
                0;
            mem_checkall_("checker", 5);
        },
        ::testing::KilledBySignal(SIGABRT),
        " INVALID \\[0x[0-9a-f]+\\]\n.*Memory tag error - 0x[0-9a-f]+ - checker \\(5\\)\n$");
}
#endif

// A small block given back is kept and handed out again to a request of
// its size class: whatever sizes it went through, the block handed out
// holds every byte asked for, and mem_used() counts blocks in use only.
TEST(MemSpares, BlockHandedOutAgainHoldsTheSizeAsked) {
    const size_t header = sizeof(TRACKED_BLOCK);
    const uint32_t start = mem_used();
    // The sizes lie on and around likely class limits, and resizing moves blocks both up and down.
    // In {600, 40, 48} a block made for 600 is shrunk to 40 and freed; if it is handed out again
    // for 48, it must hold all 48.
    const struct {
        size_t first, resized, later;
    } cases[] = {
        {1, 1, 16},        {17, 20, 32},      {100, 3, 112},      {500, 512, 512},
        {8, 600, 16},      {600, 8, 16},      {600, 40, 48},      {512, 513, 520},
        {700, 768, 513},   {769, 1000, 1024}, {1500, 4096, 3841}, {4096, 4097, 4096},
        {5000, 300, 4000},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.first << " -> " << c.resized << ", then " << c.later);
        void *block = mem_alloc(c.first);
        ASSERT_NE(block, nullptr);
        memset(block, 'x', c.first);
        block = mem_realloc(block, c.resized);
        ASSERT_NE(block, nullptr);
        // Usage follows the size asked for, not the larger room a block may really have.
        EXPECT_EQ(mem_used(), start + c.resized);
        mem_free(block);
        EXPECT_EQ(mem_used(), start);
        std::vector<void *> taken;
        // Only one block was freed, so a hundred requests use up a fitting spare and then need new
        // blocks; both kinds are checked.
        for (int count = 0; count < 100; count++) {
            void *again = mem_alloc(c.later);
            ASSERT_NE(again, nullptr);
            // malloc_usable_size wants the address malloc returned, which lies one header before
            // the data.
            EXPECT_GE(malloc_usable_size(static_cast<char *>(again) - header), header + c.later);
            memset(again, 'y', c.later);
            taken.push_back(again);
        }
        EXPECT_EQ(mem_used(), start + 100 * c.later);
        for (void *again : taken) mem_free(again);
        EXPECT_EQ(mem_used(), start);
    }
}

// Spares are kept until a trim gives every one of them back; blocks made
// after it are served as before. The sanitizer build keeps no spares.
TEST(MemSpares, TrimGivesEverySpareBack) {
#if defined(__SANITIZE_ADDRESS__)
    const bool kept = false;
#else
    const bool kept = true;
#endif
    const uint32_t used = mem_used();
    // Earlier tests in the same process may have left spares, so these are given back first to
    // start from zero.
    mem_trim();
    EXPECT_EQ(mem_spare_bytes(), 0u);
    const size_t sizes[] = {1, 16, 100, 512, 513, 2000, 4096};
    std::vector<void *> blocks;
    // All blocks are allocated before any is freed; freeing each at once would let a later request
    // reuse it, and fewer spares would remain.
    for (size_t size : sizes) blocks.push_back(mem_alloc(size));
    for (void *block : blocks) mem_free(block);
    if (kept) {
        size_t data = 0;
        for (size_t size : sizes) data += size;
        // The sizes add up to 7238, and the seven headers come on top. The comparison is "at
        // least" because a block may be larger than what was asked for.
        EXPECT_GE(mem_spare_bytes(), data + std::size(sizes) * sizeof(TRACKED_BLOCK));
    } else {
        EXPECT_EQ(mem_spare_bytes(), 0u);
    }
    // Spares are not in use: freeing lowers the usage at once, whether the memory is kept or given
    // back.
    EXPECT_EQ(mem_used(), used);
    mem_trim();
    EXPECT_EQ(mem_spare_bytes(), 0u);
    for (size_t size : sizes) {
        SCOPED_TRACE(size);
        char *block = static_cast<char *>(mem_alloc(size));
        ASSERT_NE(block, nullptr);
        memset(block, 'z', size);
        EXPECT_EQ(mem_used(), used + size);
        mem_free(block);
    }
    EXPECT_EQ(mem_used(), used);
}

TEST(MemPtr, DeleterFreesTrackedBlock) {
    uint32_t used = mem_used();
    {
        // The smart pointer takes over the block, and leaving the inner scope frees it through the
        // tracked allocator: 6 bytes for "owned" and its NUL go back.
        utl::mem_ptr<char> text(mem_strdup("owned"));
        EXPECT_EQ(mem_used(), used + 6);
    }
    EXPECT_EQ(mem_used(), used);
}

} // namespace

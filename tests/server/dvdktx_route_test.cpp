// The DKTX agent's routing apart from the kernel: which application a
// request goes to, which peer takes it, the saved requests, and the
// pieces a request is written in.
#include "server/dvdktx_route.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "tests/testkit.h"
#include "utl/utllist.h"

namespace {

// --- Matching ----------------------------------------------------------------------

// Applications entered in registration order, as the router enters them.
class Applications {
  public:
    // Builds the table dktx_match searches: one symbol per application, keyed "host:name", whose
    // data points at the application. The symbols are created in the order of entries, which is
    // what makes the last entry the newest.
    explicit Applications(const std::vector<std::pair<std::string, std::string>> &entries) {
        table_ = sym_create_table_(__FILE__, __LINE__);
        for (const auto &[host, name] : entries) {
            // The reference and the pointers taken below stay valid while more entries are added,
            // because a deque does not move its elements when it grows at the end. A vector would
            // move them, and short strings keep their characters inside the object.
            auto &application = kept_.emplace_back();
            names_.push_back(name);
            hosts_.push_back(host);
            application.name = names_.back().data();
            application.host = hosts_.back().data();
            SYMBOL *symbol = sym_create_symbol_(table_, (host + ':' + name).c_str(), NULL,
                                                __FILE__, __LINE__);
            symbol->data = &application;
        }
    }
    // The destructor's body runs before the members are destroyed, so the table goes while the
    // applications its symbols point to still exist.
    ~Applications() { sym_delete_table(table_); }
    const SYMBOL_TABLE *table() const { return table_; }

  private:
    SYMBOL_TABLE *table_;
    std::deque<DKTX_APPLICATION> kept_;
    std::deque<std::string> names_, hosts_;
};

// Gives the match as "host:name", so a row can tell apart two applications that share a name but
// not a host.
std::string matched(const Applications &applications, const char *url, const char *vhost) {
    const DKTX_APPLICATION *application = dktx_match(applications.table(), url, vhost);
    return application ? std::string(application->host) + ':' + application->name : "none";
}

TEST(DktxMatch, NewestFirstByHostThenNameOrExtension) {
    using Entries = std::vector<std::pair<std::string, std::string>>;
    // An empty vhost is the base host. A name matches as a bare prefix, so "app" takes /apple too,
    // with or without the leading slash. An extension has to end the URL and needs something
    // before it: ".dk" takes /a/b.dk but not /.dk. Both are compared with case.
    const struct Case {
        const char *what;
        Entries registered; // in registration order
        const char *url;
        const char *vhost;
        const char *expected;
    } cases[] = {
        {"the newest of two that match", {{"<any>", "app"}, {"<any>", "app/x"}}, "/app/x/y", "",
         "<any>:app/x"},
        {"an older one when the newer does not match", {{"<any>", "app"}, {"<any>", "other"}},
         "/app/x", "", "<any>:app"},
        {"<any> serves a named host", {{"<any>", "app"}}, "/app/x", "www.example.com",
         "<any>:app"},
        {"a named host's own", {{"<any>", "app"}, {"www.example.com", "app"}}, "/app/x",
         "www.example.com", "www.example.com:app"},
        {"never another named host", {{"www.other.com", "app"}}, "/app/x", "www.example.com",
         "none"},
        {"the base host reaches <any> only", {{"www.example.com", "app"}}, "/app/x", "", "none"},
        {"the base host and <any>", {{"<any>", "app"}}, "/app/x", "", "<any>:app"},
        {"an extension at the end", {{"<any>", ".dk"}}, "/a/b.dk", "", "<any>:.dk"},
        {"an extension alone", {{"<any>", ".dk"}}, "/.dk", "", "none"},
        {"an extension in another case", {{"<any>", ".dk"}}, "/a/b.DK", "", "none"},
        {"a name that runs on into a longer word", {{"<any>", "app"}}, "/apple", "",
         "<any>:app"},
        {"a name in another case", {{"<any>", "App"}}, "/app/x", "", "none"},
        {"a URL without its leading slash", {{"<any>", "app"}}, "app/x", "", "<any>:app"},
        {"no applications", {}, "/app/x", "", "none"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A new table for each row keeps earlier registrations from counting as older matches.
        const Applications applications(c.registered);
        EXPECT_EQ(matched(applications, c.url, c.vhost), c.expected);
    }
}

// --- Dispatch ------------------------------------------------------------------------

class DktxDispatch : public ::testing::Test {
  protected:
    // Both lists are rings whose head is in the application; a reset node points to itself. The
    // list head and the nodes must be reset before linking.
    void SetUp() override {
        list_reset(&application.peers);
        list_reset(&application.jobs);
        for (auto &peer : peers) {
            list_reset(&peer);
            peer.busy = FALSE;
            // Linking between the head's prev and the head itself appends, so the ring starts as
            // 0, 1, 2.
            list_relink(application.peers.prev, &peer, &application.peers);
        }
        for (auto &job : jobs) list_reset(&job);
    }
    // The peers' numbers in ring order, busy ones marked with "*".
    std::string ring() const {
        std::string order;
        // The walk ends on coming back to the head, which is not a DKTX_PEER_NODE and so is
        // compared by address only, without being read as one. The subtraction gives the peer's
        // number because each node linked here is an element of peers.
        for (auto *node = static_cast<const DKTX_PEER_NODE *>(application.peers.next);
             node != static_cast<const void *>(&application.peers); node = node->next)
            order += std::to_string(node - peers) + (node->busy ? "*" : "");
        return order;
    }
    // Stands -1 for a null result, so a missing peer or job shows as a failed comparison and not
    // as a bad subtraction.
    int number(const DKTX_PEER_NODE *node) const { return node ? int(node - peers) : -1; }
    int number(const DKTX_JOB *job) const { return job ? int(job - jobs) : -1; }

    DKTX_APPLICATION application = {};
    DKTX_PEER_NODE peers[3] = {};
    DKTX_JOB jobs[3] = {};
};

// With FALSE the ring keeps its order and the search starts at the front each time: once peer 0 is
// idle again it is taken before peer 2, which has not worked yet. With all three busy the result
// is null and nothing changes.
TEST_F(DktxDispatch, TheFirstIdlePeerTakesTheRequestAndTurnsBusy) {
    EXPECT_EQ(number(dktx_take_idle_peer(&application, FALSE)), 0);
    EXPECT_EQ(number(dktx_take_idle_peer(&application, FALSE)), 1);
    peers[0].busy = FALSE;
    EXPECT_EQ(number(dktx_take_idle_peer(&application, FALSE)), 0);
    EXPECT_EQ(ring(), "0*1*2");
    EXPECT_EQ(number(dktx_take_idle_peer(&application, FALSE)), 2);
    EXPECT_EQ(dktx_take_idle_peer(&application, FALSE), nullptr);
    EXPECT_EQ(ring(), "0*1*2*");
}

TEST_F(DktxDispatch, RoundRobinMovesThePeerTakenToTheEnd) {
    EXPECT_EQ(number(dktx_take_idle_peer(&application, TRUE)), 0);
    EXPECT_EQ(ring(), "120*");
    peers[0].busy = FALSE;
    // Peer 0 is idle again but now stands last, so the turn passes to peer 1: 1 2 0 becomes 2 0 1.
    EXPECT_EQ(number(dktx_take_idle_peer(&application, TRUE)), 1);
    EXPECT_EQ(ring(), "201*");
    peers[1].busy = FALSE;
    // The last peer stays where it is.
    peers[2].busy = TRUE;
    peers[0].busy = TRUE;
    EXPECT_EQ(number(dktx_take_idle_peer(&application, TRUE)), 1);
    EXPECT_EQ(ring(), "2*0*1*");
}

// Saving appends and taking removes from the front. A job put back has to return to the front:
// appended instead, job 0 would come out after 2 and lose its turn.
TEST_F(DktxDispatch, SavedJobsGoOldestFirstAndBackToTheFront) {
    EXPECT_EQ(dktx_take_saved_job(&application), nullptr);
    for (auto &job : jobs) dktx_save_job(&application, &job);
    DKTX_JOB *oldest = dktx_take_saved_job(&application);
    EXPECT_EQ(number(oldest), 0);
    dktx_put_back_job(&application, oldest); // no peer was idle
    EXPECT_EQ(number(dktx_take_saved_job(&application)), 0);
    EXPECT_EQ(number(dktx_take_saved_job(&application)), 1);
    EXPECT_EQ(number(dktx_take_saved_job(&application)), 2);
    EXPECT_EQ(dktx_take_saved_job(&application), nullptr);
}

// --- Framing -------------------------------------------------------------------------

std::string digits(size_t size) {
    char text[16];
    // Sizes in the frame are nine decimal digits with leading zeros, without a NUL: 100 is written
    // 000000100.
    snprintf(text, sizeof text, "%09zu", size);
    return text;
}

// An environment block of exactly size bytes: texts and the closing NUL.
std::string environment(size_t size) {
    std::string block;
    while (block.size() + 1 < size) {
        std::string text = 'V' + std::to_string(block.size()) + '=';
        const size_t room = size - 1 - block.size();
        // When a further name does not fit, x characters and their NUL fill the room exactly. The
        // padding below is added only with more than 40 bytes left; at the offsets used here such
        // a text takes at most 38, so it cannot overrun.
        if (text.size() + 1 > room) text = std::string(room - 1, 'x');
        else if (room > 40) text += std::string(30, 'v');
        block += text + '\0';
    }
    block.resize(size - 1, 'x');
    return block + '\0';
}

// The letters repeat every 26 bytes, so a piece that is lost, doubled or out of place generally
// changes the joined text and not just its length.
std::string bytes(size_t size, char first = 'a') {
    std::string data(size, '\0');
    for (size_t i = 0; i < size; i++) data[i] = static_cast<char>(first + i % 26);
    return data;
}

TEST(DktxFrame, PiecesJoinIntoTheFrameAsTheBufferCutsThem) {
    const std::string file = "/tmp/posted.cgi";
    const std::string one = "Z";
    // The buffer holds 8,192 bytes, 9 of them the first size, so 8,183 bytes of the block go into
    // the first piece. A block of 8,191 leaves 8, and with the 9 digits of the posted size that
    // makes 17. For 20,000 the rest of 11,817 exceeds the buffer and goes alone, the digits after
    // it. Posted data joins the last piece only if it fits whole: 9 + 100 + 9 + 5 is 123, but 118
    // + 8,100 is too long.
    const struct Case {
        const char *what;
        size_t environment;
        std::string posted; // in memory, or the file's contents
        bool in_file;
        std::vector<size_t> sizes; // of the pieces; 0 stands for the file
    } cases[] = {
        {"size and block just fit", 8192 - 9 - 9, "", false, {8192}},
        {"block of 8,191 bytes", 8191, "", false, {8192, 17}},
        {"block of 8,192 bytes", 8192, "", false, {8192, 18}},
        {"block of 8,193 bytes", 8193, "", false, {8192, 19}},
        {"block of 20,000 bytes: its rest alone", 20000, "", false, {8192, 11817, 9}},
        {"a rest that just leaves room for a size", 8183 + 8183, "", false, {8192, 8192}},
        {"a rest one byte too long", 8183 + 8184, "", false, {8192, 8184, 9}},
        {"posted data that fits", 100, "hello", false, {123}},
        {"posted data that does not fit", 100, bytes(8100), false, {118, 8100}},
        {"posted data in memory of 12,000 bytes", 19600, bytes(12000), false,
         {8192, 11417, 9, 12000}},
        {"an empty file", 100, "", true, {118}},
        {"a file of one byte, written with the rest", 100, one, true, {119}},
        {"a file of 40,000 bytes", 100, bytes(40000), true, {118, 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string block = environment(c.environment);
        ASSERT_EQ(block.size(), c.environment);
        DKTX_POSTED posted;
        posted.size = c.posted.size();
        // Set for the file rows as well: the one-byte file's content appears in the last piece as
        // bytes, while the 40,000-byte one becomes a piece that names the file.
        posted.data = c.posted.data();
        if (c.in_file) posted.file = file;
        const auto pieces = dktx_request_frame(block.data(), block.size(), posted);
        std::string joined;
        std::vector<size_t> sizes;
        for (const DKTX_PIECE &piece : pieces) {
            if (piece.file.empty()) {
                sizes.push_back(piece.bytes.size());
                joined += piece.bytes;
                continue;
            }
            EXPECT_EQ(piece.file, file);
            EXPECT_EQ(piece.file_size, c.posted.size());
            // Zero marks a file piece in sizes; its length was compared just above, and the
            // contents are added here so that the whole frame can still be checked.
            sizes.push_back(0);
            joined += c.posted;
        }
        EXPECT_EQ(sizes, c.sizes);
        // Checks the bytes apart from the cuts: block size, block, posted size and posted data, in
        // that order and with nothing between them.
        EXPECT_TRUE(joined == digits(c.environment) + block + digits(c.posted.size()) + c.posted);
    }
}

TEST(DktxFrame, ContentLengthIsReadFromTheBlock) {
    using namespace std::string_literals;
    // The s suffix keeps the NULs inside each literal; a plain literal would end at the first one.
    // The result -1 means absent or not a number, so it stays distinct from a true length of 0.
    // "12x" is refused whole, not read as 12, and the name has to start its text, so
    // XCONTENT_LENGTH does not count.
    const struct {
        std::string block;
        long expected;
    } cases[] = {
        {"A=1\0CONTENT_LENGTH=40000\0B=2\0\0"s, 40000},
        {"CONTENT_LENGTH=0\0\0"s, 0},
        {"CONTENT_TYPE=text/plain\0\0"s, -1},
        {"CONTENT_LENGTH=12x\0\0"s, -1},
        {"XCONTENT_LENGTH=5\0\0"s, -1},
        {"CONTENT_LENGTH=5"s, 5}, // a block without its NULs is never read past
        {""s, -1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.block);
        EXPECT_EQ(dktx_content_length(c.block.data(), c.block.size()), c.expected);
    }
}

} // namespace

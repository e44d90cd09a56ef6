// The image-map agent on a real kernel: map files in a scratch directory,
// clicks sent as the HTTP agent sends them.
#include "server/dvimap.h"

#include <gtest/gtest.h>

#include <string>

#include "server/krnhttpl_resp.h"
#include "tests/krnkit.h"
#include "tests/server/wsxkit.h"

namespace {

// Each test writes a map file, sends a click to the agent and looks at the one reply: a redirect
// to the area hit or to the default, or a 404. The agent is started once in SetUp and run until it
// waits, so all requests of a test go to the same agent and a map must be read anew for each. The
// map's URL and the path of its file are given separately, which lets a case change the base of
// relative targets while the file stays where it is.
class ImageMapAgent : public WsxAgentTest {
  protected:
    ImageMapAgent() : WsxAgentTest("dvimap") {}
    void SetUp() override {
        WsxAgentTest::SetUp();
        ASSERT_EQ(dvimap_init(), 0);
        krn_exec_full();
    }
};

// A polygon of 101 pairs: its first 100 make the square 0,0 to 10,10 (the
// last corner repeated), and the 101st would cut 2,5 out of it.
std::string poly_of_101_pairs() {
    // Three pairs here, 97 in the loop and one at the end make 101. If the last were read, the
    // edge from 20,20 back to 0,0 would pass x = 5 at y = 5; a ray going right from 2,5 would then
    // cross two edges, there and at x = 10, and the click would count as outside.
    std::string line = "poly /p.html 0,0 10,0 10,10";
    for (int i = 0; i < 97; i++) line += " 0,10";
    return line + " 20,20\n";
}

// A line of 1,500 characters: its first 1,024 make an area the click
// misses, and the rest, read as a line of its own, one it hits.
std::string line_of_1500() {
    std::string head = "rect /no.html 100,100 110,110 ";
    // The padding brings the head to exactly 1,024 characters, so the tail starts where the second
    // read does. Any change to the head's text is made up for here.
    head += std::string(1024 - head.size(), 'x');
    std::string tail = "rect /tail.html 0,0 10,10 ";
    return head + tail + std::string(1500 - head.size() - tail.size(), 'y') + "\n";
}

TEST_F(ImageMapAgent, RedirectsToTheAreaTheClickHits) {
    const std::string base = "rect /a.html 0,0 10,10\ndefault /d.html\n";
    // Each rect covers a single point, so the target tells which click the agent read from the
    // query: 0,0, 5,0 or 0,1. Any other click falls to the default.
    const std::string corners = "rect /origin.html 0,0 0,0\nrect /five.html 5,0 5,0\n"
                                "rect /y1.html 0,1 0,1\ndefault /d.html\n";
    // A square of side 30 with a notch from 10 to 20 across and from 10 down to 30.
    const std::string concave = "poly /u.html 0,0 30,0 30,30 20,30 20,10 10,10 10,30 0,30\n";
    struct Case {
        const char *what;
        std::string map;   // the file's text
        const char *query;  // NULL: none
        std::string url;    // the map's URL
        std::string target; // empty: 404
    };
    // With 1,102 characters this directory is longer than the 1,024 read from a map line at a
    // time, so a target built in a buffer of that size would be cut.
    const std::string deep = "/" + std::string(1100, 'd') + "/";
    // A point is hit up to a squared distance of 9: 13,10 gives 9, 13,11 gives 10. The circle's
    // squared radius is 25, so 15,10 is in and 14,14, at 32, is out. Rect corners are not sorted,
    // so a reversed rect is never hit. An area with too few pairs is passed over and the default
    // still counts. In the query a y is read only after a number: "abc,1" clicks at 0,0, but an
    // overflowing x becomes 0 and keeps its y of 1.
    const Case cases[] = {
        {"inside the rect", base, "5,5", "/m.map", "/a.html"},
        {"outside: the default", base, "20,20", "/m.map", "/d.html"},
        {"no query clicks at 0,0", base, NULL, "/m.map", "/a.html"},
        {"an empty query too", base, "", "/m.map", "/a.html"},
        {"shapes compare without case", "RECT /a.html 0,0 10,10\n", "5,5", "/m.map", "/a.html"},
        {"the rect's edge is in", base, "10,10", "/m.map", "/a.html"},
        {"a rect given lower right first", "rect /r.html 10,10 0,0\n", "5,5", "/m.map", ""},
        {"point: distance 8", "point /p.html 10,10\n", "12,12", "/m.map", "/p.html"},
        {"point: distance 9", "point /p.html 10,10\n", "13,10", "/m.map", "/p.html"},
        {"point: distance 10", "point /p.html 10,10\n", "13,11", "/m.map", ""},
        {"circle: the edge point", "circle /c.html 10,10 10,15\n", "10,15", "/m.map", "/c.html"},
        {"circle: on the edge", "circle /c.html 10,10 10,15\n", "15,10", "/m.map", "/c.html"},
        {"circle: outside", "circle /c.html 10,10 10,15\n", "14,14", "/m.map", ""},
        {"square polygon, inside", "poly /s.html 0,0 10,0 10,10 0,10\n", "5,5", "/m.map",
         "/s.html"},
        {"square polygon, right of it", "poly /s.html 0,0 10,0 10,10 0,10\n", "15,5", "/m.map",
         ""},
        {"square polygon, above it", "poly /s.html 0,0 10,0 10,10 0,10\n", "5,-1", "/m.map",
         ""},
        {"concave polygon, in an arm", concave, "5,20", "/m.map", "/u.html"},
        {"concave polygon, in the base", concave, "15,5", "/m.map", "/u.html"},
        {"concave polygon, in the notch", concave, "15,20", "/m.map", ""},
        {"the first hit wins", "rect /first.html 0,0 10,10\nrect /second.html 0,0 20,20\n",
         "5,5", "/m.map", "/first.html"},
        {"a hit wins over a later default",
         "rect /first.html 0,0 10,10\ndefault /d.html\nrect /second.html 0,0 20,20\n", "5,5",
         "/m.map", "/first.html"},
        {"a hit wins over an earlier default", "default /d.html\nrect /a.html 0,0 10,10\n", "5,5",
         "/m.map", "/a.html"},
        {"the last default counts", "default /d1.html\ndefault /d2.html\n", "5,5", "/m.map",
         "/d2.html"},
        {"comments only", "# a map\n#rect /a.html 0,0 10,10\n\n", "5,5", "/m.map", ""},
        {"a line of one word", "rect\ndefault\n", "5,5", "/m.map", ""},
        {"an unknown shape", "oval /o.html 0,0 10,10\ndefault /d.html\n", "5,5", "/m.map",
         "/d.html"},
        {"a circle of one pair", "circle /c.html 5,5\ndefault /d.html\n", "5,5", "/m.map",
         "/d.html"},
        {"a rect of one pair", "rect /r.html 0,0\ndefault /d.html\n", "0,0", "/m.map", "/d.html"},
        {"a point without pairs", "point /p.html\ndefault /d.html\n", "0,0", "/m.map", "/d.html"},
        {"a polygon of two pairs", "poly /p.html 0,0 10,10\ndefault /d.html\n", "5,5", "/m.map",
         "/d.html"},
        {"the pairs end at a word without a comma", "rect /a.html 0,0 junk 10,10\n", "5,5",
         "/m.map", ""},
        {"101 pairs: 100 are read", poly_of_101_pairs(), "2,5", "/m.map", "/p.html"},
        {"tabs and CR LF", "rect\t/t.html\t0,0\t10,10\r\ndefault /d.html\r\n", "5,5", "/m.map",
         "/t.html"},
        {"a line of 1,500 characters is read as two", line_of_1500(), "5,5", "/m.map",
         "/tail.html"},
        {"a URL cut by the line's end hits nothing",
         "rect /" + std::string(1480, 'u') + " 0,0 10,10\n", "5,5", "/m.map", ""},
        {"?abc clicks at 0,0", corners, "abc", "/m.map", "/origin.html"},
        {"?5 clicks at 5,0", corners, "5", "/m.map", "/five.html"},
        {"?5,abc clicks at 5,0", corners, "5,abc", "/m.map", "/five.html"},
        {"?abc,1 clicks at 0,0", corners, "abc,1", "/m.map", "/origin.html"},
        {"an overflowing x reads as 0", corners, "99999999999999999999,1", "/m.map",
         "/y1.html"},
        {"a relative target", "rect page.html 0,0 10,10\n", "5,5", "/maps/nav.map",
         "/maps/page.html"},
        {"a relative default", "default page.html\n", "50,50", "/maps/nav.map",
         "/maps/page.html"},
        {"a full URL stands", "rect http://example.com/x 0,0 10,10\n", "5,5", "/maps/nav.map",
         "http://example.com/x"},
        {"a path stands", "rect /top.html 0,0 10,10\n", "5,5", "/maps/nav.map", "/top.html"},
        {"a target is never cut", "rect page.html 0,0 10,10\n", "5,5", deep + "nav.map",
         deep + "page.html"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The same file is written again for each case, so a map kept from the request before
        // would give the wrong target.
        testkit::write_file(at("m.map"), c.map);
        const std::vector<Reply> replies = request("dvimap", c.url.c_str(), c.query, at("m.map"));
        ASSERT_EQ(replies.size(), 1u);
        // An empty target stands for the 404. The last field is left at 0 and not compared, which
        // is why the fields are checked one by one below.
        const Reply expected = c.target.empty() ? Reply{WSX_ERROR, HTTP_404, "", 0}
                                                : Reply{WSX_REDIRECT, -1, c.target, 0};
        EXPECT_EQ(replies[0].event, expected.event);
        EXPECT_EQ(replies[0].status, expected.status);
        EXPECT_EQ(replies[0].url, expected.url);
    }
}

TEST_F(ImageMapAgent, AMapThatCannotBeReadAnswers404) {
    // The three ways to have no map: a path with no file, no path at all, and a directory, which
    // fopen on Linux opens for reading although no line can be read from it.
    const std::string files[] = {at("missing.map"), "", dir};
    for (const std::string &file : files) {
        SCOPED_TRACE(file.empty() ? "(no file)" : file);
        const std::vector<Reply> replies = request("dvimap", "/missing.map", "5,5", file);
        ASSERT_EQ(replies.size(), 1u);
        EXPECT_EQ(replies[0].event, WSX_ERROR);
        EXPECT_EQ(replies[0].status, HTTP_404);
    }
}

TEST_F(ImageMapAgent, DialogMatchesGolden) {
    // The agent is found by its name, which SetUp's dvimap_init has made known. A wanted change to
    // the dialog has to be made in dvimap.dlg as well.
    testkit::expect_dialog_as_golden("dvimap", "dvimap.dlg");
}

} // namespace

// The test agent's own dialog; the agent itself is driven by the HTTP
// agent's tests and by the end-to-end probe tests.
#include <gtest/gtest.h>

#include "tests/server/wsxprobe_dlg.h"
#include "tests/testkit.h"

// The probe's modules belong to wsxprobe.cpp; the dialog header wants them
// defined by whoever includes it.
static void answer_request(THREAD *) {}
static void terminate_the_thread(THREAD *) {}

namespace {

TEST(WsxprobeDialog, DumpMatchesGolden) {
    EXPECT_EQ(dialog_dump(wsxprobe_dlg::tables), testkit::read_golden("wsxprobe.dlg"));
}

} // namespace

// The FTP control agent's master on the kernel, without a network: it runs
// beside the web server only, and while the service is switched off it
// waits, dropping what comes but "RESTART" and "SHUTDOWN".
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ftp/krnftpc.h"
#include "krn/krnmsg.h"
#include "krn/krnoper.h"
#include "server/krnhttpl.h"
#include "tests/testkit.h"
#include "utl/utlcons.h"
#include "utl/utldlg.h"

#define WEB_STATES(X)  X(After_Init, "After-Init") X(Defaults, "Defaults")
#define WEB_EVENTS(X)  X(Any_Event, "Any-Event")
#define WEB_MODULES(X) X(Drop_Event, "Drop-Event", drop_event)

DIALOG_DECLARE(web_dlg, MODULE_FN, WEB_STATES, WEB_EVENTS, WEB_MODULES)

namespace {
namespace web_dlg {
// clang-format off
constexpr Row rows[] = {
    {Defaults, Any_Event, {Drop_Event}, Defaults},
};
// clang-format on
constexpr const AGENT_DIALOG &tables = utl::dialog_agent_form<rows>;
} // namespace web_dlg
} // namespace

static void drop_event(THREAD *) {}

static const char module_name[] = "krnftpc_test";

namespace {

std::vector<std::string> console_lines;
void capture(const char *line) {
    console_lines.push_back(line);
}

class FtpMasterTest : public testkit::TempDirTest {
  protected:
    FtpMasterTest() : TempDirTest("krnftpc", true) {}
    void SetUp() override {
        if (defaults == nullptr) load_defaults_table(); // shared, built once
        TempDirTest::SetUp();
        saved_config = config;
        testkit::write_file("dorvel.cfg", "[ftp]\nenabled = 0\n");
        config = ini_dyn_load(nullptr, "dorvel.cfg");
        ASSERT_NE(config, nullptr);
        console_lines.clear();
        console_send(capture, FALSE);
        ASSERT_EQ(krn_init(), 0);
        ASSERT_EQ(krnoper_init(), 0);
    }
    void TearDown() override {
        krn_term();
        console_send(nullptr, TRUE);
        console_set_mode(0);
        sym_delete_table(config);
        config = saved_config;
        TempDirTest::TearDown();
    }
    // The web server's thread "main", as far as the FTP master looks.
    static void declare_web_server() {
        AGENT *web = agent_declare("krnhttp");
        ASSERT_NE(web, nullptr);
        agent_attach_dialog(web, web_dlg::tables);
        web->initialise = [](THREAD *) {};
        ASSERT_NE(thread_create("krnhttp", "main"), nullptr);
    }
    static void signal(const char *name) {
        const byte_t nothing = 0;
        THREAD *master = thread_lookup(KRNFTPC_AGENT, "main");
        ASSERT_NE(master, nullptr) << "before " << name;
        event_send(&master->queue->qid, NULL, name, &nothing, 1, NULL, NULL, NULL, 0);
        krn_exec_full();
    }
    static bool ftp_said_anything() {
        for (const std::string &line : console_lines)
            if (line.find("krnftpc") != std::string::npos) return true;
        return false;
    }

    CONFIG_TABLE *saved_config = nullptr;
};

} // namespace

TEST_F(FtpMasterTest, WithoutTheWebServerTheMasterEndsSilently) {
    ASSERT_EQ(krnftpc_init("./ftproot"), 0);
    EXPECT_EQ(krnftpc_init("./ftproot"), 0) << "a second start does nothing";
    EXPECT_EQ(agent_lookup(KRNFTPC_AGENT)->cur_threads, 1);
    krn_exec_full();
    EXPECT_EQ(thread_lookup(KRNFTPC_AGENT, "main"), nullptr);
    EXPECT_FALSE(ftp_said_anything());
}

TEST_F(FtpMasterTest, SwitchedOffTheMasterKeepsOnlyRestartAndShutdown) {
    declare_web_server();
    ASSERT_EQ(krnftpc_init("./ftproot"), 0);
    krn_exec_full();
    // Stray events, and a restart's own cancel, leave it waiting; so does a
    // restart while the service is still switched off.
    for (const char *name : {SOCK_CLOSED, SOCK_ERROR, SOCK_TIMEOUT, SOCK_INPUT_OK, "_CANCEL",
                             TIME_ALARM, RELOAD, FTPD_ERROR, RESTART}) {
        SCOPED_TRACE(name);
        signal(name);
        ASSERT_NE(thread_lookup(KRNFTPC_AGENT, "main"), nullptr);
    }
    EXPECT_FALSE(ftp_said_anything());
    signal(SHUTDOWN);
    EXPECT_EQ(thread_lookup(KRNFTPC_AGENT, "main"), nullptr);
    EXPECT_FALSE(ftp_said_anything());
}

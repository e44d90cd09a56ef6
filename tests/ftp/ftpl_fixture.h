// A session record over a host made from files of a scratch directory: the
// host's table (with its settings record), user file and directory file.
// The directory is the current one while a test runs.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "ftp/krnftpl.h"
#include "server/krnhttpl_list.h"
#include "server/krnhttpl_set.h"
#include "tests/testkit.h"
#include "utl/utlini.h"
#include "utl/utlmem.h"
#include "utl/utlsymb.h"

class FtpSessionTest : public testkit::TempDirTest {
  protected:
    FtpSessionTest() : TempDirTest("ftpl", true) {}

    void SetUp() override {
        TempDirTest::SetUp();
        saved_version_ = server_version;
        server_version = "Dorvel test version";
        ftpc_init_connection(&connection, 0);
    }
    void TearDown() override {
        ftpc_free_connection(&connection);
        release_host();
        server_version = saved_version_;
        TempDirTest::TearDown();
    }

    // The host: its table from host.cfg (config text), users and directories.
    void host(const std::string &config, const std::string &users = "",
              const std::string &directories = "") {
        release_host();
        testkit::write_file(at("host.cfg"), config);
        testkit::write_file(at("ftpusers.aut"), users);
        testkit::write_file(at("ftpdirs.aut"), directories);
        table_ = ini_dyn_load(NULL, "host.cfg");
        users_ = ini_dyn_load(NULL, "ftpusers.aut");
        directories_ = ini_dyn_load(NULL, "ftpdirs.aut");
        settings_ = http_settings_load(table_);
        ASSERT_NE(settings_, nullptr);
        connection.config = table_;
        connection.users = users_;
        connection.directories = directories_;
        connection.settings = settings_;
    }

    // The user is logged in as if by USER and PASS, below root.
    void login(const char *user, const std::string &root) {
        char name[64];
        snprintf(name, sizeof name, "%s", user);
        connection.argument = name;
        ASSERT_TRUE(ftpc_get_user(&connection));
        ASSERT_TRUE(ftpc_get_password(&connection));
        ASSERT_TRUE(ftpc_get_rootdir(&connection, root.c_str()));
        connection.logged_in = 1;
        connection.argument = nullptr;
    }

    std::string reply(dbyte index) {
        connection.reply = index;
        char buffer[4096];
        const size_t length = ftpc_return_message(&connection, buffer, sizeof buffer);
        EXPECT_EQ(length, strlen(buffer));
        return buffer;
    }

    FTP_CONNECTION connection{};

  private:
    void release_host() {
        for (CONFIG_TABLE **table : {&table_, &users_, &directories_})
            if (*table) sym_delete_table(*table);
        table_ = users_ = directories_ = nullptr;
        http_settings_drop(&settings_);
        connection.settings = nullptr;
    }

    CONFIG_TABLE *table_ = nullptr;
    CONFIG_TABLE *users_ = nullptr;
    CONFIG_TABLE *directories_ = nullptr;
    const HTTP_SETTINGS *settings_ = nullptr;
    const char *saved_version_ = "";
};

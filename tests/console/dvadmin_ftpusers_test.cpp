// The console's FTP user pages: the access letters written back from the
// permission flags, the permissions the user list shows, and the space used
// in megabytes.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "console/dvadmin_priv.h"
#include "ftp/krnftpl.h"
#include "tests/testkit.h"

namespace {

class FtpUserText : public testkit::MemoryTest {};

// The letters go back through the FTP server's own reading of them: each
// right it grants comes back as one letter, in the order G, P, U, D, M, R.
TEST_F(FtpUserText, LettersComeBackInOrderForTheRightsTheServerReads) {
    struct Case {
        const char *stored, *written;
    } cases[] = {
        {"", ""},     {"G", "G"},     {"rmdupg", "GPUDMR"}, {"*", "GPUDMR"},
        {"UG", "GU"}, {"RMD", "DMR"}, {"s", "P"}, // the server reads "S" as Put
        {"gG", "G"},  {"xyz", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.stored);
        EXPECT_EQ(dvadmin::access_letters(ftpc_access_bits(c.stored)), c.written);
    }
}

TEST_F(FtpUserText, AllSixLettersInAnyCaseAreListedAsAStar) {
    struct Case {
        const char *letters, *shown;
    } cases[] = {
        {"GPUDMR", "*"},      {"gpudmr", "*"},        {"GpUdMr", "*"}, {"GPUDM", "GPUDM"},
        {"RMDUPG", "RMDUPG"}, {"GPUDMRX", "GPUDMRX"}, {"", ""},        {"*", "*"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.letters);
        EXPECT_EQ(dvadmin::permissions_shown(c.letters), c.shown);
    }
}

// Trees beyond 2 GB and 4 GB come out whole.
TEST_F(FtpUserText, MegabytesHaveThreeDecimalsAndSixtyFourBits) {
    struct Case {
        int64_t bytes;
        const char *shown;
    } cases[] = {
        {0, "0.000"},
        {1, "0.000"},
        {524288, "0.500"},
        {1048576, "1.000"},
        {1572864, "1.500"},
        {1048576LL * 1000 + 1048, "1000.001"},
        {INT64_C(2147483648), "2048.000"},
        {INT64_C(5368709120), "5120.000"},
        {INT64_C(1099511627776), "1048576.000"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(dvadmin::megabytes_text(c.bytes), c.shown);
    }
}

} // namespace

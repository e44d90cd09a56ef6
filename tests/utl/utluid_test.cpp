/*
 * Checks the change from root to another user and group, the handing over of files and
 * directories, and the cached look-up of names by number. A process that has given up root cannot
 * get it back, so tests that change identity run their body in a forked child through in_child.
 * Expectations made there would be lost with the child, so it collects its failures as text and
 * sends them to the parent through a pipe. Expected values come from the system's user and group
 * database and from /proc/self/status, which ties the tests to Linux.
 */
#include "utl/utluid.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <grp.h>
#include <pwd.h>
#include <set>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// Failures seen in a forked child, sent back to the test as text.
struct ChildChecks {
    std::string failures;
    // A failed check is noted and the body goes on, so one run can report several failures.
    void expect(bool condition, const std::string &what) {
        if (!condition) failures += what + "\n";
    }
};

// Runs the body in a forked child, so that identity changes stay there;
// returns the child's failures ("" when all held).
std::string in_child(const std::function<void(ChildChecks &)> &body) {
    int channel[2];
    if (pipe(channel) != 0) return "pipe failed";
    // Output still in the buffers would be copied by the fork and could be written twice, so it is
    // flushed first.
    fflush(NULL);
    const pid_t pid = fork();
    if (pid < 0) return "fork failed";
    if (pid == 0) {
        close(channel[0]);
        ChildChecks checks;
        body(checks);
        const char *at = checks.failures.data();
        size_t left = checks.failures.size();
        // A write may take only part of the text, so the rest is sent in further rounds.
        while (left > 0) {
            const ssize_t written = write(channel[1], at, left);
            if (written <= 0) break;
            at += written;
            left -= static_cast<size_t>(written);
        }
        // Leaves at once, without exit handlers: the child must not return into the test run and
        // go on as a second copy of it.
        _exit(0);
    }
    // The parent has to close its own writing end, or the read loop would never see the end of the
    // pipe and would wait for ever.
    close(channel[1]);
    std::string failures;
    char buffer[512];
    ssize_t got;
    // The pipe is emptied before the child is waited for. The other way round, a child blocked on
    // a full pipe would never end.
    while ((got = read(channel[0], buffer, sizeof(buffer))) > 0)
        failures.append(buffer, static_cast<size_t>(got));
    close(channel[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    // A child that crashed may have sent nothing, so its status is checked too and counts as a
    // failure.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        failures += "child ended with status " + std::to_string(status) + "\n";
    return failures;
}

// The real, effective and saved ids are all kept, because a saved id of root would let the process
// take root back.
struct Ids {
    uid_t ruid, euid, suid;
    gid_t rgid, egid, sgid;
    bool operator==(const Ids &) const = default;
};

Ids current_ids() {
    Ids ids{};
    getresuid(&ids.ruid, &ids.euid, &ids.suid);
    getresgid(&ids.rgid, &ids.egid, &ids.sgid);
    return ids;
}

std::string describe(const Ids &ids) {
    std::ostringstream text;
    text << "uids " << ids.ruid << "/" << ids.euid << "/" << ids.suid << " gids " << ids.rgid << "/"
         << ids.egid << "/" << ids.sgid;
    return text.str();
}

// The supplementary groups as the kernel shows them.
std::set<gid_t> status_groups() {
    std::ifstream status("/proc/self/status");
    std::string line;
    std::set<gid_t> groups;
    while (std::getline(status, line)) {
        if (line.rfind("Groups:", 0) != 0) continue;
        // "Groups:" is 7 characters long, so a line with 4 and 24 after it gives the set {4, 24}.
        std::istringstream numbers(line.substr(7));
        unsigned long gid;
        while (numbers >> gid) groups.insert(static_cast<gid_t>(gid));
    }
    return groups;
}

// A capability set of the process as the kernel shows it ("CapEff", ...).
std::string status_caps(const char *name) {
    std::ifstream status("/proc/self/status");
    const std::string prefix = std::string(name) + ":";
    // The value is returned as the kernel's hexadecimal text, without the blanks after the colon;
    // a name that is not there gives "".
    for (std::string line; std::getline(status, line);)
        if (line.rfind(prefix, 0) == 0) return line.substr(line.find_first_not_of(" \t", prefix.size()));
    return "";
}

std::string describe(const std::set<gid_t> &groups) {
    std::string text;
    for (gid_t gid : groups) text += std::to_string(gid) + " ";
    return text;
}

// The groups the database gives the user with that primary group.
std::set<gid_t> database_groups(const char *user, gid_t gid) {
    int count = 64;
    std::vector<gid_t> groups(static_cast<size_t>(count));
    // When the array is too small the call returns -1 and puts the number needed into count, so
    // the second call has room for all.
    if (getgrouplist(user, gid, groups.data(), &count) < 0) {
        groups.resize(static_cast<size_t>(count));
        getgrouplist(user, gid, groups.data(), &count);
    }
    // count now holds the number of groups found, so the unused places, which hold 0, are cut off;
    // they would otherwise look like root's group.
    groups.resize(static_cast<size_t>(count));
    return std::set<gid_t>(groups.begin(), groups.end());
}

// Must stand in the test body itself, since GTEST_SKIP returns from the function it is used in.
#define REQUIRE_ROOT()                                                                             \
    if (geteuid() != 0) GTEST_SKIP() << "needs root: changing user and group is refused otherwise"

TEST(UidTest, DropToUserAndGroupKeepsNoRootGroup) {
    REQUIRE_ROOT();
    struct Case {
        const char *user;
        const char *group; // NULL or "": the user's own
    };
    const Case cases[] = {
        {"nobody", "nogroup"}, {"daemon", NULL},   {"daemon", ""},
        {"bin", "nogroup"},    {"postgres", NULL},
    };
    // Counts the cases that really ran, so that a machine with none of these users fails the test
    // instead of passing it unchecked.
    int run = 0;
    for (const Case &c : cases) {
        const struct passwd *user = getpwnam(c.user);
        const struct group *group = c.group && *c.group ? getgrnam(c.group) : NULL;
        if (user == NULL || (c.group && *c.group && group == NULL)) continue; // not on this machine
        run++;
        // The numbers are copied out now, because the records belong to the C library and a later
        // look-up may overwrite them.
        const uid_t uid = user->pw_uid;
        const gid_t gid = group ? group->gr_gid : user->pw_gid;
        const std::set<gid_t> expected_groups = database_groups(c.user, gid);
        const std::string failures = in_child([&](ChildChecks &check) {
            check.expect(set_uid_gid(c.user, c.group) == 0, "result not 0");
            const Ids ids = current_ids();
            check.expect(ids == Ids{uid, uid, uid, gid, gid, gid}, describe(ids));
            const std::set<gid_t> groups = status_groups();
            check.expect(groups == expected_groups, "groups " + describe(groups));
            check.expect(groups.count(0) == 0, "root group kept");
            // Of root's rights, only the one to bind ports below 1024 is kept.
            for (const char *set : {"CapEff", "CapPrm"})
                check.expect(status_caps(set) == "0000000000000400",
                             std::string(set) + " " + status_caps(set));
            // In the sets above, hexadecimal 400 is bit 10, CAP_NET_BIND_SERVICE. The inheritable
            // set must not hold even that one.
            check.expect(status_caps("CapInh") == "0000000000000000", "CapInh kept");
            // Root cannot be taken back, by any way.
            check.expect(setuid(0) == -1 && errno == EPERM, "setuid(0) allowed");
            check.expect(seteuid(0) == -1, "seteuid(0) allowed");
            check.expect(setgid(0) == -1, "setgid(0) allowed");
            // -2 means that the names are known but the change was refused; an unknown name gives
            // -1.
            check.expect(set_uid_gid("root", NULL) == -2, "root again not -2");
            check.expect(set_uid_gid("root", "root") == -2, "root/root again not -2");
            check.expect(current_ids() == ids, "ids moved after a refusal");
            // Only without a login name does get_login go by the effective user, so only then must
            // it follow the change.
            if (getlogin() == NULL)
                check.expect(get_login() == std::string(c.user),
                             "login " + std::string(get_login()));
        });
        EXPECT_EQ(failures, "") << c.user << "/" << (c.group ? c.group : "(null)");
    }
    EXPECT_GT(run, 0) << "no test user on this machine";
}

// The directory and its regular files change owner; what a link names,
// and what lies below a directory in it, stay as they were.
TEST(UidTest, GivenDirectoryFilesAndFileBelongToTheUser) {
    REQUIRE_ROOT();
    const struct passwd *nobody = getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    // mkdtemp writes the name it chose over the X characters, so this has to be an array that can
    // be changed.
    char pattern[] = "/tmp/utluid-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string top = pattern;
    const std::string given = top + "/logs";
    std::filesystem::create_directories(given + "/sub");
    for (const std::string &file : {given + "/access.log", top + "/outside", given + "/sub/deep"})
        std::ofstream(file) << "x";
    // The link points out of the given directory, so following it would hand over a file that was
    // never meant.
    ASSERT_EQ(symlink((top + "/outside").c_str(), (given + "/link").c_str()), 0);

    EXPECT_EQ(give_directory(given.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    const auto owner = [](const std::string &path) {
        struct stat info {};
        // lstat looks at the link itself; stat would report the owner of the file it names.
        lstat(path.c_str(), &info);
        return std::make_pair(info.st_uid, info.st_gid);
    };
    const auto nobodys = std::make_pair(nobody->pw_uid, nobody->pw_gid);
    const auto roots = std::make_pair(uid_t{0}, gid_t{0});
    EXPECT_EQ(owner(given), nobodys);
    EXPECT_EQ(owner(given + "/access.log"), nobodys);
    for (const std::string &kept : {top + "/outside", given + "/link", given + "/sub",
                                    given + "/sub/deep", top})
        EXPECT_EQ(owner(kept), roots) << kept;
    EXPECT_EQ(give_directory((top + "/none").c_str(), nobody->pw_uid, nobody->pw_gid), -1);
    EXPECT_EQ(errno, ENOENT);

    // A single file is made when missing; a link is refused.
    EXPECT_EQ(give_file((top + "/cgierr.log").c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    EXPECT_EQ(owner(top + "/cgierr.log"), nobodys);
    EXPECT_EQ(give_file((given + "/link").c_str(), nobody->pw_uid, nobody->pw_gid), -1);
    // The refusal is checked at the link's target, which must still belong to root.
    EXPECT_EQ(owner(top + "/outside"), roots);
    std::filesystem::remove_all(top);
}

// Unknown names change nothing, whichever of the two is unknown.
TEST(UidTest, UnknownUserOrGroupIsMinusOneAndChangesNothing) {
    // This needs no root: the names are looked up before any change is tried, so the answer is -1
    // for an ordinary user too. The child keeps the test process as it was, should a call change
    // something after all.
    const std::string failures = in_child([](ChildChecks &check) {
        const Ids before = current_ids();
        const std::set<gid_t> groups = status_groups();
        check.expect(set_uid_gid("no-such-user-dorvel", NULL) == -1, "unknown user");
        check.expect(set_uid_gid("no-such-user-dorvel", "") == -1, "unknown user, empty group");
        check.expect(set_uid_gid("no-such-user-dorvel", "nogroup") == -1, "unknown user, group");
        // The user is known here, so the group has to be looked up before the user's ids are
        // touched.
        check.expect(set_uid_gid("nobody", "no-such-group-dorvel") == -1, "unknown group");
        check.expect(set_uid_gid("", NULL) == -1, "empty user");
        check.expect(current_ids() == before, "ids changed: " + describe(current_ids()));
        check.expect(status_groups() == groups, "groups changed");
    });
    EXPECT_EQ(failures, "");
}

TEST(UidTest, PrivilegeHooksChangeNothing) {
    // No child is needed, as these calls must leave the ids of the test process alone.
    const Ids before = current_ids();
    EXPECT_EQ(set_uid_user(), 0);
    EXPECT_EQ(set_gid_user(), 0);
    EXPECT_EQ(set_uid_root(), 0);
    EXPECT_EQ(set_gid_root(), 0);
    EXPECT_EQ(current_ids(), before);
}

// Every number in the database, and some it does not know, looked up in
// patterns that keep evicting the 10-entry caches.
template <class Id>
void check_name_cache(const std::vector<std::pair<Id, std::string>> &reference,
                      const char *(*lookup)(Id)) {
    // The steps below use the indexes 0 to 21, hence at least 22 entries.
    ASSERT_GE(reference.size(), 22u);
    for (int pass = 0; pass < 3; pass++)
        for (const auto &[id, name] : reference) ASSERT_STREQ(lookup(id), name.c_str()) << id;
    // Going backwards starts with the numbers cached last, so hits come first and misses after
    // them.
    for (auto at = reference.rbegin(); at != reference.rend(); ++at)
        ASSERT_STREQ(lookup(at->first), at->second.c_str()) << at->first;

    // Ten others push everything out; ten more take their places in turn
    // and, looked up again, hit the cache and give the same texts. The
    // eleventh replaces only the oldest.
    for (size_t i = 12; i < 22; i++) lookup(reference[i].first);
    std::vector<const char *> texts;
    for (size_t i = 0; i < 10; i++) texts.push_back(lookup(reference[i].first));
    for (size_t i = 0; i < 10; i++) {
        // The pointers are compared, not only the texts: a hit must give back the very text stored
        // before.
        EXPECT_EQ(lookup(reference[i].first), texts[i]) << reference[i].first;
        EXPECT_STREQ(texts[i], reference[i].second.c_str());
    }
    // Number 10 of the list is the eleventh after the refill and pushes out number 0; numbers 1 to
    // 9 must keep their places.
    EXPECT_STREQ(lookup(reference[10].first), reference[10].second.c_str());
    for (size_t i = 1; i < 10; i++) EXPECT_EQ(lookup(reference[i].first), texts[i]) << i;
    // Number 0 has to be looked up afresh and may take the place of number 1, so the next loop
    // starts at 2.
    EXPECT_STREQ(lookup(reference[0].first), reference[0].second.c_str());
    for (size_t i = 2; i < 10; i++) EXPECT_EQ(lookup(reference[i].first), texts[i]) << i;
    EXPECT_STREQ(lookup(reference[11].first), reference[11].second.c_str());
}

TEST(UidTest, UserNamesThroughTheCache) {
    std::vector<std::pair<uid_t, std::string>> reference;
    // Several names may share one number. The set keeps each number once, and the name expected is
    // the one getpwuid gives for it, as the list may hold others.
    std::set<uid_t> seen;
    setpwent();
    while (const struct passwd *entry = getpwent()) seen.insert(entry->pw_uid);
    endpwent();
    for (uid_t uid : seen) reference.emplace_back(uid, getpwuid(uid)->pw_name);
    // Numbers the database does not know, which are cached as "<none>".
    for (uid_t uid = 4000000000u; reference.size() < 24; uid++)
        if (getpwuid(uid) == NULL) reference.emplace_back(uid, "<none>");
    // The set is in rising order, so this moves the three lowest numbers to the end, behind any
    // unknown ones.
    std::rotate(reference.begin(), reference.begin() + 3, reference.end()); // mix them in
    check_name_cache<uid_t>(reference, get_uid_name);
}

TEST(UidTest, GroupNamesThroughTheCache) {
    std::vector<std::pair<gid_t, std::string>> reference;
    std::set<gid_t> seen;
    setgrent();
    while (const struct group *entry = getgrent()) seen.insert(entry->gr_gid);
    endgrent();
    for (gid_t gid : seen) reference.emplace_back(gid, getgrgid(gid)->gr_name);
    // Fills the list up to 24 entries, above the 22 that check_name_cache needs; a database with
    // 24 or more group numbers gets none added.
    for (gid_t gid = 4000000000u; reference.size() < 24; gid++)
        if (getgrgid(gid) == NULL) reference.emplace_back(gid, "<none>");
    std::rotate(reference.begin(), reference.begin() + 3, reference.end());
    check_name_cache<gid_t>(reference, get_gid_name);
}

TEST(UidTest, LoginName) {
    // getlogin gives NULL where no one is logged in at a terminal, as in many build jobs; the name
    // of the effective user is then expected.
    const char *login = getlogin();
    const std::string expected = login ? login : getpwuid(geteuid())->pw_name;
    EXPECT_EQ(get_login(), expected);
}

} // namespace

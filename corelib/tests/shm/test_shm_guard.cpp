// The guarded create-or-open of named segments and message queues: the first
// user anywhere creates, later users open, the last user anywhere removes;
// names, lock files and permissions; the accessor over any resource manager.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <halvren/YException.h>
#include <halvren/YSafeResourceAccessor.h>
#include <halvren/YShmInitializer.h>
#include <halvren/YShmMessageQueueInitializer.h>
#include <halvren/YShmNameGuard.h>
#include <halvren/YTempDirectory.h>
#include "YShmSegmentCheck_p.h"
#include "shm_support.h"

using namespace halvren;
using shm::YShmInitializer;
using shm::YShmMessageQueueInitializer;

namespace {

// Mode bits of a path, or -1 when it does not exist.
int modeOf(const std::string& path) {
    // lstat looks at the entry itself, so a symbolic link is not followed to its target. The mask
    // drops the file type and leaves the permission bits; a failed lstat gives -1, which no masked
    // mode can equal.
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}
// These helpers spell out the prefixes again instead of asking the library, so a changed prefix
// there has to be changed here too. Shared-memory objects are looked at as plain files under
// /dev/shm, where Linux shows them.
std::string segmentPath(const std::string& name) { return "/dev/shm/__HALVREN__DATA__" + name; }
std::string queuePath(const std::string& name) { return "/dev/shm/__HALVREN__MSQ__" + name; }
// The lock directory is asked for on each call and follows the environment variables of that
// moment, so a path taken before such a change may differ from one taken after.
std::string mainLock(const std::string& name) { return lockDirectory() + "/__HALVREN_MAIN_FLK__" + name; }
std::string subLock(const std::string& name) { return lockDirectory() + "/__HALVREN_SUB_FLK__" + name; }

// Names of one test, removed with their objects and lock files at the end.
class ShmGuard : public ::testing::Test {
protected:
    // The name is recorded before the test uses it, so an ASSERT that leaves the test early still
    // gets it removed. Names a test builds by adding to this one are not recorded and need their
    // own removeGuarded.
    std::string newName(const std::string& tag) {
        _names.push_back(shmtest::uniqueName(tag));
        return _names.back();
    }
    // Runs after the test body has returned, when the users it held as local variables have
    // already gone.
    void TearDown() override {
        for (const auto& n : _names) shmtest::removeGuarded(n);
    }

private:
    std::vector<std::string> _names;
};

// Gives nullptr when the segment holds no number of that name, which the tests use to tell a fresh
// segment from an old one. The pointer leads into the mapping and ends with it.
std::uint64_t* number(YShmInitializer& init, const char* name) {
    return init.segmentManager()->find<std::uint64_t>(name).first;
}

}  // namespace

TEST(ShmTempDirectory, FromTmpdir) {
    // The value is copied because setenv and unsetenv may invalidate what getenv returned. An
    // unset TMPDIR is put back as an empty one, which gives the same directory, as the first two
    // cases show.
    const std::string saved = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "";
    const struct {
        const char* value;  // nullptr: unset
        // The directory without its trailing slash: "/var/scratch/" gives "/var/scratch", and "/"
        // gives "", so that a caller who adds "/name" gets "/name" and not "//name".
        const char* expected;
    } cases[] = {
        {nullptr, "/tmp"}, {"", "/tmp"}, {"/var/scratch/", "/var/scratch"}, {"/a/b", "/a/b"}, {"/", ""}};
    for (const auto& c : cases) {
        if (c.value)
            ::setenv("TMPDIR", c.value, 1);
        else
            ::unsetenv("TMPDIR");
        EXPECT_EQ(tempDirectory(), c.expected) << (c.value ? c.value : "(unset)");
    }
    ::setenv("TMPDIR", saved.c_str(), 1);
}

// Walks through the places in their order: the runtime directory if it is private, then a
// directory of the user's own under TMPDIR, then one under the cache. A directory that already
// exists under the cache comes before the one under TMPDIR. Everything is built below one fresh
// base directory, and the three variables are put back at the end.
TEST(ShmLockDirectory, PrivateToTheUser) {
    const char* names[] = {"TMPDIR", "XDG_RUNTIME_DIR", "XDG_CACHE_HOME"};
    // The flag tells a variable that was unset from one that was empty, so that the end of the
    // test can unset it again instead of leaving an empty value.
    std::vector<std::pair<std::string, bool>> saved;
    for (const char* n : names) saved.emplace_back(std::getenv(n) ? std::getenv(n) : "", std::getenv(n));
    // An array and not a pointer to a literal, because mkdtemp writes the chosen letters over the
    // X's.
    char base[] = "/tmp/hvt_lockdir_XXXXXX";
    ASSERT_NE(::mkdtemp(base), nullptr);
    // Zeroed, and offered to gethostname one byte short, so the text ends in a NUL even if the
    // host name is cut.
    char host[256] = {};
    ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
    // The two names the library has to arrive at by itself: one made of the effective user id, the
    // other of the host name.
    const std::string b = base, own = b + "/halvren-" + std::to_string(::geteuid()),
                      home = b + "/cache/halvren-" + host;
    ASSERT_EQ(::mkdir((b + "/run").c_str(), 0700), 0);
    // Two steps, because the umask takes bits away from mkdir's mode but not from chmod's: the
    // directory has mode 755 whatever the umask of the run.
    ASSERT_EQ(::mkdir((b + "/open").c_str(), 0700), 0);
    ASSERT_EQ(::chmod((b + "/open").c_str(), 0755), 0);
    { std::ofstream(b + "/file") << "not a directory"; }
    ::setenv("TMPDIR", base, 1);
    const struct {
        const char* runtime;   // nullptr: unset
        const char* planted;   // what stands at <tmp>/halvren-<uid> before: "", "link", "open dir"
        bool homeBefore;       // the directory under the cache exists before
        const char* cache;     // $XDG_CACHE_HOME under the base
        // A value that begins with "/" is the directory to be returned; any other is text to be
        // found in the exception's message, where the refusals stand in the order the places were
        // tried.
        std::string expected;  // the directory, or parts of the refusal
    } cases[] = {
        {"run", "", false, "cache", b + "/run"},
        {"open", "", false, "cache", own},  // not private: passed over
        {nullptr, "", false, "cache", own},
        // Taken or spoilt in the temporary directory: the home serves.
        {nullptr, "link", false, "cache", home},
        {nullptr, "open dir", false, "cache", home},
        // Once it exists, the home serves every later process.
        {nullptr, "", true, "cache", home},
        // No private place at all: each is named.
        {nullptr, "link", false, "file",
         "Refusing the lock directory " + own + ": it is a symbolic link; Refusing the cache directory " + b +
             "/file: it is not a directory"},
        {"open", "open dir", false, "file",
         "resources; Refusing the lock directory " + b + "/open: it is open to group or others (mode 755); " +
             "Refusing the lock directory " + own + ": it is open to group or others (mode 777); " +
             "Refusing the cache directory " + b + "/file"},
    };
    for (const auto& c : cases) {
        // The case before may have left a directory or a symbolic link at the user's own path.
        // rmdir takes the one and unlink the other, and the call that does not fit fails without
        // effect.
        SCOPED_TRACE(c.expected);
        ::rmdir(own.c_str());
        ::unlink(own.c_str());
        ::rmdir(home.c_str());
        // The link leads to a private directory of the same user, so what is refused is the link
        // itself and not the mode or owner of its target.
        if (std::string(c.planted) == "link") {
            ASSERT_EQ(::symlink((b + "/run").c_str(), own.c_str()), 0);
        }
        if (std::string(c.planted) == "open dir") {
            ASSERT_EQ(::mkdir(own.c_str(), 0700), 0);
            ASSERT_EQ(::chmod(own.c_str(), 0777), 0);
        }
        if (c.homeBefore) {
            // Between the cases just the innermost directory is removed, so the cache directory
            // may still stand from an earlier one, and EEXIST counts as success.
            ASSERT_EQ(::mkdir((b + "/cache").c_str(), 0700) == 0 || errno == EEXIST, true);
            ASSERT_EQ(::mkdir(home.c_str(), 0700), 0);
        }
        if (c.runtime)
            ::setenv("XDG_RUNTIME_DIR", (b + "/" + c.runtime).c_str(), 1);
        else
            ::unsetenv("XDG_RUNTIME_DIR");
        ::setenv("XDG_CACHE_HOME", (b + "/" + c.cache).c_str(), 1);
        if (c.expected.front() == '/') {
            EXPECT_EQ(lockDirectory(), c.expected);
            // The returned directory must already exist, as a result of the call where the case
            // did not make it, and be open to its owner alone.
            struct stat st;
            ASSERT_EQ(::lstat(c.expected.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 07777, 0700u);
        } else {
            try {
                lockDirectory();
                ADD_FAILURE() << "accepted";
            } catch (const YRuntimeException& e) {
                EXPECT_NE(std::string(e.what()).find(c.expected), std::string::npos) << e.what();
            }
        }
    }
    ::unlink(own.c_str());
    ::rmdir(own.c_str());
    ::rmdir(home.c_str());
    ::unlink((b + "/file").c_str());
    // The order matters, since rmdir takes none but empty directories: the subdirectories go
    // first, and the empty suffix at the end stands for the base itself.
    for (const char* d : {"/run", "/open", "/cache", ""}) ::rmdir((b + d).c_str());
    for (std::size_t i = 0; i < saved.size(); ++i) {
        if (saved[i].second)
            ::setenv(names[i], saved[i].first.c_str(), 1);
        else
            ::unsetenv(names[i]);
    }
}

// Accepted names come back unchanged; a refused one must be named in the message with its control
// bytes written out, as "\x00" for NUL. Bytes above 0x7f pass, so the UTF-8 name with an accent is
// accepted, while 0x7f itself is refused.
TEST(ShmName, OneCheckForEveryKind) {
    const std::size_t most = shm::YShmNameGuard::maxNameLength;
    const struct {
        // A std::string with a given length, because a C string would end at the NUL: "nul\0tail"
        // has to arrive with all its 8 bytes.
        std::string name;
        const char* refusal;  // nullptr: accepted
    } cases[] = {
        {"plain", nullptr},
        {"dots.in-name_1", nullptr},
        {"caf\xc3\xa9", nullptr},
        {std::string(most, 'n'), nullptr},
        {std::string(most + 1, 'n'), "201 bytes, more than 200 are not allowed"},
        {"a/b", "\"/\" is not allowed"},
        {"/", "\"/\" is not allowed"},
        {"..", "\"..\" is not allowed"},
        {"x..y", "\"..\" is not allowed"},
        {std::string("nul\0tail", 8), "\"nul\\x00tail\": NUL and other control characters are not allowed"},
        {"tab\tname", "\"tab\\x09name\": NUL and other control characters are not allowed"},
        {"line\n", "control characters"},
        {"del\x7f", "control characters"},
        {"\x01", "control characters"},
        {"", "\"\": the empty name is not allowed"},
    };
    for (const auto& c : cases) {
        if (!c.refusal) {
            EXPECT_EQ(shm::YShmNameGuard::checkedName(c.name), c.name);
            continue;
        }
        try {
            shm::YShmNameGuard::checkedName(c.name);
            ADD_FAILURE() << "accepted: " << c.name;
        } catch (const YRuntimeException& e) {
            EXPECT_NE(std::string(e.what()).find(c.refusal), std::string::npos) << e.what();
        }
    }
}

TEST_F(ShmGuard, NamesThatWouldLeaveTheirPlaceAreRefused) {
    const std::string base = newName("bad");
    // Both initializers have to refuse the same names, and before they touch the disk: a lock file
    // left behind here would mean that the check came too late.
    for (const std::string& bad : {base + "/x", "../" + base, base + "..x", base + "\n", base + "\x7f",
                                   base + "\t", base + std::string(shm::YShmNameGuard::maxNameLength, 'n')}) {
        EXPECT_THROW(YShmInitializer(bad.c_str(), 1 << 16), YRuntimeException) << bad;
        EXPECT_THROW(YShmMessageQueueInitializer(bad.c_str(), 16, 4), YRuntimeException) << bad;
        EXPECT_EQ(modeOf(mainLock(bad)), -1) << bad;  // nothing was created on the way
        EXPECT_EQ(modeOf(subLock(bad)), -1) << bad;
    }
    // A null name ends in the library's exception too, not in a crash.
    EXPECT_THROW(YShmInitializer(nullptr, 1 << 16), YRuntimeException);
    EXPECT_EQ(modeOf(mainLock(base)), -1);
    // Single dots, a minus and an underscore are allowed; it takes two dots in a row to be
    // refused.
    YShmInitializer fine((base + ".ok-name_1").c_str(), 1 << 16);
    EXPECT_NE(fine.segmentManager(), nullptr);
    newName("unused");
    shmtest::removeGuarded(base + ".ok-name_1");
    // The longest name fits every object and lock file made of it.
    const std::string longest = base + std::string(shm::YShmNameGuard::maxNameLength - base.size(), 'n');
    {
        // 200 bytes of name and the 20 of "__HALVREN_MAIN_FLK__", the longest prefix used here,
        // make 220, within the 255 bytes Linux allows a file name. The block ends the segment's
        // use before the queue takes the same name.
        YShmInitializer segment(longest.c_str(), 1 << 16);
        EXPECT_EQ(modeOf(segmentPath(longest)), 0600);
    }
    {
        YShmMessageQueueInitializer queue(longest.c_str(), 16, 4);
        EXPECT_EQ(modeOf(queuePath(longest)), 0600);
    }
    shmtest::removeGuarded(longest);
}

TEST_F(ShmGuard, FirstUserReplacesALeftoverOwnerOnly) {
    const std::string name = newName("first");
    {
        // A segment left behind by users that ended without removing it.
        image::YShmSegment stale(boost::interprocess::create_only, ("__HALVREN__DATA__" + name).c_str(),
                                 1 << 20);
        // Boost leaves the object in place when this mapping goes, which makes it a leftover with
        // no user. Its size of 1 << 20 and the number in it both differ from what the first user
        // makes.
        stale.construct<std::uint64_t>("stale")(1);
    }
    YShmInitializer init(name.c_str(), 1 << 16);
    EXPECT_EQ(number(init, "stale"), nullptr);
    struct stat st;
    ASSERT_EQ(::stat(segmentPath(name).c_str(), &st), 0);
    // The size asked for now, 65536 bytes, and not the leftover's 1048576: the object was made
    // anew and not opened and reused.
    EXPECT_EQ(st.st_size, 1 << 16);
    EXPECT_EQ(modeOf(segmentPath(name)), 0600);
    EXPECT_EQ(modeOf(mainLock(name)), 0600);
    EXPECT_EQ(modeOf(subLock(name)), 0600);
}

TEST_F(ShmGuard, SegmentOfARunningMakerWithOtherLocksIsNotReplaced) {
    const std::string name = newName("elsewhere");
    char dir[] = "/tmp/hvt_runtime_XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    // With one directory for both processes the maker's locks would be seen here, and the test
    // would show nothing.
    ASSERT_NE(std::string(dir), lockDirectory());
    {
        // The maker keeps its lock files in a directory this process does not see.
        shmtest::HelperProcess maker({"/usr/bin/env", std::string("XDG_RUNTIME_DIR=") + dir});
        ASSERT_EQ(maker.call("init " + name + " 65536"), "ok");
        ASSERT_EQ(maker.call("write v 42"), "42");
        // The helper is asked for its own process id, since the refusal below has to name exactly
        // that process.
        const std::string pid = maker.call("pid");
        try {
            YShmInitializer other(name.c_str(), 1 << 16);
            ADD_FAILURE() << "the running maker's segment was replaced";
        } catch (const YRuntimeException& e) {
            const std::string what = e.what();
            EXPECT_NE(what.find("is in use by process " + pid +
                                ", which keeps its lock files in another "
                                "directory than " +
                                lockDirectory()),
                      std::string::npos)
                << what;
            EXPECT_NE(what.find("nothing was changed"), std::string::npos) << what;
        }
        // The refused user leaves its lock directory as it found it.
        EXPECT_EQ(modeOf(mainLock(name)), -1);
        EXPECT_EQ(modeOf(subLock(name)), -1);
        // The object of the name is still the maker's, with what it holds.
        image::YShmSegment seen(boost::interprocess::open_only, ("__HALVREN__DATA__" + name).c_str());
        const auto* v = seen.find<std::uint64_t>("v").first;
        ASSERT_NE(v, nullptr);
        // Read through a second mapping opened after the refusal. That it then follows the maker's
        // write of 43 shows that both still look at one object, and not at a new one under the old
        // name.
        EXPECT_EQ(*v, 42u);
        EXPECT_EQ(maker.call("write v 43"), "43");
        EXPECT_EQ(*v, 43u);
        // SIGKILL gives the maker no chance to remove anything, so the segment stays behind
        // without a running user.
        maker.kill();
    }
    // Its maker gone, the segment is a leftover and is replaced.
    {
        YShmInitializer init(name.c_str(), 1 << 16);
        EXPECT_EQ(number(init, "v"), nullptr);
    }
    EXPECT_EQ(modeOf(segmentPath(name)), -1);
    // The killed maker's lock files may still stand in its own directory. They go first, and the
    // rmdir that follows succeeds if nothing else was left there.
    for (const char* prefix : {"/__HALVREN_MAIN_FLK__", "/__HALVREN_SUB_FLK__"})
        ::unlink((dir + std::string(prefix) + name).c_str());
    EXPECT_EQ(::rmdir(dir), 0);
}

TEST_F(ShmGuard, UsersOfOneProcessShareTheMapping) {
    const std::string name = newName("same");
    {
        YShmInitializer a(name.c_str(), 1 << 16);
        YShmInitializer b(name.c_str(), 1 << 16);
        // A copy is a user of its own: it gets the same mapping and must go as well before the
        // segment is removed.
        YShmInitializer c(a);
        EXPECT_EQ(a.segmentManager(), b.segmentManager());
        EXPECT_EQ(a.segmentManager(), c.segmentManager());
        a.segmentManager()->construct<std::uint64_t>("v")(5);
    }
    // The three users have left, so the object is gone from the system and the next user starts
    // with an empty segment.
    EXPECT_EQ(modeOf(segmentPath(name)), -1);
    YShmInitializer fresh(name.c_str(), 1 << 16);
    EXPECT_EQ(number(fresh, "v"), nullptr);
}

TEST_F(ShmGuard, LastUserOfTheLastProcessRemoves) {
    const std::string name = newName("last");
    shmtest::HelperProcess helper;
    // The other process creates, this one opens; the other leaves first.
    ASSERT_EQ(helper.call("init " + name + " 65536"), "ok");
    ASSERT_EQ(helper.call("write v 42"), "42");
    // The other process is the first user, so this one opens: it finds the 42 written there, and
    // its own 7 is read back by the helper.
    auto mine = std::make_unique<YShmInitializer>(name.c_str(), 1 << 16);
    ASSERT_NE(number(*mine, "v"), nullptr);
    EXPECT_EQ(*number(*mine, "v"), 42u);
    *number(*mine, "v") = 7;
    EXPECT_EQ(helper.call("read v"), "7");
    ASSERT_EQ(helper.call("drop"), "ok");
    // The helper made the segment but leaves it in place, because what decides is who leaves last
    // and not who created.
    EXPECT_EQ(modeOf(segmentPath(name)), 0600);
    mine.reset();
    EXPECT_EQ(modeOf(segmentPath(name)), -1);

    // This process creates, the other opens and stays; this one leaves first.
    mine = std::make_unique<YShmInitializer>(name.c_str(), 1 << 16);
    EXPECT_EQ(number(*mine, "v"), nullptr);
    mine->segmentManager()->construct<std::uint64_t>("v")(9);
    ASSERT_EQ(helper.call("init " + name + " 65536"), "ok");
    EXPECT_EQ(helper.call("read v"), "9");
    mine.reset();
    // The same with the parts exchanged: the creator goes first and the object stays until the
    // helper drops it.
    EXPECT_EQ(modeOf(segmentPath(name)), 0600);
    ASSERT_EQ(helper.call("drop"), "ok");
    EXPECT_EQ(modeOf(segmentPath(name)), -1);
    EXPECT_EQ(helper.finish(), 0);
}

TEST_F(ShmGuard, EachUserHoldsItsOwnLock) {
    // Two users in one process, the first leaves: the second still marks the
    // name as used, so another process opens the live segment.
    const std::string name = newName("own");
    auto first = std::make_unique<YShmInitializer>(name.c_str(), 1 << 16);
    YShmInitializer second(name.c_str(), 1 << 16);
    second.segmentManager()->construct<std::uint64_t>("v")(11);
    // If the name's mark went with the first user, the helper would take itself for a first user,
    // replace the segment and find no 11 in it.
    first.reset();
    shmtest::HelperProcess helper;
    ASSERT_EQ(helper.call("init " + name + " 65536"), "ok");
    EXPECT_EQ(helper.call("read v"), "11");
    ASSERT_EQ(helper.call("drop"), "ok");
    // The helper has left again, and since this user remains, it must not have removed anything.
    EXPECT_EQ(*number(second, "v"), 11u);
    EXPECT_EQ(helper.finish(), 0);
}

TEST_F(ShmGuard, SymbolicLinkAsLockFileIsRefused) {
    const std::string name = newName("link");
    // The target lies outside the names the fixture removes, so the test unlinks it itself.
    const std::string target = tempDirectory() + "/" + name + ".target";
    // The temporary stream is closed at the end of the statement, so the text is in the file
    // before the link is tried.
    std::ofstream(target) << "keep";
    ASSERT_EQ(::symlink(target.c_str(), mainLock(name).c_str()), 0);
    EXPECT_THROW(YShmInitializer(name.c_str(), 1 << 16), YRuntimeException);
    EXPECT_EQ(modeOf(segmentPath(name)), -1);
    // The text must be unchanged: opening the lock through the link could have emptied or
    // overwritten a file of the user that has nothing to do with locks.
    std::ifstream in(target);
    std::string text;
    in >> text;
    EXPECT_EQ(text, "keep");
    ::unlink(target.c_str());
}

TEST_F(ShmGuard, MessageQueueBetweenProcesses) {
    const std::string name = newName("queue");
    shmtest::HelperProcess helper;
    ASSERT_EQ(helper.call("mqinit " + name + " 64 4"), "ok");
    {
        // The helper made the queue, so this user opens it and finds the helper's limits of 4
        // messages of 64 bytes.
        YShmMessageQueueInitializer mine(name.c_str(), 64, 4);
        auto* queue = mine.messageQueue();
        EXPECT_EQ(queue->get_max_msg_size(), 64u);
        EXPECT_EQ(queue->get_max_msg(), 4u);
        EXPECT_EQ(modeOf(queuePath(name)), 0600);
        queue->send("hello", 5, 0);
        EXPECT_EQ(helper.call("mqrecv"), "hello");
        ASSERT_EQ(helper.call("mqsend back"), "ok");
        // Boost refuses to receive into a buffer smaller than the queue's largest message, so it
        // has the full 64 bytes. The helper has already answered "ok" to its send, so receive
        // finds a message and does not wait.
        char text[64];
        boost::interprocess::message_queue::size_type n = 0;
        unsigned priority = 0;
        queue->receive(text, sizeof text, n, priority);
        // The message carries no NUL at its end; its length comes from n.
        EXPECT_EQ(std::string(text, n), "back");
    }
    EXPECT_EQ(modeOf(queuePath(name)), 0600);
    ASSERT_EQ(helper.call("mqdrop"), "ok");
    EXPECT_EQ(modeOf(queuePath(name)), -1);
    EXPECT_EQ(helper.finish(), 0);
}

TEST_F(ShmGuard, QueueUnderANameHeldAsSegmentElsewhere) {
    const std::string name = newName("kind");
    shmtest::HelperProcess helper;
    ASSERT_EQ(helper.call("init " + name + " 65536"), "ok");
    // The helper's segment marks the name as used, so this process comes as a later user and tries
    // to open a queue instead of creating one, and there is none.
    EXPECT_THROW(YShmMessageQueueInitializer(name.c_str(), 16, 4), YRuntimeException);
    // The failed attempt released its locks: once the other user has gone,
    // this process is the first user again.
    ASSERT_EQ(helper.call("drop"), "ok");
    YShmMessageQueueInitializer queue(name.c_str(), 16, 4);
    EXPECT_EQ(modeOf(queuePath(name)), 0600);
    EXPECT_EQ(helper.finish(), 0);
}

namespace {

// A resource manager whose resource is an entry of a table in this process,
// recording every call; create() or open() fail when told to.
struct TableResource {
    // The table and the log are static so that copies of a TableResource work on the same ones,
    // and the test can look at them from outside. They outlive a single test, which therefore
    // clears the log before it counts.
    static std::map<std::string, std::unique_ptr<int>>& objects() {
        static std::map<std::string, std::unique_ptr<int>> table;
        return table;
    }
    static std::vector<std::string>& calls() {
        static std::vector<std::string> log;
        return log;
    }

    // First among the members, so that TableResource{name} sets it and leaves both failure flags
    // false.
    std::string _name;
    bool failCreate = false;
    bool failOpen = false;

    const std::string& name() const { return _name; }
    int* create() {
        // Logged before anything can fail, so a call that throws is in the log as well.
        calls().push_back("create");
        if (failCreate) throw YRuntimeException("no room for " + _name);
        // An entry already there is replaced and its number freed, which ends pointers handed out
        // for it. The table owns the number; callers get a plain pointer that holds until remove()
        // or the next create().
        auto& entry = objects()[_name];
        entry = std::make_unique<int>(0);
        return entry.get();
    }
    int* open() {
        calls().push_back("open");
        const auto it = objects().find(_name);
        if (failOpen || it == objects().end()) throw YRuntimeException("nothing to open: " + _name);
        return it->second.get();
    }
    // Only logged: a user that leaves must not touch the entry, which other users may still point
    // to.
    void close() noexcept { calls().push_back("close"); }
    void remove() noexcept {
        calls().push_back("remove");
        objects().erase(_name);
    }
};

using Accessor = YSafeResourceAccessor<TableResource>;
using Calls = std::vector<std::string>;

// The message of the YRuntimeException that f throws, or "" when none.
template <class F>
std::string refusal(F f) {
    // Catches the library's exception alone; one of another type passes through and fails the
    // test.
    try {
        f();
    } catch (const YRuntimeException& e) {
        return e.what();
    }
    return std::string();
}

}  // namespace

// Follows the calls the accessor makes on its manager. The first user leads to create, the second
// and the copy to one open each, and every user that leaves to one close; remove comes once, after
// the last close.
TEST_F(ShmGuard, AccessorFirstUserCreatesLaterOnesOpenLastRemoves) {
    const std::string name = newName("accessor");
    TableResource::calls().clear();
    auto first = std::make_unique<Accessor>(TableResource{name});
    EXPECT_TRUE(first->created());
    EXPECT_EQ(first->name(), name);
    ASSERT_NE(first->resource(), nullptr);
    *first->resource() = 17;
    {
        Accessor second(TableResource{name});
        // Copying an accessor opens the resource again instead of sharing the first one's use, so
        // the copy did not create and has a close of its own.
        Accessor copy(*first);
        EXPECT_FALSE(second.created());
        EXPECT_FALSE(copy.created());
        EXPECT_EQ(second.resource(), first->resource());
        EXPECT_EQ(*copy.resource(), 17);
        EXPECT_EQ(modeOf(mainLock(name)), 0600);
        EXPECT_EQ(modeOf(subLock(name)), 0600);
    }
    // The other users left: nothing was removed.
    EXPECT_EQ(TableResource::calls(), (Calls{"create", "open", "open", "close", "close"}));
    first.reset();
    EXPECT_EQ(TableResource::calls(), (Calls{"create", "open", "open", "close", "close", "close", "remove"}));
    EXPECT_EQ(TableResource::objects().count(name), 0u);
}

TEST_F(ShmGuard, AccessorThatFailsLeavesTheNameAsItWas) {
    const std::string name = newName("failing");
    TableResource::calls().clear();
    // The first user's create fails: it is no user, so the next one creates.
    TableResource failing{name};
    failing.failCreate = true;
    // The exception of create() has to reach the caller with its message unchanged.
    EXPECT_EQ(refusal([&] { Accessor a(failing); }), "no room for " + name);
    auto holder = std::make_unique<Accessor>(TableResource{name});
    // That this user creates shows that the failed one gave back its hold on the name; otherwise
    // this would have been an open, of an entry that does not exist.
    EXPECT_TRUE(holder->created());

    // A later user's open fails: the holder keeps the resource and, as the
    // last user, removes it.
    TableResource badOpen{name};
    badOpen.failOpen = true;
    // The entry exists here, so it is the flag that makes open() fail.
    EXPECT_EQ(refusal([&] { Accessor b(badOpen); }), "nothing to open: " + name);
    EXPECT_EQ(TableResource::objects().count(name), 1u);
    TableResource::calls().clear();
    holder.reset();
    // Had the failed user still counted, the holder would not be the last one and "remove" would
    // be missing.
    EXPECT_EQ(TableResource::calls(), (Calls{"close", "remove"}));

    // A name that would leave its place: refused before any call.
    TableResource::calls().clear();
    EXPECT_THROW(Accessor(TableResource{"../" + name}), YRuntimeException);
    EXPECT_TRUE(TableResource::calls().empty());
}

// A segment in use whose header another process of the user overwrote: the
// next process that opens it gets a YRuntimeException naming the fault, and
// neither spins, crashes nor fails in a lock. The segment stays for its users.
TEST_F(ShmGuard, ADamagedSegmentHeaderIsRefusedByTheProcessThatOpensIt) {
    using shm::detail::AlgorithmView;
    using shm::detail::ManagerView;
    using shm::detail::TreeView;
    constexpr std::size_t size = 1 << 16, at = shm::detail::managerAt;
    constexpr std::size_t algorithmAt = at + offsetof(ManagerView, algorithm);
    const std::string name = newName("damaged");
    // Stays alive through all the cases and so keeps the name in use. Without it the helper would
    // be a first user, replace the damaged segment as a leftover and answer "ok".
    YShmInitializer holder(name.c_str(), size);
    holder.segmentManager()->construct<std::uint64_t>("kept")(7);
    unsigned char* const base = shmtest::mapDataObject(name, size);
    ASSERT_NE(base, nullptr);
    // A copy of everything up to the end of the manager's header. The cases write within these
    // bytes, so putting them back mends the segment without touching the objects in it.
    const std::vector<unsigned char> good(base, base + at + sizeof(ManagerView));
    auto word = [&](std::size_t offset, std::uint64_t value) {
        std::memcpy(base + offset, &value, sizeof value);
    };
    // A fixed seed, so every run writes the same noise and a failure can be repeated.
    std::mt19937_64 random(7);
    auto noise = [&](std::size_t from) {
        for (std::size_t k = from; k < good.size(); ++k) base[k] = static_cast<unsigned char>(random());
    };
    // Reaches into glibc's own layout of a mutex, so this test is tied to that library.
    const std::size_t kindAt = offsetof(pthread_mutex_t, __data.__kind);
    // Links are distances from their own place, not addresses. 8 * 65536 therefore leads past the
    // end of the segment, and -8 * 64 wraps in unsigned arithmetic to -512, which leads backwards
    // out of it.
    const std::size_t freeRoot =
        algorithmAt + offsetof(AlgorithmView, freeBlocks) + offsetof(TreeView, links);
    const std::size_t namedLeft = at + offsetof(ManagerView, named) + offsetof(TreeView, links) + 8;
    const struct {
        const char* what;
        std::function<void()> damage;
        // A part of the message that belongs to this fault, so that a refusal for another reason
        // does not pass. The size case writes 4 * 65536, and the message must give it as 262144.
        const char* says;
    } cases[] = {
        {"zeroed", [&] { std::memset(base, 0, good.size()); }, "never finished (0)"},
        {"random bytes", [&] { noise(0); }, "never finished"},
        {"random bytes behind the state word", [&] { noise(4); }, "is damaged: "},
        {"size beyond the segment", [&] { word(algorithmAt + offsetof(AlgorithmView, size), 4 * size); },
         "its header gives 262144 bytes, the object has"},
        {"size of a manager header",
         [&] { word(algorithmAt + offsetof(AlgorithmView, extraHeaderBytes), 1u << 30); },
         "bytes of manager header"},
        {"more allocated than there is",
         [&] { word(algorithmAt + offsetof(AlgorithmView, allocated), size * 2); }, "allocated of"},
        {"allocator lock of another kind", [&] { word(algorithmAt + kindAt, 0x7fff); },
         "a lock of its header"},
        {"index lock of another kind", [&] { word(at + offsetof(ManagerView, indexLock) + kindAt, 0); },
         "a lock of its header"},
        {"free-block root out of range", [&] { word(freeRoot, 8 * size); }, "free-block tree points outside"},
        {"free-block root before the segment", [&] { word(freeRoot, std::uint64_t(-8) * 64); },
         "free-block tree points outside"},
        {"named-object link out of range", [&] { word(namedLeft, std::uint64_t(1) << 40); },
         "named-object tree points outside"},
        {"named count beyond the segment", [&] { word(at + offsetof(ManagerView, named), size); },
         "named-object count"},
    };
    for (const auto& c : cases) {
        c.damage();
        shmtest::HelperProcess helper;
        const std::string reply = helper.call("init " + name + " " + std::to_string(size));
        // rfind from position 0 can match at the very start alone, so this asks whether the reply
        // begins with the text. A helper that hung would give "<timeout>" instead.
        EXPECT_EQ(reply.rfind("error YRuntimeException: The shared-memory segment __HALVREN__DATA__" + name +
                                  " is damaged: ",
                              0),
                  0u)
            << c.what << ": " << reply;
        EXPECT_NE(reply.find(c.says), std::string::npos) << c.what << ": " << reply;
        // Mended before the next case, so that each one meets a single fault and not the remains
        // of the last.
        std::memcpy(base, good.data(), good.size());
        // Status 0 shows that the helper outlived the refusal and ended in the ordinary way.
        EXPECT_EQ(helper.finish(), 0) << c.what;
    }
    // Mended, it serves again, with what it held.
    shmtest::HelperProcess helper;
    EXPECT_EQ(helper.call("init " + name + " " + std::to_string(size)), "ok");
    // The number written before the damage is still there, so the refused processes neither
    // replaced nor changed the segment.
    EXPECT_EQ(helper.call("read kept"), "7");
    EXPECT_EQ(helper.finish(), 0);
    ::munmap(base, size);
}

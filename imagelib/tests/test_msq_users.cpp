// Objects another user made under the names of a channel: the victim, an
// unprivileged process started from a test that runs as root, refuses them
// with a clear error and maps none of them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <yimage/YMessageQueue.h>
#include "msq_support.h"
#include "two_users.h"

namespace {

constexpr uid_t victim = 65534;

// Runs the peer on the channel as the victim, with its own temporary
// directory; returns what it printed.
std::string runVictim(const std::string& channel, const std::string& tmp) {
    const std::string command =
        "setpriv --reuid=" + std::to_string(victim) + " --regid=" + std::to_string(victim) +
        " --clear-groups env -u XDG_RUNTIME_DIR -u XDG_CACHE_HOME HOME=" + tmp + "/no-home TMPDIR=" + tmp +
        " timeout 20 " + YIMAGE_MSQ_PEER + " " + channel + " 2>&1";
    FILE* out = ::popen(command.c_str(), "r");
    if (!out) return "<popen failed>";
    std::string text;
    char buffer[512];
    // The peer that opened waits for commands: only a refusal ends it.
    while (std::fgets(buffer, sizeof buffer, out)) {
        text += buffer;
        if (text.rfind("opened", 0) == 0) break;
    }
    ::pclose(out);
    return text;
}

void plantSharedMemory(const std::string& name) {
    const int fd = ::shm_open(("/" + name).c_str(), O_RDWR | O_CREAT | O_EXCL, 0666);
    ASSERT_GE(fd, 0) << name;
    ::fchmod(fd, 0666);
    const std::string evil(8192, 'E');
    ASSERT_EQ(::write(fd, evil.data(), evil.size()), ssize_t(evil.size()));
    ::close(fd);
}

}  // namespace

TEST(MessageQueueUsers, ObjectsOfAnotherUserAreRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a second, unprivileged user";
    char tmpl[] = "/tmp/ymq_users_XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    const std::string tmp = tmpl;
    ASSERT_EQ(::chmod(tmp.c_str(), 01777), 0);  // a shared temporary directory
    const std::string lockDir = tmp + "/halvren-" + std::to_string(victim);

    struct Case {
        const char* planted;
        const char* expected;  // in the victim's error
    };
    const Case cases[] = {
        {"lock directory", "Refusing the lock directory"},
        {"lock file", "Refusing the lock file"},
        // One the victim may not even open: refused with the same message.
        {"closed lock file", "Refusing the lock file"},
        {"channel object", "belongs to user 0"},
        {"data segment", "belongs to user 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.planted);
        const std::string channel = msqtest::freshChannel("users");
        ::rmdir(lockDir.c_str());
        ASSERT_EQ(::mkdir(lockDir.c_str(), 0777), 0);
        ::chmod(lockDir.c_str(), 0777);
        if (std::string(c.planted) != "lock directory") {
            // The victim's own directory, with a planted file at most.
            ASSERT_EQ(::chown(lockDir.c_str(), victim, victim), 0);
            ASSERT_EQ(::chmod(lockDir.c_str(), 0700), 0);
        }
        std::string plantedFile;
        if (std::string(c.planted).find("lock file") != std::string::npos) {
            plantedFile = lockDir + "/__HALVREN_OSTREL_FLK_MAIN_" + channel;
            const int fd = ::open(plantedFile.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
            ASSERT_GE(fd, 0);
            if (std::string(c.planted) == "lock file") ::fchmod(fd, 0666);
            ::close(fd);
        }
        if (std::string(c.planted) == "channel object")
            plantSharedMemory("__HALVREN_OSTREL_MSQ_ADMIN_" + channel);
        if (std::string(c.planted) == "data segment")
            plantSharedMemory("__HALVREN_OSTREL_MSQ_DATA_1" + channel);

        const std::string said = runVictim(channel, tmp);
        EXPECT_EQ(said.rfind("error ", 0), 0u) << said;
        EXPECT_NE(said.find(c.expected), std::string::npos) << said;
        // What was planted is still there, unchanged in owner.
        struct stat st;
        if (!plantedFile.empty()) {
            ASSERT_EQ(::stat(plantedFile.c_str(), &st), 0);
            EXPECT_EQ(st.st_uid, 0u);
            ::unlink(plantedFile.c_str());
        }
        msqtest::removeChannel(channel);
        ::rmdir(lockDir.c_str());
        for (const char* prefix : {"__HALVREN_OSTREL_FLK_MAIN_", "__HALVREN_OSTREL_FLK_SUB_"})
            ::unlink((lockDir + "/" + prefix + channel).c_str());
        ::rmdir(lockDir.c_str());
    }
    ::rmdir(tmp.c_str());
}

namespace {

constexpr uid_t owner = shmtest::TwoUsers::owner, other = shmtest::TwoUsers::other;

class TwoUsers : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "needs root to run processes of two other users";
        ASSERT_TRUE(users.make());
        channel = msqtest::freshChannel("users");
    }
    void TearDown() override {
        peers.clear();
        msqtest::removeChannel(channel);
    }
    // The peer on the channel as the user, with the shared temporary directory.
    msqtest::Peer& start(uid_t uid) {
        peers.push_back(std::make_unique<msqtest::Peer>(channel, users.runAs(uid)));
        return *peers.back();
    }
    // Owner and inode of the channel's shared object; {-1, 0} when missing.
    std::pair<long, ino_t> channelObject() const {
        struct stat st;
        if (::stat(("/dev/shm/__HALVREN_OSTREL_MSQ_ADMIN_" + channel).c_str(), &st) != 0) return {-1, 0};
        return {long(st.st_uid), st.st_ino};
    }

    shmtest::TwoUsers users;
    std::string channel;
    std::vector<std::unique_ptr<msqtest::Peer>> peers;
};

}  // namespace

TEST_F(TwoUsers, ALockDirectoryTakenByAnotherUserIsPassedOver) {
    // The other user takes the name of the owner's directory in the shared
    // temporary directory first.
    const std::string taken = users.tmp + "/halvren-" + std::to_string(owner);
    ASSERT_EQ(::mkdir(taken.c_str(), 0700), 0);
    ASSERT_EQ(::chown(taken.c_str(), other, other), 0);
    ASSERT_EQ(start(owner).line(), "opened");
    const auto made = channelObject();
    EXPECT_EQ(made.first, long(owner));
    // A second process of the owner meets the first: it opens the same
    // object instead of making its own.
    ASSERT_EQ(start(owner).line(), "opened");
    EXPECT_EQ(channelObject(), made);
    char host[256] = {};
    ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
    struct stat st;
    const std::string lock =
        users.homeOf(owner) + "/.cache/halvren-" + host + "/__HALVREN_OSTREL_FLK_MAIN_" + channel;
    ASSERT_EQ(::lstat(lock.c_str(), &st), 0) << lock;
    EXPECT_EQ(st.st_uid, owner);
    // Nothing of the owner's went into the taken directory.
    EXPECT_TRUE(std::filesystem::is_empty(taken));
}

TEST_F(TwoUsers, AChannelOfAnotherUserIsRefusedToRootAsToAnyone) {
    ASSERT_EQ(start(owner).line(), "opened");
    const auto made = channelObject();
    ASSERT_EQ(made.first, long(owner));
    const std::string refusal = "Refusing the shared-memory object __HALVREN_OSTREL_MSQ_ADMIN_" + channel +
                                ": it belongs to user " + std::to_string(owner) +
                                ", not to the current user ";
    const std::string byOther = start(other).line();
    EXPECT_EQ(byOther.rfind("error " + refusal + std::to_string(other), 0), 0u) << byOther;
    try {
        halvren::imglib::YMessageQueue byRoot(channel.c_str());
        ADD_FAILURE() << "root opened another user's channel";
    } catch (const halvren::imglib::YMessageQueueException& e) {
        EXPECT_EQ(std::string(e.what()), refusal + "0");
    }
    // The owner's object is where it was, and the owner's channel still works.
    EXPECT_EQ(channelObject(), made);
    ASSERT_EQ(start(owner).line(), "opened");
    EXPECT_EQ(channelObject(), made);
}

namespace {

// The channel's shared object, mapped by the test to be damaged.
struct MappedObject {
    explicit MappedObject(const std::string& name) {
        fd = ::shm_open(("/" + name).c_str(), O_RDWR, 0);
        struct stat st;
        if (fd < 0 || ::fstat(fd, &st) != 0) return;
        size = std::size_t(st.st_size);
        bytes = static_cast<char*>(::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
    }
    ~MappedObject() {
        if (bytes && bytes != MAP_FAILED) ::munmap(bytes, size);
        if (fd >= 0) ::close(fd);
    }
    int fd = -1;
    std::size_t size = 0;
    char* bytes = nullptr;
};

}  // namespace

TEST(MessageQueueUsers, ADamagedChannelObjectIsAnErrorNotACrash) {
    using halvren::imglib::YMessageQueue;
    using halvren::imglib::YMessageQueueException;
    const std::string channel = msqtest::freshChannel("damaged");
    const std::string object = "__HALVREN_OSTREL_MSQ_ADMIN_" + channel;
    YMessageQueue main(channel.c_str());
    {
        // A text record claiming more than a record holds: refused, dropped,
        // and the channel goes on.
        YMessageQueue sub(channel.c_str());
        const std::string marker = "MARKER-of-a-record";
        sub.send(marker);
        MappedObject mapped(object);
        ASSERT_NE(mapped.bytes, nullptr);
        const std::string all(mapped.bytes, mapped.size);
        const auto at = all.find(marker);
        ASSERT_NE(at, std::string::npos);
        const std::uint32_t huge = 0xffffffffu;
        std::memcpy(mapped.bytes + at - 4, &huge, 4);
        try {
            main.receive();
            ADD_FAILURE() << "a damaged record was received";
        } catch (const YMessageQueueException& e) {
            EXPECT_NE(std::string(e.what()).find("is corrupt"), std::string::npos) << e.what();
        }
        sub.send(std::string("after"));
        EXPECT_EQ(main.receive(), "after");
    }
    // A header that is not a channel's, or a size that is not: refused on open.
    struct Damage {
        const char* what;
        const char* expected;
    };
    for (const Damage& d :
         {Damage{"magic", "not that of a message channel"}, Damage{"size", "bytes where"}}) {
        SCOPED_TRACE(d.what);
        MappedObject mapped(object);
        ASSERT_NE(mapped.bytes, nullptr);
        const std::string saved(mapped.bytes, 8);
        if (std::string(d.what) == "magic")
            std::memset(mapped.bytes, 'E', 8);
        else
            ASSERT_EQ(::ftruncate(mapped.fd, off_t(mapped.size + 4096)), 0);
        try {
            YMessageQueue sub(channel.c_str());
            ADD_FAILURE() << "a damaged channel was opened";
        } catch (const YMessageQueueException& e) {
            EXPECT_NE(std::string(e.what()).find(d.expected), std::string::npos) << e.what();
        }
        std::memcpy(mapped.bytes, saved.data(), 8);
        ASSERT_EQ(::ftruncate(mapped.fd, off_t(mapped.size)), 0);
    }
    main.close();
    msqtest::removeChannel(channel);
}

// One user's processes whose environments name different lock directories:
// the one that finds no lock of a channel in use by a running maker is
// refused and removes nothing, and leaves its own lock directory as it found
// it; a process with the maker's environment still reaches the channel.
TEST(MessageQueueUsers, AProcessThatSeesAnotherLockDirectoryLeavesALiveChannelAlone) {
    char tmpl[] = "/tmp/ymq_runtime_XXXXXX";  // made 0700: a private runtime directory
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    const std::string runtime = tmpl;
    char emptyTmpl[] = "/tmp/ymq_runtime_XXXXXX";
    ASSERT_NE(::mkdtemp(emptyTmpl), nullptr);
    const std::string empty = emptyTmpl;
    const char* before = std::getenv("XDG_RUNTIME_DIR");
    const std::string saved = before ? before : "";
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    const std::string channel = msqtest::freshChannel("env");
    {
        halvren::imglib::YMessageQueue daemon(channel.c_str());
        const std::string admin = "/dev/shm/__HALVREN_OSTREL_MSQ_ADMIN_" + channel;
        ASSERT_TRUE(std::filesystem::exists(admin));
        // The stranger's lock directory: the one of the default environment,
        // or one of its own that is empty.
        for (const std::vector<std::string>& through :
             {std::vector<std::string>{"/usr/bin/env", "-u", "XDG_RUNTIME_DIR"},
              std::vector<std::string>{"/usr/bin/env", "XDG_RUNTIME_DIR=" + empty}}) {
            SCOPED_TRACE(through.back());
            msqtest::Peer stranger(channel, through);
            const std::string said = stranger.line();
            EXPECT_EQ(said.rfind("error YMessageQueue " + channel + " is in use by process " +
                                     std::to_string(::getpid()) +
                                     ", which keeps its lock files in another directory",
                                 0),
                      0u)
                << said;
            EXPECT_NE(said.find("nothing was changed"), std::string::npos) << said;
            EXPECT_EQ(stranger.wait(), 1);
        }
        EXPECT_TRUE(std::filesystem::exists(admin));
        // Nothing made there is left (the lock files of the name included).
        std::vector<std::string> left;
        for (const auto& entry : std::filesystem::directory_iterator(empty))
            left.push_back(entry.path().filename().string());
        EXPECT_TRUE(left.empty()) << left.front();
        msqtest::Peer peer(channel, {"/usr/bin/env", "XDG_RUNTIME_DIR=" + runtime});
        ASSERT_EQ(peer.line(), "opened");
        daemon.send(std::string("hello"));
        EXPECT_EQ(daemon.receive(), "hello");
        daemon.send(std::string("quit"));
        EXPECT_EQ(peer.wait(), 0);
    }
    msqtest::removeChannel(channel);
    if (before)
        ::setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
    else
        ::unsetenv("XDG_RUNTIME_DIR");
    std::filesystem::remove_all(runtime);
    std::filesystem::remove_all(empty);
}

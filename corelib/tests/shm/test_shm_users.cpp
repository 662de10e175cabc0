// Segments and queues of two other users, started from a test that runs as
// root: a user whose lock directory another took still works and its
// processes still meet; nobody, root included, uses or removes another
// user's objects.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <halvren/YException.h>
#include <halvren/YShmInitializer.h>
#include <halvren/YShmMessageQueueInitializer.h>
#include "shm_support.h"
#include "two_users.h"

using namespace halvren;

namespace {

// These two ids match those that TwoUsers gives its home directories to, so a helper started with
// one of them runs as that directory's owner.
constexpr uid_t owner = shmtest::TwoUsers::owner, other = shmtest::TwoUsers::other;

// Without root SetUp skips the test body, but gtest still runs TearDown, so its steps must also
// cope with empty names and no helpers.
class ShmUsers : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "needs root to run processes of two other users";
        ASSERT_TRUE(users.make());
        name = shmtest::uniqueName("users");
        // The queue's own name: a name serves segments or queues, not both.
        queueName = name + "q";
    }
    void TearDown() override {
        // The helper objects are destroyed before the names are removed, so cleanup does not run
        // while this test still holds a helper.
        helpers.clear();
        shmtest::removeGuarded(name);
        shmtest::removeGuarded(queueName);
    }
    // Keeps the helper until TearDown. The vector holds pointers, so a reference handed out
    // earlier stays valid when a later start makes the vector grow.
    shmtest::HelperProcess& start(uid_t uid) {
        helpers.push_back(std::make_unique<shmtest::HelperProcess>(users.runAs(uid)));
        return *helpers.back();
    }
    // Owner and inode of a shared-memory object; {-1, 0} when missing.
    static std::pair<long, ino_t> object(const std::string& fullName) {
        struct stat st;
        // A failed stat of whatever cause counts as missing. The inode goes with the owner so that
        // an object removed and made again by the same user can be told from the first one.
        if (::stat(("/dev/shm/" + fullName).c_str(), &st) != 0) return {-1, 0};
        return {long(st.st_uid), st.st_ino};
    }

    shmtest::TwoUsers users;
    std::string name, queueName;
    std::vector<std::unique_ptr<shmtest::HelperProcess>> helpers;
};

}  // namespace

TEST_F(ShmUsers, ALockDirectoryTakenByAnotherUserIsPassedOver) {
    const std::string taken = users.tmp + "/halvren-" + std::to_string(owner);
    // Mode 0700 with user 4001 as owner shuts user 4000 out of the directory that carries its
    // number. This has to be in place before the helpers start, so that they meet it at their
    // first init.
    ASSERT_EQ(::mkdir(taken.c_str(), 0700), 0);
    ASSERT_EQ(::chown(taken.c_str(), other, other), 0);
    auto& first = start(owner);
    auto& second = start(owner);
    // Both processes meet in one segment and one queue.
    ASSERT_EQ(first.call("init " + name + " 65536"), "ok");
    ASSERT_EQ(first.call("write answer 42"), "42");
    ASSERT_EQ(second.call("init " + name + " 65536"), "ok");
    EXPECT_EQ(second.call("read answer"), "42");
    ASSERT_EQ(first.call("mqinit " + queueName + " 64 4"), "ok");
    ASSERT_EQ(second.call("mqinit " + queueName + " 64 4"), "ok");
    ASSERT_EQ(first.call("mqsend hello"), "ok");
    EXPECT_EQ(second.call("mqrecv"), "hello");
    EXPECT_EQ(object("__HALVREN__DATA__" + name).first, long(owner));
    // Root can look into the 0700 directory; finding it empty shows that neither helper left a
    // file there.
    EXPECT_TRUE(std::filesystem::is_empty(taken));
}

TEST_F(ShmUsers, ObjectsOfAnotherUserAreRefusedToRootAsToAnyone) {
    auto& holder = start(owner);
    ASSERT_EQ(holder.call("init " + name + " 65536"), "ok");
    ASSERT_EQ(holder.call("mqinit " + queueName + " 64 4"), "ok");
    const std::string segment = "__HALVREN__DATA__" + name, queue = "__HALVREN__MSQ__" + queueName;
    const auto segmentBefore = object(segment), queueBefore = object(queue);
    ASSERT_EQ(segmentBefore.first, long(owner));
    // The text stops just before the caller's user number, which is appended below: 4001 for the
    // helper, 0 for this process. The helper's reply also puts the exception class in front.
    const auto refusal = [&](const std::string& full) {
        return "Refusing the shared-memory object " + full + ": it belongs to user " + std::to_string(owner) +
               ", not to the current user ";
    };
    auto& intruder = start(other);
    EXPECT_EQ(intruder.call("init " + name + " 65536"),
              "error YRuntimeException: " + refusal(segment) + std::to_string(other));
    EXPECT_EQ(intruder.call("mqinit " + queueName + " 64 4"),
              "error YRuntimeException: " + refusal(queue) + std::to_string(other));
    // Root passes ordinary file permissions, so a refusal here has to come from comparing owners,
    // as the expected message confirms.
    try {
        shm::YShmInitializer byRoot(name.c_str(), 65536);
        ADD_FAILURE() << "root opened another user's segment";
    } catch (const YRuntimeException& e) {
        EXPECT_EQ(std::string(e.what()), refusal(segment) + "0");
    }
    try {
        shm::YShmMessageQueueInitializer byRoot(queueName.c_str(), 64, 4);
        ADD_FAILURE() << "root opened another user's queue";
    } catch (const YRuntimeException& e) {
        EXPECT_EQ(std::string(e.what()), refusal(queue) + "0");
    }
    EXPECT_EQ(object(segment), segmentBefore);
    EXPECT_EQ(object(queue), queueBefore);
    EXPECT_EQ(holder.call("write answer 7"), "7");
}

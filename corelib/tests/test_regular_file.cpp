// Opening a file to read without blocking: regular files open, a FIFO, a
// directory, a device or a socket is refused at once, never waited on.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>

#include <halvren/YException.h>
#include <halvren/YRegularFile.h>

using namespace halvren;
namespace fs = std::filesystem;

namespace {

struct Scratch {
    Scratch() {
        // mkdtemp writes the generated name over the X characters, so this must be a writable
        // array.
        char pattern[] = "/tmp/halvren_regular_XXXXXX";
        const char* made = ::mkdtemp(pattern);
        EXPECT_NE(made, nullptr);
        // A std::string must not be built from a null pointer, so a failed mkdtemp leaves root
        // empty.
        root = made ? made : "";
    }
    ~Scratch() {
        std::error_code ignored;
        // The error_code overload reports failure without throwing, which matters inside a
        // destructor.
        fs::remove_all(root, ignored);
    }
    std::string file(const std::string& name) const { return root + "/" + name; }
    std::string root;
};

// Runs the open on another thread and waits at most 20 s for it; an open
// still waiting then is let go by a writer on the FIFO, and the case fails.
int boundedOpen(const std::string& path, YOpenFailure& failure, const std::string& fifo) {
    // The lambda captures by reference, which holds because both paths call get() before
    // returning.
    auto result = std::async(std::launch::async, [&] { return tryOpenRegularFile(path, failure); });
    if (result.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        ADD_FAILURE() << "the open of " << path << " waits";
        // A reader blocked in open() on a FIFO is released once a writer opens it. O_NONBLOCK
        // keeps this open from waiting in its turn if no reader is there.
        const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        // Collect the result before closing the writer, so that the writer is still present while
        // the blocked open completes.
        const int fd = result.get();
        if (writer >= 0) ::close(writer);
        if (fd >= 0) ::close(fd);
        return -1;
    }
    return result.get();
}

}  // namespace

TEST(RegularFile, OpensRegularFilesAndRefusesEverythingElseAtOnce) {
    Scratch dir;
    { std::ofstream(dir.file("frame.cbf")) << "bytes"; }
    const std::string fifo = dir.file("pipe.cbf");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // One link leads to the FIFO and one to the regular file, since the verdict must follow the
    // target and not the link.
    ASSERT_EQ(::symlink(fifo.c_str(), dir.file("link_to_pipe.cbf").c_str()), 0);
    ASSERT_EQ(::symlink(dir.file("frame.cbf").c_str(), dir.file("link_to_frame.cbf").c_str()), 0);
    const std::string socketPath = dir.file("socket");
    const int sock = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // bind() below creates the socket's entry in the directory, which gives the test a path to
    // open.
    ASSERT_GE(sock, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The structure was zeroed, so copying at most size - 1 bytes leaves a terminating null.
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(sock, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);

    struct Case {
        std::string path;
        int error;         // -1: opens
        const char* kind;  // with error 0
    };
    // The error value selects the outcome: -1 opens, 0 means the file was refused for its kind,
    // and a positive value is the errno expected. The path with an embedded null must give EINVAL;
    // cut at the null, it would name the existing frame.cbf and open.
    const Case cases[] = {
        {dir.file("frame.cbf"), -1, ""},
        {dir.file("link_to_frame.cbf"), -1, ""},
        {fifo, 0, "a FIFO"},
        {dir.file("link_to_pipe.cbf"), 0, "a FIFO"},
        {dir.root, 0, "a directory"},
        {"/dev/null", 0, "a character device"},
        {socketPath, ENXIO, ""},  // a socket cannot be opened as a file
        {dir.file("missing.cbf"), ENOENT, ""},
        {dir.file("frame.cbf") + std::string(1, '\0') + "x", EINVAL, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        YOpenFailure failure;
        const int fd = boundedOpen(c.path, failure, fifo);
        if (c.error < 0) {
            ASSERT_GE(fd, 0);
            // Reads block again, and the descriptor is not inherited.
            EXPECT_EQ(::fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
            EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
            char bytes[8] = {};
            // The file holds the five characters of "bytes", so a read into eight stops at 5.
            EXPECT_EQ(::read(fd, bytes, sizeof bytes), 5);
            ::close(fd);
            // The throwing variant returns a descriptor as well, which is closed here.
            EXPECT_NO_THROW(::close(openRegularFile(c.path)));
            continue;
        }
        EXPECT_EQ(fd, -1);
        EXPECT_EQ(failure.error, c.error);
        EXPECT_STREQ(failure.kind, c.kind);
        // A refusal by kind has no errno to describe, so its message names the kind; the others
        // end in the strerror text.
        const std::string message = c.error == 0
                                        ? std::string("Not a regular file (") + c.kind + "): " + c.path
                                        : "Error accessing " + c.path + ": " + std::strerror(c.error);
        EXPECT_EQ(failure.message(c.path), message);
        if (c.error == 0) {
            try {
                ::close(openRegularFile(c.path));
                // Reached only if nothing was thrown; without it a wrongly accepted file would
                // pass unnoticed.
                ADD_FAILURE() << "opened";
            } catch (const YNoFileAccessException& e) {
                EXPECT_EQ(e.what(), message);
            }
        }
    }
    ::close(sock);
}

// The header rewrite of one CBF file: which lines change and how, that every
// other byte stays, that fabio and pycbf read the result, and that a failure
// leaves the file as it was.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <future>
#include <utility>

#include "BoundedWait.h"
#include "header/CbfHeaderWriter.h"
#include "test_cbf_header_support.h"

namespace {

using halvren::imglib::YImageOptionalData;
using ostrel::CbfHeaderWriter;
using namespace ostrel::test;
using namespace std::string_literals;

// Ends with the line that opens the header field, while kTail starts with the line that closes it,
// so kHead + header + kTail is a whole file as long as the header text is empty or ends with a
// line end. The s suffix on kTail keeps its zero byte: a plain literal would end the string there.
const std::string kHead =
    "###CBF: VERSION 1.5\r\n\r\ndata_frame\r\n\r\n_array_data.header_convention \"ZUR_1.0\"\r\n"
    "_array_data.header_contents\r\n;\r\n";
// After the closing ';': the binary section holds '#' and ';' after line
// ends, a zero byte and bytes above 0x7f, none of which may be read as header.
const std::string kTail =
    ";\r\n\r\n_array_data.data\r\n;\r\n--CIF-BINARY-FORMAT-SECTION--\r\n"
    "Content-MD5: AAAAAAAAAAAAAAAAAAAAAA==\r\n\r\n\x0c\x1a\x04\xd5"
    "\n# Wavelength 9 A\r\n;\r\n#\r# Start_angle\x80\xff\0\n;\r\n--CIF-BINARY-FORMAT-SECTION----\r\n;\r\n"s;

// Lets a test fill a record within one expression. What the callback does not set stays as the
// default constructor left it, and the writer takes such a value as absent.
YImageOptionalData metadata(const std::function<void(YImageOptionalData&)>& set) {
    YImageOptionalData md;
    set(md);
    return md;
}

// Rewrites path with md; true when write said it rewrote the file.
bool rewrite(const std::string& path, const YImageOptionalData& md) {
    // The writer lives for one call, so its lastError() is gone afterwards. Tests that check the
    // reason hold a writer of their own.
    CbfHeaderWriter writer;
    writer.setNeXuS(md);
    return writer.write(path);
}

TEST(CbfHeaderWriter, LineCountOfTheSetValues) {
    CbfHeaderWriter writer;
    EXPECT_EQ(writer.lineCount(), 0);
    writer.setNeXuS(metadata([](auto& m) {
        m.set_rotation_angle(1.f);
        m.set_beam_center_x(3.f);
        m.set_filter_transmission(0.5f);
    }));
    // The angle and the transmission give one line each, and x without y gives none, hence 2 and
    // not 3.
    EXPECT_EQ(writer.lineCount(), 2);  // the beam centre only with both coordinates
    writer.setNeXuS(metadata([](auto& m) {
        m.set_rotation_angle(1.f);
        m.set_rotation_angle_step(1.f);
        m.set_beam_center_x(3.f);
        m.set_beam_center_y(4.f);
        m.set_wavelength(1.f);
        m.set_detector_distance(1.f);
        m.set_filter_transmission(1.f);
    }));
    // Seven values are set, but the two beam coordinates share one line, hence 6.
    EXPECT_EQ(writer.lineCount(), 6);
    const CbfHeaderWriter copy(writer);
    EXPECT_EQ(copy.lineCount(), 6);
    EXPECT_TRUE(copy.neXuS().wavelength() == writer.neXuS().wavelength());
}

// One row of the table below. Both texts leave out the ';' lines: the test puts kHead and kTail
// around header and expected alike, so a change to a byte outside the header text fails the case
// too.
struct HeaderCase {
    const char* name;
    std::string header;  // the text between the two ';' lines
    std::function<void(YImageOptionalData&)> set;
    std::string expected;  // the header text afterwards
};

TEST(CbfHeaderWriter, HeaderLinesReplacedAndAdded) {
    const auto angle = [](float v) { return [v](YImageOptionalData& m) { m.set_rotation_angle(v); }; };
    // The text before the x's has 26 characters and CR LF adds 2, which makes the 28 taken off: 26
    // + 1472 + 2 = 1500. The assertion below catches a changed prefix that no longer adds up.
    const std::string longLine = "# Start_angle 5.0000 deg. " + std::string(1500 - 28, 'x') + "\r\n";
    ASSERT_EQ(longLine.size(), 1500u);
    const std::vector<HeaderCase> cases = {
        {"all six present: six replacements, nothing added",
         "# Detector: D\r\n# Start_angle 0.0000 deg.\r\n# Angle_increment 0.1000 deg.\r\n# Beam_xy (1.00, "
         "2.00) "
         "pixels\r\n# Wavelength 1.0000 A\r\n# Detector_distance 0.1000 m\r\n# Filter_transmission "
         "1.0000\r\n",
         [](auto& m) {
             // The expected lines show how numbers are written: six significant digits without
             // trailing zeros, so 1234567 becomes 1.23457e+06 and 100 stays 100. The old lines go
             // as a whole, so the full stop of "deg." disappears with them.
             m.set_rotation_angle(0.1f);
             m.set_rotation_angle_step(0.5f);
             m.set_beam_center_x(1231.5f);
             m.set_beam_center_y(1263.f);
             m.set_wavelength(1.0332f);
             m.set_detector_distance(1234567.f);
             m.set_filter_transmission(100.f);
         },
         "# Detector: D\r\n# Start_angle 0.1 deg\r\n# Angle_increment 0.5 deg\r\n# Beam_xy ( 1231.5, 1263) "
         "pixels\r\n# Wavelength 1.0332 A\r\n# Detector_distance 1.23457e+06 m\r\n# Filter_transmission "
         "100\r\n"},
        {"absent values added before the closing ';' in table order, in CR LF",
         "# Detector: D\r\n# Exposure_time 0.1 s\r\n",
         [](auto& m) {
             // The distance is set before the wavelength on purpose: the expected text has the
             // wavelength first, so the order of the setter calls must not show in the file.
             m.set_detector_distance(0.25f);
             m.set_wavelength(1.5f);
         },
         "# Detector: D\r\n# Exposure_time 0.1 s\r\n# Wavelength 1.5 A\r\n# Detector_distance 0.25 m\r\n"},
        {"one beam coordinate writes no beam centre", "# Beam_xy (1.00, 2.00) pixels\r\n",
         [](auto& m) { m.set_beam_center_x(7.f); }, "# Beam_xy (1.00, 2.00) pixels\r\n"},
        {"only the first of two start angle lines", "# Start_angle 1 deg\r\n# Start_angle 2 deg\r\n",
         angle(3.f), "# Start_angle 3 deg\r\n# Start_angle 2 deg\r\n"},
        {"a '#' inside a line starts no header line", "x # Start_angle 1 deg\r\n", angle(3.f),
         "x # Start_angle 1 deg\r\n# Start_angle 3 deg\r\n"},
        {"a 1500-byte line is replaced to its end",
         "# Detector: D\r\n" + longLine + "# Exposure_time 1 s\r\n", angle(0.1f),
         "# Detector: D\r\n# Start_angle 0.1 deg\r\n# Exposure_time 1 s\r\n"},
        {"a line with a byte above 0x7f is left, the value added", "# Start_angle 1 deg \xb0\r\n", angle(3.f),
         "# Start_angle 1 deg \xb0\r\n# Start_angle 3 deg\r\n"},
        {"a control byte likewise", "# Start_angle 1\x01 deg\r\n", angle(3.f),
         "# Start_angle 1\x01 deg\r\n# Start_angle 3 deg\r\n"},
        {"a line ending in LF keeps it", "# Start_angle 1 deg\n# Exposure_time 1 s\n", angle(-14.5f),
         "# Start_angle -14.5 deg\n# Exposure_time 1 s\n"},
        {"a ';' inside a line does not close the text",
         "# Detector: a; b\r\n# Start_angle 1 deg\r\n# Comment x ;\r\n# Wavelength 2 A\r\n",
         [](auto& m) {
             // Both replaced lines stand after a ';'. If "# Comment x ;" were taken for the end of
             // the text, the wavelength line below it would keep its 2 and a new line would be
             // added above it.
             m.set_rotation_angle(2.f);
             m.set_wavelength(1.f);
         },
         "# Detector: a; b\r\n# Start_angle 2 deg\r\n# Comment x ;\r\n# Wavelength 1 A\r\n"},
        {"the key anywhere in the line", "# Detector: D, Start_angle 1\r\n", angle(3.f),
         "# Start_angle 3 deg\r\n"},
        {"no value set: identical", "# Start_angle 1 deg\r\n", [](auto&) {}, "# Start_angle 1 deg\r\n"},
    };
    // The cases share one directory and one file name; writeBytes truncates, so nothing of the
    // previous case is carried over.
    TempDir dir("cbf_header_cases");
    for (const HeaderCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file("frame.cbf");
        writeBytes(path, kHead + c.header + kTail);
        // True is expected even where the bytes stay the same, as with no value set or a single
        // beam coordinate: having nothing to change counts as success.
        EXPECT_TRUE(rewrite(path, metadata(c.set)));
        EXPECT_EQ(readBytes(path), kHead + c.expected + kTail);
        // The frame must be the sole entry, so a temporary file left by the writer fails the case.
        EXPECT_EQ(dir.names(), std::vector<std::string>{"frame.cbf"});
    }
}

// They are left alone, and the writer says why, on standard error too.
TEST(CbfHeaderWriter, FilesWithoutAClosedHeaderFieldAreLeftAlone) {
    const auto set = metadata([](auto& m) { m.set_rotation_angle(3.f); });
    const std::string noField =
        ": it has no header text field (no \"_array_data.header_contents\" before its binary section)";
    const std::string unclosed =
        ": its header text field after \"_array_data.header_contents\" does not open and close with a line "
        "';' before its binary section";
    // The member why is the part of the message after the path. The path is known only once the
    // directory exists, so the loop below puts the two together.
    struct Case {
        const char* name;
        std::string bytes;
        std::string why;
    };
    // The first file has a start angle line between two ';' lines but no contents tag, so the ';'
    // lines alone must not count as a header. In the second, a ';' line does follow, but behind
    // the binary section marker, where it must not close the field.
    const std::vector<Case> files = {
        {"no header tag", "###CBF\r\n_array_data.header_convention x\r\n;\r\n# Start_angle 1 deg\r\n;\r\n",
         noField},
        {"a field that does not close before the binary section",
         kHead +
             "# Start_angle 1 deg\r\n_array_data.data\r\n--CIF-BINARY-FORMAT-SECTION--\r\n\r\n\x0c\x1a\x04\xd5\n;\r\n"s,
         unclosed},
        {"an empty file", "", noField},
    };
    TempDir dir("cbf_header_untouched");
    for (const Case& c : files) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file("frame.cbf");
        writeBytes(path, c.bytes);
        // A writer is made here instead of calling rewrite(), because lastError() is read after
        // the write.
        CbfHeaderWriter writer;
        writer.setNeXuS(set);
        testing::internal::CaptureStderr();
        EXPECT_FALSE(writer.write(path));
        // Standard error carries the same reason as lastError(), with "Error: " in front and a
        // line end behind.
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error: Can't rewrite " + path + c.why + "\n");
        EXPECT_EQ(writer.lastError(), "Can't rewrite " + path + c.why);
        EXPECT_EQ(readBytes(path), c.bytes);
        EXPECT_EQ(dir.names(), std::vector<std::string>{"frame.cbf"});
    }
    // A file that was rewritten leaves no reason behind.
    CbfHeaderWriter writer;
    writer.setNeXuS(set);
    // frame.cbf is still the empty file of the last case, so this write fails and gives the writer
    // a reason. The success that follows on the same writer must clear it; with a fresh writer the
    // check would prove nothing.
    EXPECT_FALSE(writer.write(dir.file("frame.cbf")));
    writeBytes(dir.file("frame.cbf"), kHead + kTail);
    EXPECT_TRUE(writer.write(dir.file("frame.cbf")));
    EXPECT_EQ(writer.lastError(), "");
}

// The example of a fabio file: the start angle line replaced, the beam
// centre added; our writer's file likewise. Everything else is the same
// bytes, and fabio and pycbf read pixels, digest and header lines.
TEST(CbfHeaderWriter, RewrittenFilesReadByFabioAndPycbf) {
    TempDir dir("cbf_header_peers");
    // writeFabioCbfs turns every '|' into CR LF. The one at the end gives the last header line its
    // line end too.
    const std::string fabioHeader = "# Detector: PEER|# Start_angle 0.0000 deg.|# Exposure_time 0.1000000 s|";
    writeFabioCbfs({{dir.file("fabio.cbf"), fabioHeader}});
    // The angle step and the wavelength are not among the values rewritten below, so their lines
    // must survive; checkWithPeers looks for them.
    writeOurCbf(dir.file("ours.cbf"), 3, metadata([](auto& m) {
                    m.set_rotation_angle(0.f);
                    m.set_rotation_angle_step(0.1f);
                    m.set_wavelength(1.f);
                    m.set_count_time(0.5f);
                }));
    // The rewrite works on copies. The originals stay on disk because the peers compare the pixels
    // of old and new files.
    const std::string original[2] = {readBytes(dir.file("fabio.cbf")), readBytes(dir.file("ours.cbf"))};
    fs::copy_file(dir.file("fabio.cbf"), dir.file("fabio_new.cbf"));
    fs::copy_file(dir.file("ours.cbf"), dir.file("ours_new.cbf"));

    const auto md = metadata([](auto& m) {
        m.set_rotation_angle(0.1f);
        m.set_beam_center_x(1231.5f);
        m.set_beam_center_y(1263.f);
    });
    // The old line differs by origin: the fabio header above was given "0.0000 deg.", while our
    // writer puts "0 deg".
    const std::string oldLines[2] = {"# Start_angle 0.0000 deg.", "# Start_angle 0 deg"};
    const std::string names[2] = {"fabio_new.cbf", "ours_new.cbf"};
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(names[i]);
        ASSERT_TRUE(rewrite(dir.file(names[i]), md));
        std::string expected = original[i];
        // The CR LF in the search makes sure the match reaches the end of the line. The
        // replacement below covers the text without it, so the line end stays.
        const std::size_t line = expected.find(oldLines[i] + "\r\n");
        ASSERT_NE(line, std::string::npos);
        expected.replace(line, oldLines[i].size(), "# Start_angle 0.1 deg");
        // Searching from the start angle line passes over the ';' line that opens the field and
        // finds the one that closes it. The 2 steps over the CR LF of the last header line, so the
        // new line goes directly before the ';'.
        const std::size_t close = expected.find("\r\n;\r\n", line) + 2;
        expected.insert(close, "# Beam_xy ( 1231.5, 1263) pixels\r\n");
        EXPECT_EQ(readBytes(dir.file(names[i])), expected);
    }
    checkWithPeers(
        {{dir.file("fabio.cbf"),
          dir.file("fabio_new.cbf"),
          {"# Start_angle 0.1 deg", "# Beam_xy ( 1231.5, 1263) pixels", "# Exposure_time 0.1000000 s"}},
         {dir.file("ours.cbf"),
          dir.file("ours_new.cbf"),
          {"# Start_angle 0.1 deg", "# Beam_xy ( 1231.5, 1263) pixels", "# Angle_increment 0.1 deg",
           "# Wavelength 1 A"}}});
}

// The temporary file is made under a fresh name: a link planted at the
// name "<file>.<pid>.tmp" is neither followed nor removed.
TEST(CbfHeaderWriter, PlantedLinkIsLeftAlone) {
    TempDir dir("cbf_header_link");
    const std::string path = dir.file("frame.cbf");
    writeBytes(path, kHead + "# Start_angle 1 deg\r\n" + kTail);
    writeBytes(dir.file("victim"), "victim");
    // rewrite() runs in this process, so getpid() here gives the same number the writer would see
    // if it built a name of this form.
    const std::string planted = path + "." + std::to_string(::getpid()) + ".tmp";
    fs::create_symlink(dir.file("victim"), planted);
    EXPECT_TRUE(rewrite(path, metadata([](auto& m) { m.set_rotation_angle(2.f); })));
    EXPECT_EQ(readBytes(path), kHead + "# Start_angle 2 deg\r\n" + kTail);
    // Had the writer opened the planted name and followed it, the new frame would have ended up in
    // this file.
    EXPECT_EQ(readBytes(dir.file("victim")), "victim");
    EXPECT_TRUE(fs::is_symlink(planted));
    EXPECT_EQ(dir.names(),
              (std::vector<std::string>{"frame.cbf", fs::path(planted).filename().string(), "victim"}));
}

TEST(CbfHeaderWriter, ModeIsKept) {
    TempDir dir("cbf_header_mode");
    // 0400 denies writing even to the owner, and the rewrite must still succeed and leave the file
    // read-only.
    for (const mode_t mode : {0640, 0604, 0400}) {
        SCOPED_TRACE(mode);
        const std::string path = dir.file("frame.cbf");
        writeBytes(path, kHead + "# Start_angle 1 deg\r\n" + kTail);
        ASSERT_EQ(::chmod(path.c_str(), mode), 0);
        EXPECT_TRUE(rewrite(path, metadata([](auto& m) { m.set_rotation_angle(2.f); })));
        struct stat st;
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        // The mask drops the file type bits and keeps the permissions together with the set-id and
        // sticky bits.
        EXPECT_EQ(st.st_mode & 07777, mode);
        // Without this, the next round's writeBytes could not open a 0400 file for writing, unless
        // run as root.
        fs::remove(path);
    }
}

// Runs body in a child process (as the user nobody when this process is
// root, so that permissions hold); its exit status.
int inChild(const std::function<int()>& body, bool asNobody) {
    // body returns 0 for the expected outcome. _exit ends the child without exit handlers or
    // flushing stdio buffers, so it neither repeats the parent's buffered output nor goes on with
    // the remaining tests.
    const pid_t pid = ::fork();
    if (pid == 0) {
        // The group is changed first, because after setuid the process no longer has the right to
        // do so. Status 99 tells a failed change of user apart from a result of body.
        if (asNobody && ::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(99);
        ::_exit(body());
    }
    const int status = ostrel::test::waitBounded(pid);
    // 100 stands for a child that was ended by a signal or for which waitBounded gave -1, so
    // neither can pass for the expected 0.
    return status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : 100;
}

TEST(CbfHeaderWriter, FailuresLeaveTheFileAsItWas) {
    TempDir dir("cbf_header_failures");
    // The 20000 extra bytes take the file well past the 4096-byte limit set further down, so that
    // write has to fail part of the way through.
    const std::string bytes = kHead + "# Start_angle 1 deg\r\n" + kTail + std::string(20000, 'p');
    const auto md = metadata([](auto& m) { m.set_rotation_angle(2.f); });

    // A directory nobody may write into.
    const fs::path locked = dir.path() / "locked";
    // The file gets mode 0666 and the outer directory 0755, since mkdtemp makes it 0700 and nobody
    // could not pass through it. What stops the child is then the 0555 of this folder alone.
    fs::create_directory(locked);
    const std::string inLocked = (locked / "frame.cbf").string();
    writeBytes(inLocked, bytes);
    ::chmod(inLocked.c_str(), 0666);
    ::chmod(locked.c_str(), 0555);
    ::chmod(dir.path().c_str(), 0755);
    // The capture must begin before the fork: the child inherits the redirected standard error,
    // and its message lands where the parent reads it.
    testing::internal::CaptureStderr();
    EXPECT_EQ(inChild([&] { return rewrite(inLocked, md) ? 1 : 0; }, true), 0);
    // The file and its folder are named, never the temporary file.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error: Can't write " + inLocked + ": its folder " +
                                                          locked.string() +
                                                          " cannot be written: Permission denied\n");
    EXPECT_EQ(readBytes(inLocked), bytes);
    ::chmod(locked.c_str(), 0755);
    // The folder is writable again by now, which TempDir also needs in order to delete its
    // contents. The name and the count of 1 together show that no temporary file was left.
    EXPECT_EQ(fs::directory_iterator(locked)->path().filename(), "frame.cbf");
    EXPECT_EQ(std::distance(fs::directory_iterator(locked), fs::directory_iterator()), 1);

    // A disk that fills up while the new file is written.
    const std::string path = dir.file("frame.cbf");
    writeBytes(path, bytes);
    testing::internal::CaptureStderr();
    EXPECT_EQ(inChild(
                  [&] {
                      // By default this signal kills the process at the limit. Ignored, it lets
                      // the write fail with EFBIG, which is the "File too large" expected below.
                      std::signal(SIGXFSZ, SIG_IGN);
                      // A limit holds for the whole process and a lowered hard limit cannot be
                      // raised again without privilege, so it is set in a child.
                      const rlimit limit{4096, 4096};
                      ::setrlimit(RLIMIT_FSIZE, &limit);
                      return rewrite(path, md) ? 1 : 0;
                  },
                  false),
              0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error: Can't write " + path + ": File too large\n");
    EXPECT_EQ(readBytes(path), bytes);

    // A file that is missing, one that is a directory and a FIFO: refused
    // at once, never waited on (a writer lets an open that still waits after
    // 20 s go, and the case fails).
    fs::create_directory(dir.file("folder.cbf"));
    ASSERT_EQ(::mkfifo(dir.file("pipe.cbf").c_str(), 0600), 0);
    // The order matters little, but the FIFO is why the rewrite runs on a thread: a plain open for
    // reading waits until someone opens the other end.
    for (const auto& [name, why] : {std::pair{dir.file("missing.cbf"), "No such file or directory"},
                                    std::pair{dir.file("folder.cbf"), "not a regular file (a directory)"},
                                    std::pair{dir.file("pipe.cbf"), "not a regular file (a FIFO)"}}) {
        testing::internal::CaptureStderr();
        // The name is copied into path because C++17 does not allow a lambda to capture a
        // structured binding itself.
        auto done = std::async(std::launch::async, [&, path = name] { return rewrite(path, md); });
        if (done.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
            ADD_FAILURE() << name << ": the rewrite waits";
            // O_NONBLOCK keeps the test from hanging in turn: with no reader waiting, this open
            // fails at once instead of waiting for one.
            const int writer = ::open(name.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            done.wait();
            if (writer >= 0) ::close(writer);
        }
        EXPECT_FALSE(done.get());
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "Error: Can't open " + name + " for reading: " + why + "\n");
    }
    // missing.cbf must not have been created by the attempt, and the write cut off by the limit
    // must not have left its temporary file.
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"folder.cbf", "frame.cbf", "locked", "pipe.cbf"}));
}

// Two processes rewrite two files of one directory at the same time, each
// many times: both files end complete, no temporary file is left.
TEST(CbfHeaderWriter, TwoProcessesInOneDirectory) {
    TempDir dir("cbf_header_two");
    const std::string a = dir.file("a_00001.cbf"), b = dir.file("a_00002.cbf");
    writeOurCbf(a, 1, metadata([](auto& m) { m.set_rotation_angle(0.f); }));
    writeOurCbf(b, 2, metadata([](auto& m) { m.set_rotation_angle(0.f); }));
    // Taken before the fork, as the children change the files from then on.
    const std::string before[2] = {readBytes(a), readBytes(b)};
    pid_t children[2];
    for (int i = 0; i < 2; ++i) {
        children[i] = ::fork();
        if (children[i] == 0) {
            bool ok = true;
            // In the loop body the call stands before "&& ok", so a failed round is remembered but
            // the later rounds still run and the last angle written is 40.
            for (int round = 1; round <= 40; ++round)
                ok = rewrite(i ? b : a, metadata([&](auto& m) { m.set_rotation_angle(float(round)); })) && ok;
            ::_exit(ok ? 0 : 1);
        }
    }
    // Both children are started before the first wait; waiting inside the loop above would run
    // them one after the other.
    for (const pid_t child : children) {
        const int status = ostrel::test::waitBounded(child);
        EXPECT_TRUE(status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    for (int i = 0; i < 2; ++i) {
        std::string expected = before[i];
        const std::size_t line = expected.find("# Start_angle 0 deg");
        // 19 is the length of "# Start_angle 0 deg". The new text has 20 characters, so the
        // expected file is one byte longer than before.
        expected.replace(line, 19, "# Start_angle 40 deg");
        EXPECT_EQ(readBytes(i ? b : a), expected);
    }
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"a_00001.cbf", "a_00002.cbf"}));
}

}  // namespace

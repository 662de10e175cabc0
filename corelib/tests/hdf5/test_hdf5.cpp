// HDF5 handles: files and groups, listings, data sets and their chunk paths,
// attributes, strings, images, the filters and the conversion of library
// errors. Files are made in a scratch directory per test.

#include <gtest/gtest.h>

#include <H5Cpp.h>
#include <fcntl.h>
#include <hdf5.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <numeric>
#include <random>
#include <stdexcept>
#include <thread>
#include <tuple>
#include <type_traits>

#include <halvren/H5Zlz4.h>
#include <halvren/YBasicImage.h>
#include <halvren/YException.h>
#include <halvren/YH5File.h>
#include "h5private_p.h"
#include "lock_holder.h"

using namespace halvren;
using namespace halvren::hdf5;
using halvren::image::YCompression;
using halvren::image::YHeapImage;
namespace fs = std::filesystem;
using halvren::hdf5test::LockHolder;

namespace {

// Runs f and returns the text of the E it throws. A normal return gives "<no exception>", which
// matches none of the expected texts, so the comparison fails; an exception of another type passes
// through and fails the test.
template <class E>
std::string messageOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const E& e) {
        return e.what();
    }
    return "<no exception>";
}

// Searching backwards from position 0 can match at the start alone, so the rest of a long message
// is not scanned.
bool startsWith(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

// Each test works in a directory named after the process id and the test, so test programs running
// side by side do not share files.
class H5Test : public ::testing::Test {
protected:
    void SetUp() override {
        // Many tests provoke library failures on purpose; without this libhdf5 would print an
        // error stack for them.
        H5::Exception::dontPrint();
        dir = fs::temp_directory_path() / ("halvren_h5_" + std::to_string(::getpid()) + "_" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir);
    }
    // Runs after a failed assertion too. The handles are locals of the test body and are gone by
    // now, so the files can be removed.
    void TearDown() override { fs::remove_all(dir); }
    std::string path(const std::string& name) const { return (dir / name).string(); }
    fs::path dir;
};

// Poisson counts with a mean of 2: small numbers that repeat often and so compress well. The seed
// fixes the frame, and different seeds give frames a test can tell apart.
std::vector<unsigned> counts(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::poisson_distribution<unsigned> d(2.0);
    std::vector<unsigned> v(n);
    for (auto& x : v) x = d(rng);
    return v;
}

// Filter id and client values of a data set, through the C interface.
std::vector<unsigned> filterValues(hid_t file, const char* name, H5Z_filter_t* id) {
    const hid_t ds = H5Dopen2(file, name, H5P_DEFAULT);
    const hid_t dcpl = H5Dget_create_plist(ds);
    unsigned flags = 0, cd[16] = {};
    // n goes in as the room in cd and comes back as the number of client values the filter has,
    // which sets the length of the result.
    size_t n = 16;
    *id = H5Pget_nfilters(dcpl) ? H5Pget_filter2(dcpl, 0, &flags, &n, cd, 0, nullptr, nullptr) : -1;
    H5Pclose(dcpl);
    H5Dclose(ds);
    // Without a filter n still holds 16, so the id of -1 is what makes the result empty.
    return std::vector<unsigned>(cd, cd + (*id < 0 ? 0 : n));
}

}  // namespace

// ---- types ---------------------------------------------------------------------------

TEST(H5Types, Mapping) {
    // This test has no fixture, so it turns HDF5's error printing off itself.
    H5::Exception::dontPrint();
    EXPECT_EQ(messageOf<YRuntimeException>([] { h5Type(INT, 3); }), "No appropriate h5 type");
    EXPECT_EQ(messageOf<YRuntimeException>([] { h5Type(FLOAT, 2); }), "No appropriate h5 type");
    // For text the size argument is the length in bytes, and any length such as 7 will do, while
    // numbers are limited to the widths the machine types have.
    EXPECT_EQ(getDataTypeSize(h5Type(STRING, 7)), 7u);
    EXPECT_EQ(getH5DataType(h5Type(STRING, 7)), STRING);
    EXPECT_TRUE(h5Type(UINT, 2) == H5::PredType::NATIVE_UINT16);
    EXPECT_TRUE(h5Type<long long>() == H5::PredType::NATIVE_INT64);

    // The kind of a type does not depend on its byte order: big-endian and little-endian types of
    // the file map to the same kinds as native ones.
    const H5::IntType be16(H5::PredType::STD_U16BE);
    EXPECT_EQ(getH5DataType(be16), UINT);
    EXPECT_EQ(getHalvrenDataType(be16), datatypes::UINT);
    EXPECT_EQ(getHalvrenDataType(H5::PredType::STD_I8LE), datatypes::INT);
    EXPECT_EQ(getHalvrenDataType(H5::PredType::IEEE_F64BE), datatypes::FLOAT);
    EXPECT_EQ(getHalvrenDataType(h5Type(STRING, 3)), datatypes::CHAR);

    // Enumerations and compounds have no counterpart among our kinds. The enumeration is refused
    // although its base type is a plain int.
    H5::EnumType e(H5::PredType::NATIVE_INT);
    int v = 1;
    e.insert("one", &v);
    EXPECT_EQ(messageOf<YRuntimeException>([&] { getH5DataType(e); }), "Bad hdf5 data type");
    EXPECT_EQ(messageOf<YRuntimeException>([&] { getHalvrenDataType(H5::CompType(size_t(8))); }),
              "Bad hdf5 data type");
    // Variable-length strings are text.
    EXPECT_EQ(getH5DataType(H5::StrType(H5::PredType::C_S1, H5T_VARIABLE)), STRING);

    // A scalar has no extents but still one element, the product over no factors.
    EXPECT_TRUE(getDimensions(H5::DataSpace(H5S_SCALAR)).empty());
    EXPECT_EQ(getNElements(H5::DataSpace(H5S_SCALAR)), 1u);
    // Extents and counts are 32-bit here. An extent of 2^32 does not fit; in the second space both
    // extents fit, but their product, 2^31 * 2 = 2^32, does not.
    const hsize_t huge[2] = {hsize_t(1) << 32, 2};
    EXPECT_THROW(getDimensions(H5::DataSpace(2, huge)), YOutOfRangeException);
    const hsize_t many[2] = {hsize_t(1) << 31, 2};
    EXPECT_THROW(getNElements(H5::DataSpace(2, many)), YOutOfRangeException);

    // A default-made Delegator holds nothing, and safeGet says so by an exception; the closed
    // handles in the tests below give the same text.
    Delegator<H5::DataSet> empty;
    EXPECT_EQ(messageOf<YOutOfRangeException>([&] { empty.safeGet(); }), "Delegator not open");
}

// ---- files and groups --------------------------------------------------------------------

TEST_F(H5Test, OpenModes) {
    // The mode must match exactly, so a capital W is as unknown as x.
    EXPECT_EQ(messageOf<YRuntimeException>([&] { YH5File(path("a.h5"), "x"); }), "Unknown open mode: x");
    EXPECT_EQ(messageOf<YRuntimeException>([&] { YH5File(path("a.h5"), "W"); }), "Unknown open mode: W");
    // The system's reason when the path is the cause; none when the file is
    // there and only its contents are not HDF5. A directory to read is no
    // regular file, refused before libhdf5 opens it; one to create over
    // fails in libhdf5's own open.
    fs::create_directory(path("folder.h5"));
    // The stream is a temporary that is closed at the end of this statement, so the text is in the
    // file before the opens below.
    std::ofstream(path("text.h5")) << "no HDF5";
    const std::tuple<std::string, const char*, std::string> refused[] = {
        {path("missing.h5"), "r", ": No such file or directory"},
        {path("missing.h5"), "a", ": No such file or directory"},
        {path("none/new.h5"), "w", ": No such file or directory"},
        {path("folder.h5"), "w", ": Is a directory"},
        {path("text.h5"), "r", ""},
    };
    for (const auto& [name, mode, reason] : refused) {
        // C++17 does not let a lambda capture structured bindings, hence the two copies.
        const std::string file = name;
        const std::string how = mode;
        const std::string m = messageOf<YRuntimeException>([&] { YH5File(file, how); });
        // The newline belongs to the test: with an empty reason it must follow the name directly,
        // which shows that no system reason was added.
        EXPECT_TRUE(startsWith(m, "Failed to open " + name + reason + "\n")) << m;
        EXPECT_EQ(m.back(), '\n');
    }
    for (const char* mode : {"r", "a"})
        EXPECT_EQ(messageOf<YNoFileAccessException>([&] { YH5File(path("folder.h5"), mode); }),
                  "Not a regular file (a directory): " + path("folder.h5"));
    YH5File f(path("a.h5"), "w");
    EXPECT_TRUE(f.isOpen());
    f.addGroup("g");
    f.close();
    // A second close does nothing.
    f.close();
    EXPECT_FALSE(f.isOpen());
    EXPECT_EQ(messageOf<YOutOfRangeException>([&] { f.groups(); }), "Delegator not open");
    f.open(path("a.h5"), "r");
    EXPECT_EQ(f.groups(), std::set<std::string>{"g"});
    // A failed open keeps what the handle held.
    EXPECT_THROW(f.open(path("missing.h5"), "r"), YRuntimeException);
    EXPECT_TRUE(f.isOpen());
    EXPECT_EQ(f.groups(), std::set<std::string>{"g"});
}

TEST_F(H5Test, GroupsAndCopies) {
    YH5File f(path("g.h5"), "w");
    // With true the missing levels of the path are made on the way, here entry and then data.
    YH5Group data = f.addGroup("/entry/data", true);
    EXPECT_TRUE(data.isOpen());
    EXPECT_EQ(f.groups(), std::set<std::string>{"entry"});
    EXPECT_EQ(f.group("entry").groups(), std::set<std::string>{"data"});
    YH5Group again = f.addGroup("/entry/data", true);  // opens both levels
    again.addGroup("inner");
    // data and again are two handles on one group, so what is added through one is listed through
    // the other.
    EXPECT_EQ(data.groups(), std::set<std::string>{"inner"});

    // With false an existing group is an error, where true opened it above.
    EXPECT_TRUE(startsWith(messageOf<YRuntimeException>([&] { f.addGroup("entry", false); }),
                           "Failed to create group object\n"));
    // On the file the path "/" is refused even with true. On a group, as below, the same path
    // names nothing to make and gives the group itself.
    EXPECT_TRUE(startsWith(messageOf<YRuntimeException>([&] { f.addGroup("/", true); }),
                           "Failed to create group object\n"));
    YH5Group self = data.addGroup("/", true);
    EXPECT_EQ(self.groups(), std::set<std::string>{"inner"});
    // Empty parts of a path are skipped, so "a//b/c/" makes a, b and c, and the path starts at the
    // group it is called on.
    YH5Group deep = f.group("entry").addGroup("a//b/c/", true);
    EXPECT_EQ(f.group("entry").group("a").group("b").groups(), std::set<std::string>{"c"});
    // The texts differ by class: group() of a file says "create", group() of a group says "open".
    // Both are fixed here.
    EXPECT_TRUE(startsWith(messageOf<YRuntimeException>([&] { f.group("nothing"); }),
                           "Failed to create group object\n"));
    EXPECT_TRUE(startsWith(messageOf<YRuntimeException>([&] { data.group("nothing"); }),
                           "Failed to open group object\n"));
    EXPECT_EQ(f.groups(), std::set<std::string>{"entry"});

    YH5Group closed;
    // Copying a closed handle is allowed and gives another closed one; the exception comes with
    // the first use.
    YH5Group copy(closed);
    EXPECT_FALSE(copy.isOpen());
    EXPECT_EQ(messageOf<YOutOfRangeException>([&] { copy.groups(); }), "Delegator not open");
    EXPECT_EQ(messageOf<YOutOfRangeException>([&] { copy.addGroup("x"); }), "Delegator not open");

    YH5File b;
    b = f;
    // Copies are independent of one another: closing the source leaves the copy open, for files
    // here and for groups below.
    f.close();
    EXPECT_TRUE(b.isOpen());
    EXPECT_EQ(b.groups(), std::set<std::string>{"entry"});
    YH5Group c = data;
    data.close();
    EXPECT_EQ(c.groups(), std::set<std::string>{"inner"});
}

// A move takes the other handle's object and leaves it closed, without
// allocating (it cannot throw) and without the library lock: it completes
// while another thread holds that lock.
TEST_F(H5Test, HandlesMoveWithoutTheLibraryLock) {
    // A container such as std::vector moves its elements when it grows if their move cannot throw,
    // and otherwise copies those that can be copied.
    EXPECT_TRUE(std::is_nothrow_move_constructible_v<YH5File>);
    EXPECT_TRUE(std::is_nothrow_move_constructible_v<YH5Group>);
    EXPECT_TRUE(std::is_nothrow_move_constructible_v<YH5Data>);
    EXPECT_TRUE(std::is_nothrow_move_constructible_v<YH5Attribute>);

    YH5File f(path("m.h5"), "w");
    YH5Group g = f.addGroup("g");
    YH5Data d = g.addDataset("d", INT, 4, {2});
    YH5Attribute a = d.addAttribute("a", INT, 4, {});
    // The value 7 is read back through a2 after the move, which shows that the open object itself
    // has changed hands.
    a.write(7);

    std::mutex m;
    std::condition_variable cv;
    // locked tells this thread that the holder has the library lock, moved tells the holder that
    // the moves are done. A move that needed the library lock would block until the holder gives
    // up after 5 seconds, so the test fails through timedOut and does not hang.
    bool locked = false, moved = false, timedOut = false;
    std::thread holder([&] {
        // The library lock is kept until the lambda ends; while wait_for sleeps it lets go of m
        // alone.
        H5ApiLock lock;
        std::unique_lock<std::mutex> guard(m);
        locked = true;
        cv.notify_all();
        // wait_for returns the value of moved when it ends, so false means the time ran out first.
        timedOut = !cv.wait_for(guard, std::chrono::seconds(5), [&] { return moved; });
    });
    {
        std::unique_lock<std::mutex> guard(m);
        // Without this wait the moves could be over before the holder has its lock, and the test
        // would prove nothing.
        cv.wait(guard, [&] { return locked; });
    }
    YH5File f2(std::move(f));
    YH5Group g2(std::move(g));
    YH5Data d2(std::move(d));
    YH5Attribute a2(std::move(a));
    {
        // moved changes under m, so the change cannot slip in between the holder's look at the
        // flag and its going to sleep, where the wakeup would be lost.
        std::lock_guard<std::mutex> guard(m);
        moved = true;
    }
    cv.notify_all();
    // timedOut belongs to the holder's thread until the join, so it is read after it.
    holder.join();
    EXPECT_FALSE(timedOut);

    // isOpen must still answer on a moved-from handle, and the calls below must throw as they do
    // on one that was closed.
    EXPECT_FALSE(f.isOpen() || g.isOpen() || d.isOpen() || a.isOpen());
    EXPECT_EQ(messageOf<YOutOfRangeException>([&] { g.groups(); }), "Delegator not open");
    EXPECT_EQ(messageOf<YOutOfRangeException>([&] { d.dim(); }), "Delegator not open");
    int value = 0;
    EXPECT_EQ(messageOf<YOutOfRangeException>([&] { a.read(value); }), "Delegator not open");
    a2.read(value);
    EXPECT_EQ(value, 7);
    EXPECT_EQ(d2.dim(), std::vector<unsigned>{2});
    EXPECT_EQ(f2.group("g").datasets(), std::set<std::string>{"d"});
    // A moved-from handle takes a new object and copies like any other.
    f = f2;
    g = std::move(g2);
    EXPECT_EQ(g.datasets(), std::set<std::string>{"d"});
    f2.close();
    EXPECT_EQ(f.groups(), std::set<std::string>{"g"});
    // f2 was closed above, so this moves a closed handle; the new one is closed too and can be
    // opened like any other.
    YH5File reopened(std::move(f2));
    reopened.open(path("m.h5"), "r");
    EXPECT_EQ(reopened.groups(), std::set<std::string>{"g"});
}

// The descriptor libhdf5 reads a data set's file through: the file's own
// (its inode) when the file is open read-only, none while it is open for
// writing too (a writer's descriptor and lock are not the reader's).
TEST_F(H5Test, FileDescriptorOfAFileOpenReadOnly) {
    {
        // The block closes the writer, so that the read-only open further down is the first one
        // libhdf5 then has of this file.
        YH5File f(path("d.h5"), "w");
        f.addDataset("values", INT, 4, {3});
        EXPECT_EQ(f.dataset("values").fileDescriptor(), -1);
    }
    struct stat byName {
    }, byDescriptor{};
    ASSERT_EQ(::stat(path("d.h5").c_str(), &byName), 0);
    {
        YH5File f(path("d.h5"), "r");
        const YH5Data set = f.dataset("values");
        const int fd = set.fileDescriptor();
        // 0 is a valid descriptor; -1 is what stands for none.
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::fstat(fd, &byDescriptor), 0);
        // An inode number is unique within its device alone, so both are compared.
        EXPECT_EQ(byDescriptor.st_ino, byName.st_ino);
        EXPECT_EQ(byDescriptor.st_dev, byName.st_dev);
    }
    YH5File writer(path("d.h5"), "a");
    YH5File reader(path("d.h5"), "r");  // the same file in libhdf5, open for writing
    EXPECT_EQ(reader.dataset("values").fileDescriptor(), -1);
}

TEST_F(H5Test, ListingsAndLinks) {
    YH5File f(path("l.h5"), "w");
    YH5Group root = f.group("/");
    root.addGroup("visible");
    // A leading dot hides a name from groups() and links(), while attributes() lists the dotted
    // attribute made below.
    root.addGroup(".hidden");
    root.addDataset("values", INT, 4, {3});
    root.addAttribute(".dotted", INT, 4, {});
    root.addAttribute("plain", INT, 4, {});
    // The target of a soft link is not looked up when the link is made, so it may name nothing.
    f.createLink("/nowhere", "dangling");
    f.createLink("/values", "alias");
    f.createExternalLink("missing_file.h5", "/x", "/external");

    EXPECT_EQ(root.groups(), std::set<std::string>{"visible"});
    // The alias leads to a data set and is listed as one. The dangling link and the external one,
    // whose file is missing, lead to no object and show up in links() alone.
    EXPECT_EQ(root.datasets(), (std::set<std::string>{"alias", "values"}));
    EXPECT_EQ(root.links(), (std::set<std::string>{"alias", "dangling", "external", "values", "visible"}));
    EXPECT_EQ(root.attributes(), (std::set<std::string>{".dotted", "plain"}));
    EXPECT_FALSE(root.linkIsValid("dangling"));
    EXPECT_FALSE(root.linkIsValid("external"));
    EXPECT_TRUE(root.linkIsValid("alias"));
    // What an external link names, as stored; nothing for other links and names.
    EXPECT_EQ(root.externalLink("external"),
              std::make_pair(std::string("missing_file.h5"), std::string("/x")));
    for (const char* other : {"alias", "dangling", "values", "visible", "nothing"})
        EXPECT_EQ(root.externalLink(other), std::nullopt) << other;
    // The same of every link at once, the names as links() gives them.
    const auto targets = root.linkTargets();
    // Equal sizes together with every name of links() being found below mean that both calls give
    // the same set of names.
    EXPECT_EQ(targets.size(), root.links().size());
    for (const std::string& name : root.links()) {
        // A missing name ends the test here, as at() below would throw for it.
        ASSERT_TRUE(targets.count(name)) << name;
        EXPECT_EQ(targets.at(name), root.externalLink(name)) << name;
    }
    EXPECT_EQ(messageOf<YRuntimeException>([&] { yH5List(0, 3); }), "YH5List: invalid type parameter");
    // An existing name is not replaced. createLink sets the detail after a newline,
    // createExternalLink in parentheses.
    EXPECT_TRUE(startsWith(messageOf<YRuntimeException>([&] { f.createLink("/values", "alias"); }),
                           "YHdf5: Cannot create link\n"));
    const std::string external =
        messageOf<YRuntimeException>([&] { f.createExternalLink("f.h5", "/x", "/external"); });
    EXPECT_TRUE(startsWith(external, "YHdf5: Cannot create link (")) << external;
    EXPECT_EQ(external.back(), ')');

    root.removeAttribute("plain");
    EXPECT_EQ(root.attributes(), std::set<std::string>{".dotted"});
    // Removing an attribute that is no longer there is an error, and the message carries its name.
    EXPECT_TRUE(startsWith(messageOf<YRuntimeException>([&] { root.removeAttribute("plain"); }),
                           "Failed to remove attribute plain\n"));
}

// ---- data sets -------------------------------------------------------------------------------

TEST_F(H5Test, CreationLayoutsAndFilters) {
    const std::string file = path("c.h5");
    {
        YH5File f(file, "w");
        // A first extent of -1 starts the set with one frame and no upper limit, in chunks of one
        // frame: {1, 512, 1024} both as extents and as chunk.
        YH5Data bs = f.addDataset("bs", UINT, 4, {-1, 512, 1024}, YCompression::BS4LZ4);
        EXPECT_EQ(bs.dim(), (std::vector<unsigned>{1, 512, 1024}));
        EXPECT_EQ(bs.chunkSize(), (std::vector<unsigned>{1, 512, 1024}));
        f.addDataset("bs2", UINT, 2, {-1, 8, 8}, YCompression::BS2LZ4);
        f.addDataset("lz", INT, 4, {-1, 8}, YCompression::LZ4);
        // HDF5 applies filters to chunked storage, which a data set with fixed extents does not
        // get here, so asking for one makes the creation fail.
        EXPECT_TRUE(startsWith(messageOf<YRuntimeException>([&] {
                                   f.addDataset("fixed", INT, 4, {10, 20}, YCompression::LZ4);
                               }),
                               "Failed to create dataset object\n"));
        YH5Data plain = f.addDataset("plain", FLOAT, 8, {10, 20});
        EXPECT_EQ(plain.dim(), (std::vector<unsigned>{10, 20}));
        // Without an extensible extent or a filter the storage is contiguous; asking for its chunk
        // size and writing a chunk are both refused with the same text.
        EXPECT_EQ(messageOf<YImageCorruptedException>([&] { plain.chunkSize(); }), "H5 Data is not chunked");
        EXPECT_EQ(messageOf<YImageCorruptedException>([&] {
                      plain.writeChunk(1.0, {0, 0});
                  }),
                  "H5 Data is not chunked");
        // For a scalar the filter is dropped without an error; the id of -1 found below shows that
        // none was stored.
        YH5Data scalar = f.addDataset("scalar", UINT, 8, {}, YCompression::BS4LZ4);
        EXPECT_TRUE(scalar.dim().empty());
        EXPECT_EQ(scalar.numberOfElements(), 1u);
        EXPECT_EQ(messageOf<YRuntimeException>([&] { f.addDataset("bad", UINT, 3, {4}); }),
                  "No appropriate h5 type");
        EXPECT_TRUE(startsWith(messageOf<YRuntimeException>([&] { f.addDataset("plain", INT, 4, {2}); }),
                               "Failed to create dataset object\n"));
        EXPECT_TRUE(startsWith(messageOf<YRuntimeException>([&] { f.dataset("none"); }),
                               "Failed to open dataset object\n"));
    }
    // The file was closed with the block above. It is read again through the C interface, so that
    // what was stored is not judged by our own reading.
    const hid_t fid = H5Fopen(file.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
    H5Z_filter_t id;
    // The third value follows the element size, 4 here and 2 for the 16-bit set; the others are
    // the same for both.
    EXPECT_EQ(filterValues(fid, "bs", &id), (std::vector<unsigned>{0, 2, 4, 0, 2}));
    EXPECT_EQ(id, 32008);
    EXPECT_EQ(filterValues(fid, "bs2", &id), (std::vector<unsigned>{0, 2, 2, 0, 2}));
    EXPECT_TRUE(filterValues(fid, "lz", &id).empty());
    EXPECT_EQ(id, 32004);
    filterValues(fid, "scalar", &id);
    EXPECT_EQ(id, -1);
    // Maximum extent of the extensible dimension.
    const hid_t ds = H5Dopen2(fid, "bs", H5P_DEFAULT);
    const hid_t space = H5Dget_space(ds);
    hsize_t cur[3], max[3];
    H5Sget_simple_extent_dims(space, cur, max);
    EXPECT_EQ(max[0], H5S_UNLIMITED);
    EXPECT_EQ(max[1], 512u);
    H5Sclose(space);
    H5Dclose(ds);
    H5Fclose(fid);
    EXPECT_EQ(h5LZ4FilterId(), 32004);
    // Registering again is no error: repeated calls return 0 as well.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(registerFilter(), 0);
}

TEST_F(H5Test, ChunksSlicesAndPrecompressedChunks) {
    // The two extents differ, so a swap of rows and columns would show in the shapes and values
    // below.
    const unsigned h = 6, w = 10;
    YH5File f(path("k.h5"), "w");
    // With NONE the data set is chunked all the same, so the same steps run with and without an
    // encoder.
    for (auto filter : {YCompression::NONE, YCompression::LZ4, YCompression::BS4LZ4}) {
        YH5Data ds =
            f.addDataset("frames" + std::to_string(int(filter)), UINT, 4, {-1, int(h), int(w)}, filter);
        const std::vector<unsigned> a = counts(h * w, 1), b = counts(h * w, 2), c = counts(h * w, 3);
        // Writing at frame 5 extends the one-frame set to 6 frames. Frame 2, written next, lies
        // inside and leaves the extent alone; frame 7 later makes it 8.
        ds.writeChunk(a.front(), {5, 0, 0});
        EXPECT_EQ(ds.dim(), (std::vector<unsigned>{6, h, w}));
        ds.writeChunk(b.data(), {2, 0, 0});
        EXPECT_EQ(ds.dim(), (std::vector<unsigned>{6, h, w}));
        // The chunk as the image writer stores it: the pixel store encoded with the data set's filter.
        YHeapImage img(c.data(), w, h);
        img.setFilter(filter);
        ds.writePrecompressedChunk(img.cdata(), static_cast<unsigned>(img.usedBytes()), {7, 0, 0});
        EXPECT_EQ(ds.dim(), (std::vector<unsigned>{8, h, w}));

        std::vector<unsigned> out(h * w);
        // Offset and block both count elements. {1, h, w} at a frame's start covers exactly one
        // chunk.
        ds.readSlice(out.data(), {5, 0, 0}, {1, h, w});
        EXPECT_EQ(out, a);
        ds.readChunk(out.front(), {2, 0, 0});
        EXPECT_EQ(out, b);
        ds.readSlice(out.data(), {7, 0, 0}, {1, h, w});
        EXPECT_EQ(out, c);
        // A part of a frame goes through the library's own path.
        std::vector<unsigned> part(2 * 3);
        ds.readSlice(part.data(), {7, 1, 2}, {1, 2, 3});
        // The part is 2 rows of 3 pixels from row 1, column 2 on. part[4] is its row 1, column 1,
        // so row 2, column 3 of the frame: c[2 * 10 + 3] = c[23].
        EXPECT_EQ(part[4], c[2 * w + 3]);
        // Conversion on the chunk path: 32-bit pixels into doubles.
        std::vector<double> asDouble(h * w);
        ds.readChunk(asDouble.front(), {7, 0, 0});
        EXPECT_EQ(asDouble[11], double(c[11]));
        std::vector<short> converted(h * w, 0);
        // INT and 2 describe the caller's buffer, not the data set: signed 16-bit values are
        // converted to its uint32 on the way in.
        ds.writeChunk(converted.data(), INT, 2, {3, 0, 0});
        ds.readSlice(out.data(), {3, 0, 0}, {1, h, w});
        EXPECT_EQ(out, std::vector<unsigned>(h * w, 0));

        // Offset and block need one entry per dimension; two or four for this set of three are
        // refused before any data moves.
        EXPECT_THROW(ds.readSlice(out.data(), {0, 0}, {1, h, w}), YOutOfRangeException);
        EXPECT_THROW(ds.readSlice(out.data(), {0, 0, 0}, {h, w}), YOutOfRangeException);
        EXPECT_THROW(ds.readChunk(out.data(), {0, 0}), YOutOfRangeException);
        EXPECT_THROW(ds.writeChunk(out.data(), {0, 0}), YOutOfRangeException);
        EXPECT_THROW(ds.writePrecompressedChunk(img.cdata(), 4, {0, 0, 0, 0}), YOutOfRangeException);
        // Frame 9 lies past the 8 there are. Unlike a write, a read does not extend the set, and
        // the library's refusal is passed on.
        EXPECT_TRUE(startsWith(messageOf<YRuntimeException>([&] {
                                   ds.readSlice(out.data(), {9, 0, 0}, {1, h, w});
                               }),
                               "Failed to read slice from h5 dataset\n"));

        YHeapImage whole(std::allocator<char>(), datatypes::NONE, 0);
        ds.read(whole);
        // An image lists its fastest extent first, so {8, h, w} in the file becomes {w, h, 8}.
        EXPECT_EQ(whole.shape(), (YHeapImage::Shape{w, h, 8}));
        // Frame 7 starts at byte 7 * 60 * 4 = 1680, as the frames lie one after another without
        // padding.
        EXPECT_EQ(std::memcmp(whole.cdata() + 7 * h * w * 4, c.data(), h * w * 4), 0);
    }
}

TEST_F(H5Test, CorruptChunksAreReported) {
    const unsigned h = 16, w = 16;
    YH5File f(path("bad.h5"), "w");
    for (auto filter : {YCompression::LZ4, YCompression::BS4LZ4}) {
        YH5Data ds = f.addDataset("d" + std::to_string(int(filter)), UINT, 4, {-1, int(h), int(w)}, filter);
        const std::vector<unsigned> a = counts(h * w, 4);
        YHeapImage img(a.data(), w, h);
        img.setFilter(filter);
        std::vector<char> damaged(img.cdata(), img.cdata() + img.usedBytes());
        damaged.resize(damaged.size() / 2);  // truncated chunk
        // The bytes are stored as given, without a trial decoding, so the damage comes to light
        // when the chunk is read. Its index entry holds the halved size, which agrees with the
        // file; it is the decoder that must notice.
        ds.writePrecompressedChunk(damaged.data(), static_cast<unsigned>(damaged.size()), {0, 0, 0});
        std::vector<unsigned> out(h * w);
        // The block is one whole chunk, so our own decoder sees the damage and reports it as
        // corrupted data.
        EXPECT_THROW(ds.readSlice(out.data(), {0, 0, 0}, {1, h, w}), YImageCorruptedException);
        // Through the library's pipeline our filter fails, and the read reports it.
        std::vector<unsigned> part(4);
        EXPECT_THROW(ds.readSlice(part.data(), {0, 0, 0}, {1, 2, 2}), YRuntimeException);
    }
}

// The chunk index of a file announces a stored size for each chunk; a size
// beyond the end of the file, or more than any chunk of the frame's size can
// take in the filter's format, is refused before anything of that size is
// allocated. The index entry is patched in the file's bytes.
TEST_F(H5Test, StoredChunkSizesAreChecked) {
    constexpr unsigned h = 256, w = 256;
    constexpr std::uint64_t raw = std::uint64_t(h) * w * 4;
    struct Case {
        YCompression::FILTER filter;
        std::uint64_t stored;  // 0: the end of the file plus one
        const char* expected;
    };
    // raw is 256 * 256 * 4 = 262144 bytes. The LZ4 limit is 12 + 262144 + 1028 + 20 * 262144 =
    // 5506064. Bitshuffle has one block per 32 bytes, so 8192 of them, and 12 + 262144 + 1028 +
    // 163840 = 427024. The last two cases announce one byte more than that.
    const Case cases[] = {
        {YCompression::LZ4, 0, "beyond the end of the file"},
        {YCompression::BS4LZ4, 0, "beyond the end of the file"},
        // 12 + n + n / 255 + 20 per block of 1 byte (LZ4) or 8 elements (bitshuffle).
        {YCompression::LZ4, 12 + raw + raw / 255 + 20 * raw + 1, "more than the 5506064 bytes"},
        {YCompression::BS4LZ4, 12 + raw + raw / 255 + 20 * (raw / 32) + 1, "more than the 427024 bytes"},
    };
    for (const Case& c : cases) {
        const std::string file = path("patched.h5");
        {
            YH5File f(file, "w");
            YH5Data ds = f.addDataset("d", UINT, 4, {-1, int(h), int(w)}, c.filter);
            // A real chunk is written first, so that the file has a valid index entry to patch.
            const std::vector<unsigned> a = counts(h * w, 9);
            ds.writeChunk(a.data(), {0, 0, 0});
        }
        haddr_t address = 0;
        hsize_t size = 0;
        {
            const hid_t fid = H5Fopen(file.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
            const hid_t ds = H5Dopen2(fid, "d", H5P_DEFAULT);
            const hsize_t origin[3] = {0, 0, 0};
            unsigned mask = 0;
            // The library tells where the chunk lies and how long it is; these two numbers make
            // the entry recognisable in the raw bytes.
            ASSERT_GE(H5Dget_chunk_info_by_coord(ds, origin, &mask, &address, &size), 0);
            H5Dclose(ds);
            H5Fclose(fid);
        }
        // The index record: 32-bit size, 32-bit filter mask, four 64-bit
        // offsets (all 0 here), then the chunk's address.
        std::string bytes;
        {
            std::ifstream in(file, std::ios::binary);
            bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        // One past the end can be computed only now that the length of the file is known.
        const std::uint64_t stored = c.stored ? c.stored : bytes.size() + 1;
        // 4 + 4 + 4 * 8 + 8 = 48 bytes, so the address starts at byte 40. The mask and the offsets
        // are zero already; the two numbers go in with their low byte first.
        std::string record(48, '\0');
        for (int i = 0; i < 4; ++i) record[i] = char(size >> (8 * i));
        for (int i = 0; i < 8; ++i) record[40 + i] = char(std::uint64_t(address) >> (8 * i));
        const std::size_t at = bytes.find(record);
        ASSERT_NE(at, std::string::npos);
        // A second match would leave it open which of the two is the index entry, so the test
        // stops rather than patch the wrong bytes.
        ASSERT_EQ(bytes.find(record, at + 1), std::string::npos);
        // Four bytes are replaced in place. The file keeps its length and the chunk its address,
        // so the announced size is the one thing that no longer fits.
        for (int i = 0; i < 4; ++i) bytes[at + i] = char(stored >> (8 * i));
        {
            std::ofstream out(file, std::ios::binary | std::ios::trunc);
            out.write(bytes.data(), std::streamsize(bytes.size()));
        }

        YH5File f(file, "r");
        const YH5Data ds = f.dataset("d");
        std::vector<unsigned> out(h * w);
        const std::string m = messageOf<YImageCorruptedException>([&] {
            ds.readSlice(out.data(), {0, 0, 0}, {1, h, w});
        });
        // The message must give the cause, the file and the announced size, which is what one
        // needs to find the damaged entry.
        EXPECT_NE(m.find(c.expected), std::string::npos) << m;
        EXPECT_NE(m.find(file), std::string::npos) << m;
        EXPECT_NE(m.find("announces " + std::to_string(stored) + " stored bytes"), std::string::npos) << m;
    }
}

TEST_F(H5Test, WholeTransfersStringsAndImages) {
    YH5File f(path("w.h5"), "w");
    YH5Data ints = f.addDataset("ints", INT, 4, {3, 4, 5});
    std::vector<int> v(60);
    // The 60 values run from -10 to 49, so signs are covered and the last element read below must
    // be 49.
    std::iota(v.begin(), v.end(), -10);
    // The first element stands for the whole buffer: the data set's own extents, 3 * 4 * 5, say
    // how many are taken from there.
    ints.write(v.front());
    YHeapImage img(std::allocator<char>(), datatypes::NONE, 0);
    ints.read(img);
    EXPECT_EQ(img.type(), datatypes::INT);
    EXPECT_EQ(img.typeBits(), 32u);
    EXPECT_EQ(img.shape(), (YHeapImage::Shape{5, 4, 3}));
    EXPECT_EQ(std::memcmp(img.cdata(), v.data(), 240), 0);
    // The caller's type sets the conversion: 32-bit integers in the file arrive as 64-bit ones.
    std::vector<long long> wide(60);
    ints.read(wide.front());
    EXPECT_EQ(wide[59], 49);

    YH5Data scalar = f.addDataset("scalar", FLOAT, 8, {});
    scalar.write(2.5);
    scalar.read(img);
    // A scalar gives an image without extents that still holds one pixel.
    EXPECT_TRUE(img.shape().empty());
    EXPECT_EQ(img.size(), 1u);
    // An extent of 0 means no elements at all. img still holds the scalar of the read before, so
    // reading must empty it.
    YH5Data empty = f.addDataset("empty", UINT, 2, {0, 4});
    empty.read(img);
    EXPECT_TRUE(img.empty());
    EXPECT_TRUE(img.shape().empty());

    YH5Data text = f.addDataset("text", STRING, 10, {});
    text.write(std::string("detector"));
    text.read(img);
    EXPECT_EQ(img.type(), datatypes::CHAR);
    // A string is one element as wide as its stored length: 10 bytes make 80 bits. The 8 letters
    // of "detector" leave two zero bytes, which end the text for the std::string below.
    EXPECT_EQ(img.typeBits(), 80u);
    EXPECT_EQ(img.usedBytes(), 10u);
    EXPECT_EQ(std::string(img.cdata()), "detector");

    YH5Data four = f.addDataset("four", STRING, 4, {3});
    const std::string in[3] = {"abcdef", "ab", "wxyz"};
    // The first of three strings stands for the whole array. With 4 bytes each, "abcdef" is cut to
    // "abcd" without a terminating zero, and "ab" is filled up with zeros.
    four.write(in[0]);
    std::string out[3];
    four.read(out[0]);
    EXPECT_EQ(out[0], "abcd");
    EXPECT_EQ(out[1], "ab");
    EXPECT_EQ(out[2], "wxyz");
    char raw[12];
    four.read(static_cast<void*>(raw));
    // Element 1 starts at byte 4; the length is given because the comparison has to include the
    // two zeros.
    EXPECT_EQ(std::string(raw + 4, 4), std::string("ab\0\0", 4));
    // Text ends at the first zero byte of its element, so 'a', 0, 'c', 0 reads as "a" and the
    // letter behind the zero is dropped.
    const char holes[12] = {'a', 0, 'c', 0, 'w', 'x', 'y', 'z', 0, 0, 0, 0};
    four.write(static_cast<const void*>(holes));
    four.read(out[0]);
    EXPECT_EQ(out[0], "a");
    EXPECT_EQ(out[1], "wxyz");
    // Numbers are not turned into text; the kind is checked before the strings are touched.
    EXPECT_EQ(messageOf<YRuntimeException>([&] { ints.read(out[0]); }), "No String type");
}

TEST_F(H5Test, BigEndianAndVariableLengthData) {
    const std::string file = path("be.h5");
    // 300 shows a missing byte swap: 0x012c would come out as 0x2c01 = 11265. 65535 reads the same
    // both ways.
    const std::vector<unsigned short> values{1, 2, 300, 65535, 4, 5};
    {
        // Written through the C interface: big-endian pixels, chunked and
        // compressed, and variable-length strings.
        const hid_t fid = H5Fcreate(file.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT);
        const hsize_t dims[3] = {1, 2, 3};
        const hid_t space = H5Screate_simple(3, dims, nullptr);
        const hid_t dcpl = H5Pcreate(H5P_DATASET_CREATE);
        H5Pset_chunk(dcpl, 3, dims);
        // libhdf5 must know the filter before the data set is created below, since it is asked for
        // as mandatory.
        registerFilter();
        const unsigned cd[5] = {0, 2, 2, 0, 2};
        H5Pset_filter(dcpl, 32008, H5Z_FLAG_MANDATORY, 5, cd);
        const hid_t ds = H5Dcreate2(fid, "be", H5T_STD_U16BE, space, H5P_DEFAULT, dcpl, H5P_DEFAULT);
        // The memory type is native and the file type big-endian, so the library swaps the bytes
        // on writing.
        H5Dwrite(ds, H5T_NATIVE_USHORT, H5S_ALL, H5S_ALL, H5P_DEFAULT, values.data());
        const hid_t vlen = H5Tcopy(H5T_C_S1);
        H5Tset_size(vlen, H5T_VARIABLE);
        H5Tset_cset(vlen, H5T_CSET_UTF8);
        const hid_t scalar = H5Screate(H5S_SCALAR);
        const char* one = "NXentry";
        const hid_t attr = H5Acreate2(ds, "NX_class", vlen, scalar, H5P_DEFAULT, H5P_DEFAULT);
        H5Awrite(attr, vlen, &one);
        const hsize_t two = 2;
        const hid_t pair = H5Screate_simple(1, &two, nullptr);
        const char* words[2] = {"short", "a longer one"};
        const hid_t wds = H5Dcreate2(fid, "words", vlen, pair, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
        H5Dwrite(wds, vlen, H5S_ALL, H5S_ALL, H5P_DEFAULT, words);
        for (hid_t id : {attr, wds}) H5Oclose(id);
        H5Dclose(ds);
        for (hid_t id : {space, scalar, pair}) H5Sclose(id);
        H5Pclose(dcpl);
        H5Tclose(vlen);
        H5Fclose(fid);
    }
    YH5File f(file, "r");
    YH5Data be = f.dataset("be");
    EXPECT_EQ(be.dataType(), UINT);
    EXPECT_EQ(be.dataSize(), 2u);
    YHeapImage img(std::allocator<char>(), datatypes::NONE, 0);
    be.read(img);
    // The file's byte order does not reach the caller: the image holds native shorts, 6 * 2 = 12
    // bytes of them. The reads below want the same of the untyped pointer, the slice and the
    // chunk.
    EXPECT_EQ(std::memcmp(img.cdata(), values.data(), 12), 0);
    std::vector<unsigned short> out(6);
    be.read(static_cast<void*>(out.data()));
    EXPECT_EQ(out, values);
    be.readSlice(out.data(), {0, 0, 0}, {1, 2, 3});
    EXPECT_EQ(out, values);
    be.readChunk(static_cast<void*>(out.data()), {0, 0, 0});
    EXPECT_EQ(out, values);

    std::string nxClass;
    be.attribute("NX_class").read(nxClass);
    EXPECT_EQ(nxClass, "NXentry");
    EXPECT_EQ(be.attribute("NX_class").dataType(), STRING);
    YH5Data words = f.dataset("words");
    std::string two[2];
    words.read(two[0]);
    EXPECT_EQ(two[1], "a longer one");
    words.read(img);
    EXPECT_EQ(img.type(), datatypes::CHAR);
    // Variable-length strings become elements of one width, that of the longest with its closing
    // zero: "a longer one" has 12 letters, so 13 bytes. "short" is padded, and the second string
    // starts at byte 13.
    EXPECT_EQ(img.typeBits(), 13u * 8);
    EXPECT_EQ(img.shape(), (YHeapImage::Shape{2}));
    EXPECT_EQ(std::string(img.cdata()), "short");
    EXPECT_EQ(std::string(img.cdata() + 13), "a longer one");
    // An untyped buffer cannot receive strings of unknown length, so this read is refused; the
    // std::string and image reads above are the ways to get them.
    EXPECT_EQ(messageOf<YRuntimeException>([&] { words.read(static_cast<void*>(out.data())); }),
              "Variable length strings are not supported");
}

TEST_F(H5Test, OversizedDataIsRefusedBeforeAllocation) {
    const std::string file = path("big.h5");
    {
        // 70000 x 70000 bytes in chunks that are never written: the file stays small.
        const hid_t fid = H5Fcreate(file.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT);
        const hsize_t dims[2] = {70000, 70000}, chunk[2] = {1024, 1024};
        const hid_t space = H5Screate_simple(2, dims, nullptr);
        const hid_t dcpl = H5Pcreate(H5P_DATASET_CREATE);
        H5Pset_chunk(dcpl, 2, chunk);
        // The data set is closed as soon as it is made; chunks take no room in the file until they
        // are written.
        H5Dclose(H5Dcreate2(fid, "big", H5T_NATIVE_UCHAR, space, H5P_DEFAULT, dcpl, H5P_DEFAULT));
        H5Pclose(dcpl);
        H5Sclose(space);
        H5Fclose(fid);
    }
    YH5File f(file, "r");
    YH5Data big = f.dataset("big");
    YHeapImage img(std::allocator<char>(), datatypes::NONE, 0);
    // 70000 * 70000 = 4900000000 elements, more than the 4294967295 a 32-bit count can hold. Each
    // extent fits by itself, so dim() still works.
    EXPECT_THROW(big.read(img), YOutOfRangeException);
    EXPECT_THROW(big.numberOfElements(), YOutOfRangeException);
    EXPECT_EQ(big.dim(), (std::vector<unsigned>{70000, 70000}));
}

TEST_F(H5Test, BoundedReadsRefuseBeforeAllocating) {
    const std::string file = path("bounded.h5");
    const std::string longText(200, 'x');
    {
        const hid_t fid = H5Fcreate(file.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT);
        const hsize_t hundred = 100, two = 2, ten = 10, thousand = 1000, chunk = 100;
        std::vector<int> ints(100, 7);
        const hid_t s100 = H5Screate_simple(1, &hundred, nullptr);
        const hid_t nums =
            H5Dcreate2(fid, "nums", H5T_NATIVE_INT, s100, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
        H5Dwrite(nums, H5T_NATIVE_INT, H5S_ALL, H5S_ALL, H5P_DEFAULT, ints.data());
        const double tenValues[10] = {};
        const hid_t s10 = H5Screate_simple(1, &ten, nullptr);
        const hid_t attr = H5Acreate2(nums, "ten", H5T_NATIVE_DOUBLE, s10, H5P_DEFAULT, H5P_DEFAULT);
        H5Awrite(attr, H5T_NATIVE_DOUBLE, tenValues);
        const hid_t vlen = H5Tcopy(H5T_C_S1);
        H5Tset_size(vlen, H5T_VARIABLE);
        const hid_t s2 = H5Screate_simple(1, &two, nullptr);
        // One short and one long string: the longest sets the width of the elements in the image.
        const char* words[2] = {"a", longText.c_str()};
        const hid_t wds = H5Dcreate2(fid, "words", vlen, s2, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
        H5Dwrite(wds, vlen, H5S_ALL, H5S_ALL, H5P_DEFAULT, words);
        const hid_t s1000 = H5Screate_simple(1, &thousand, nullptr);
        const hid_t dcpl = H5Pcreate(H5P_DATASET_CREATE);
        H5Pset_chunk(dcpl, 1, &chunk);
        H5Dclose(H5Dcreate2(fid, "unwritten", H5T_NATIVE_UCHAR, s1000, H5P_DEFAULT, dcpl, H5P_DEFAULT));
        H5Aclose(attr);
        for (hid_t id : {nums, wds}) H5Dclose(id);
        for (hid_t id : {s100, s10, s2, s1000}) H5Sclose(id);
        H5Pclose(dcpl);
        H5Tclose(vlen);
        H5Fclose(fid);
    }
    YH5File f(file, "r");
    const YH5Data nums = f.dataset("nums"), words = f.dataset("words"), unwritten = f.dataset("unwritten");
    // needs is the exact size in memory, 100 * 4 bytes for the integers and 10 * 8 for the
    // doubles. Each case is read twice, with a limit one byte below that and with the limit
    // itself.
    struct Case {
        const char* what;
        std::function<void(YHeapImage&, std::uint64_t)> read;
        std::uint64_t needs;  // bytes; one less is refused
    } cases[] = {
        {"100 int", [&](YHeapImage& img, std::uint64_t max) { nums.read(img, max); }, 400},
        {"10 double attribute",
         [&](YHeapImage& img, std::uint64_t max) { nums.attribute("ten").read(img, max); }, 80},
        // Two strings of up to 200 characters: 2 x 201 bytes of text elements.
        {"variable-length strings", [&](YHeapImage& img, std::uint64_t max) { words.read(img, max); }, 402},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        YHeapImage img(std::allocator<char>(), datatypes::NONE, 0);
        EXPECT_TRUE(
            startsWith(messageOf<YOutOfRangeException>([&] { c.read(img, c.needs - 1); }), "HDF5 value of "));
        // A refused read must leave the image as empty as it was.
        EXPECT_TRUE(img.empty());
        // The limit is inclusive: a value of exactly that size is read.
        c.read(img, c.needs);
        EXPECT_EQ(img.usedBytes(), c.needs);
    }
    // Strings are refused on their count alone before the library fills them in.
    YHeapImage img(std::allocator<char>(), datatypes::NONE, 0);
    // 2 * 40 = 80 bytes is one more than the limit of 79. The full need of 402 bytes depends on
    // the string lengths, which are not known at that point.
    EXPECT_EQ(messageOf<YOutOfRangeException>([&] { words.read(img, 79); }),
              "HDF5 value of 2 elements of 40 bytes exceeds the limit of 79 bytes");
    EXPECT_TRUE(nums.isAllocated());
    EXPECT_TRUE(words.isAllocated());
    // No chunk of this set was ever written, so it has extents but no storage.
    EXPECT_FALSE(unwritten.isAllocated());
}

TEST_F(H5Test, Attributes) {
    YH5File f(path("at.h5"), "w");
    YH5Group root = f.group("/");
    YH5Attribute a = root.addAttribute("count", INT, 4, {});
    a.write(-7);
    long long wide = 0;
    // The attribute is stored in 4 bytes and read into 8; the sign has to survive the widening.
    a.read(wide);
    EXPECT_EQ(wide, -7);
    EXPECT_TRUE(a.dim().empty());
    YH5Attribute d = root.addAttribute("triple", FLOAT, 8, {3});
    const double xyz[3] = {1.5, -2, 3};
    // As with data sets, the first element stands for the whole array of three.
    d.write(xyz[0]);
    YHeapImage img(std::allocator<char>(), datatypes::NONE, 0);
    d.read(img);
    EXPECT_EQ(img.type(), datatypes::FLOAT);
    EXPECT_EQ(img.typeBits(), 64u);
    EXPECT_EQ(img.shape(), (YHeapImage::Shape{3}));
    EXPECT_EQ(reinterpret_cast<const double*>(img.cdata())[1], -2.0);
    YH5Attribute s = root.addAttribute("name", STRING, 8, {});
    s.write(std::string("abc"));
    std::string text;
    s.read(text);
    EXPECT_EQ(text, "abc");
    // The room was fixed at 8 bytes when the attribute was made, so a longer text is cut to
    // "twelve c" without an error.
    s.write(std::string("twelve chars"));
    s.read(text);
    EXPECT_EQ(text, "twelve c");
    EXPECT_EQ(messageOf<YRuntimeException>([&] { a.read(text); }), "No String type");
    EXPECT_TRUE(startsWith(messageOf<YRuntimeException>([&] { root.attribute("missing"); }),
                           "Failed to open attribute object\n"));
    // An existing attribute is not replaced, even when type and extents are the same.
    EXPECT_TRUE(startsWith(messageOf<YRuntimeException>([&] { root.addAttribute("count", INT, 4, {}); }),
                           "Failed to create attribute object\n"));
    EXPECT_EQ(messageOf<YRuntimeException>([&] { root.addAttribute("odd", INT, 3, {}); }),
              "No appropriate h5 type");

    YH5Data ds = f.addDataset("ds", UINT, 2, {2});
    // "keV" fills its 3 bytes completely, so there is no closing zero, and reading must go by the
    // stored length.
    ds.addAttribute("units", STRING, 3, {}).write(std::string("keV"));
    EXPECT_EQ(ds.attributes(), std::set<std::string>{"units"});
    ds.attribute("units").read(text);
    EXPECT_EQ(text, "keV");
    ds.removeAttribute("units");
    EXPECT_TRUE(ds.attributes().empty());

    YH5Attribute closed;
    YH5Attribute copy(closed);
    EXPECT_FALSE(copy.isOpen());
    // Closing a handle that was never open does nothing, however often it is done.
    copy.close();
    copy.close();
    EXPECT_EQ(messageOf<YOutOfRangeException>([&] { copy.dim(); }), "Delegator not open");
    YH5Data none;
    EXPECT_EQ(messageOf<YOutOfRangeException>([&] { none.dataType(); }), "Delegator not open");
    YH5Attribute other = a;
    // The copy keeps the attribute open after the original is closed.
    a.close();
    other.read(wide);
    EXPECT_EQ(wide, -7);
}

TEST_F(H5Test, LibraryErrorsKeepTheirDetail) {
    YH5File f(path("ro.h5"), "w");
    f.addGroup("g");
    f.close();
    // Opened again without write access, so that adding a group fails inside libhdf5 and leaves an
    // error stack behind.
    f.open(path("ro.h5"), "r");
    const std::string m = messageOf<YRuntimeException>([&] { f.addGroup("h"); });
    ASSERT_TRUE(startsWith(m, "Failed to create group object\n")) << m;
    // Our own text with two line ends is the length of a message without detail; anything longer
    // carries lines of the library's stack.
    EXPECT_GT(m.size(), std::string("Failed to create group object\n\n").size());
    EXPECT_EQ(m.back(), '\n');
}

namespace {
// A printer of HDF5's error stack that only counts its calls.
herr_t countPrint(hid_t, void* calls) {
    // The client pointer given to H5Eset_auto2 is the address of the test's int counter.
    ++*static_cast<int*>(calls);
    return 0;
}
}  // namespace

// A call of ours that fails prints nothing, whatever printing the thread has
// set (here a counting printer, in a second thread libhdf5's default one):
// what the error stack says is in the exception instead. The caller's own
// calls into HDF5 print as they did, and YH5DontPrint keeps them quiet too.
TEST_F(H5Test, FailuresPrintNothingAndTheirStackIsInTheException) {
    {
        YH5File f(path("s.h5"), "w");
        f.addGroup("g").addDataset("d", INT, 4, {2});
    }
    std::ofstream(path("text.h5")) << "no HDF5 at all";
    YH5File f(path("s.h5"), "r");
    // Each call is paired with wording from libhdf5's own error stack, not ours, so finding it
    // shows that the stack was copied into the exception.
    const std::pair<std::function<void()>, std::string> failures[] = {
        {[&] { f.dataset("/g/missing"); }, "object 'missing' doesn't exist"},
        {[&] { f.group("/nothing"); }, "object 'nothing' doesn't exist"},
        {[&] { f.group("g").attribute("none"); }, "can't locate attribute: 'none'"},
        {[&] { f.addGroup("new"); }, "no write intent on file"},
        {[&] { f.group("g").dataset("d").attribute("a"); }, "can't locate attribute: 'a'"},
        {[&] { YH5File(path("text.h5"), "r"); }, "file signature not found"},
    };
    int calls = 0;
    // Replaces the silence the fixture has set by a printer that counts; a failure of ours that
    // printed would raise the count.
    ASSERT_GE(H5Eset_auto2(H5E_DEFAULT, countPrint, &calls), 0);
    for (const auto& [failure, says] : failures) {
        const std::string m = messageOf<YRuntimeException>(failure);
        // The newline makes the wording end its line in the message.
        EXPECT_NE(m.find(says + "\n"), std::string::npos) << m;
        EXPECT_EQ(m.back(), '\n');
    }
    EXPECT_EQ(calls, 0);
    // The thread's printer is as it was.
    H5E_auto2_t printer = nullptr;
    void* data = nullptr;
    ASSERT_GE(H5Eget_auto2(H5E_DEFAULT, &printer, &data), 0);
    // Printer and client data are compared separately: a call of ours has to put both back.
    EXPECT_EQ(printer, &countPrint);
    EXPECT_EQ(data, &calls);
    // A direct C call with an invalid id does reach the printer. Without this the count of 0 above
    // could also mean that the counter does not work.
    EXPECT_LT(H5Dopen2(H5I_INVALID_HID, "x", H5P_DEFAULT), 0);
    EXPECT_EQ(calls, 1);
    {
        YH5DontPrint quiet;
        EXPECT_LT(H5Dopen2(H5I_INVALID_HID, "x", H5P_DEFAULT), 0);
        // A failing call of ours inside the quiet scope has to restore the quiet it found, not the
        // printer from before; the C call after it would otherwise be counted.
        EXPECT_THROW(f.dataset("/g/missing"), YRuntimeException);
        EXPECT_LT(H5Dopen2(H5I_INVALID_HID, "x", H5P_DEFAULT), 0);
    }
    EXPECT_EQ(calls, 1);
    // The end of the scope has brought the printer back, so this failure counts again.
    EXPECT_LT(H5Dopen2(H5I_INVALID_HID, "x", H5P_DEFAULT), 0);
    EXPECT_EQ(calls, 2);
    // calls is a local of this test, so the printer that points to it must be gone before the test
    // returns.
    H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);

    // A new thread starts with libhdf5's own printer, to standard error.
    std::string inThread;
    std::thread([&] {
        ::testing::internal::CaptureStderr();
        inThread = messageOf<YRuntimeException>([&] { f.dataset("/g/missing"); });
        // What went to standard error is put behind the bar; a text that ends with the bar means
        // that nothing was printed.
        inThread += "|" + ::testing::internal::GetCapturedStderr();
    }).join();
    EXPECT_NE(inThread.find("object 'missing' doesn't exist\n|"), std::string::npos) << inThread;
    EXPECT_EQ(inThread.back(), '|') << inThread;
}

// Storage never written, in data sets whose fill time is never or whose fill
// value is undefined: HDF5 leaves such elements alone in the reader's buffer,
// and ours set them to zero bytes, also in a buffer that held other pixels.
TEST_F(H5Test, StorageNeverWrittenReadsAsZero) {
    const hsize_t h = 1024, w = 1024;  // 4 MiB frames: recycled buffers
    {
        const hid_t fid = H5Fcreate(path("holes.h5").c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT);
        // Makes one data set in which HDF5 has no value to give for storage that was never
        // written. The caller closes the returned id.
        const auto make = [&](const char* name, int rank, const hsize_t* dims, const hsize_t* chunk,
                              bool undefinedFill) {
            const hid_t dcpl = H5Pcreate(H5P_DATASET_CREATE);
            // Without a chunk shape the layout stays contiguous.
            if (chunk) H5Pset_chunk(dcpl, rank, chunk);
            // A null pointer makes the fill value undefined; the other branch keeps the default
            // value but never writes it out.
            if (undefinedFill)
                H5Pset_fill_value(dcpl, H5T_NATIVE_UINT32, nullptr);
            else
                H5Pset_fill_time(dcpl, H5D_FILL_TIME_NEVER);
            const hid_t space = H5Screate_simple(rank, dims, nullptr);
            const hid_t ds = H5Dcreate2(fid, name, H5T_NATIVE_UINT32, space, H5P_DEFAULT, dcpl, H5P_DEFAULT);
            H5Sclose(space);
            H5Pclose(dcpl);
            return ds;
        };
        const hsize_t frames[3] = {3, h, w}, chunk[3] = {1, h, w}, plane[2] = {h, w};
        for (bool undefinedFill : {false, true}) {
            const std::string suffix = undefinedFill ? "_undefined" : "_never";
            // Frame 0 written, frames 1 and 2 never.
            const hid_t ds = make(("frames" + suffix).c_str(), 3, frames, chunk, undefinedFill);
            const std::vector<std::uint32_t> ones(h * w, 1);
            const hid_t fileSpace = H5Dget_space(ds);
            const hsize_t start[3] = {0, 0, 0};
            // chunk serves here as the block's extent as well: {1, h, w} from the origin selects
            // frame 0 alone.
            H5Sselect_hyperslab(fileSpace, H5S_SELECT_SET, start, nullptr, chunk, nullptr);
            const hid_t memSpace = H5Screate_simple(3, chunk, nullptr);
            ASSERT_GE(H5Dwrite(ds, H5T_NATIVE_UINT32, memSpace, fileSpace, H5P_DEFAULT, ones.data()), 0);
            H5Sclose(memSpace);
            H5Sclose(fileSpace);
            H5Dclose(ds);
            // A plane never written (without a fill value HDF5 refuses to read it).
            if (!undefinedFill) H5Dclose(make("plane_never", 2, plane, nullptr, false));
        }
        H5Fclose(fid);
    }
    const auto dirtyBlock = [&] {
        // The block is filled with a pattern and given back at the end of the lambda, so that the
        // next buffer of this size may get the same memory with the pattern still in it.
        image::YImageData d(std::uint32_t(h * w * 4), image::unfilled);
        std::memset(d.data(), 0xab, d.size());
    };
    const YH5File f(path("holes.h5"), "r");
    for (const std::string suffix : {"_never", "_undefined"}) {
        SCOPED_TRACE(suffix);
        const YH5Data frames = f.dataset("frames" + suffix);
        // The pattern is neither 0 nor 1, so an element the read leaves alone is missing from the
        // counts below.
        std::vector<std::uint32_t> out(h * w, 0xabababab);
        frames.readSlice(out.data(), {1, 0, 0}, {1, unsigned(h), unsigned(w)});
        EXPECT_EQ(std::count(out.begin(), out.end(), 0u), std::ptrdiff_t(h * w));
        // The frame that was written must come through untouched by the zeroing, in the same
        // buffer that now holds zeros.
        frames.readSlice(out.data(), {0, 0, 0}, {1, unsigned(h), unsigned(w)});
        EXPECT_EQ(std::count(out.begin(), out.end(), 1u), std::ptrdiff_t(h * w));
    }
    // A whole data set read into a buffer that held other pixels.
    dirtyBlock();
    YHeapImage plane(std::allocator<char>(), datatypes::NONE, 0);
    f.dataset("plane_never").read(plane);
    // The count below walks over h * w pixels, so a shorter image has to stop the test here.
    ASSERT_EQ(plane.usedBytes(), h * w * 4);
    const auto* p = reinterpret_cast<const std::uint32_t*>(plane.cdata());
    EXPECT_EQ(std::count(p, p + h * w, 0u), std::ptrdiff_t(h * w));
}

// Whether another process can take the lock a writer of libhdf5 takes.
bool aWriterCanLock(const std::string& file) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        // A flock belongs to the open of the file it was taken on, so the child opens the file for
        // itself. LOCK_NB makes it fail at once instead of waiting, and _exit ends the child
        // without running the test program's own clean-up.
        const int fd = ::open(file.c_str(), O_RDWR);
        ::_exit(fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? 0 : 1);
    }
    int status = 0;
    // A child that could not open the file, or was ended by a signal, counts as one that could not
    // lock.
    return ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A file opened to read holds no lock, so a writer's open is never refused;
// a file another process holds as libhdf5's writers do is refused as locked,
// told without taking a lock; a file this process writes reads as libhdf5
// shares it.
TEST_F(H5Test, AReaderTakesNoLockAndTellsAFileItsWriterHolds) {
    const std::string file = path("held.h5");
    // The file handle is a temporary and is closed with this statement, so no writer of this
    // process is left for what follows.
    YH5File(file, "w").addGroup("g");
    {
        YH5File reading(file, "r");
        YH5Group g = reading.group("g");
        // File and group are both still open here, so this covers a reader at work and not just
        // the moment of opening.
        EXPECT_TRUE(aWriterCanLock(file)) << "a reader's open file refuses a writer";
    }
    const std::string locked = "Failed to open " + file +
                               ": a process that writes it holds it locked (HDF5 file locking; with "
                               "HDF5_USE_FILE_LOCKING=FALSE in both it is read while written)";
    EXPECT_EQ(YH5File::lockedMessage(file), locked);
    // What counts as a writer is an exclusive lock over the whole file, by flock or by fcntl. A
    // shared lock, or a write lock of another range, leaves the file readable.
    const struct {
        const char* what;
        LockHolder::Kind kind;
        bool refused;
    } cases[] = {
        {"an exclusive flock, as libhdf5's writers hold it", LockHolder::exclusiveFlock, true},
        {"a shared flock, as readers of other programs hold it", LockHolder::sharedFlock, false},
        {"a write lock of the whole file (fcntl), as NFS keeps a flock", LockHolder::posixWriteLock, true},
        {"a write lock of the whole file on its open (OFD)", LockHolder::ofdWriteLock, true},
        {"a write lock of bytes 0 to 99", LockHolder::posixRangeLock, false},
        {"a write lock past the file's end", LockHolder::posixPastEnd, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The constructor returns after the child has reported on its lock, so the checks below
        // cannot run ahead of it.
        LockHolder holder(file, c.kind);
        ASSERT_TRUE(holder.locked());
        // The query and the open must agree: where it says true, opening with "r" fails with the
        // locked message, and otherwise it succeeds.
        EXPECT_EQ(YH5File::lockedByWriter(file), c.refused);
        if (c.refused)
            EXPECT_EQ(messageOf<YRuntimeException>([&] { YH5File(file, "r"); }), locked);
        else
            EXPECT_NO_THROW(YH5File(file, "r").group("g"));
        // A reader that tells a writer by what the file does opens it as it is.
        YH5File asItIs;
        EXPECT_NO_THROW(asItIs.openToRead(file));
        EXPECT_NO_THROW(asItIs.group("g"));
        asItIs.close();
        // release waits for the child to end, and its locks go with it, so the file must count as
        // free on the very next line.
        holder.release();
        EXPECT_FALSE(YH5File::lockedByWriter(file));
        EXPECT_NO_THROW(YH5File(file, "r").group("g"));
    }
    {
        // With file locking off no lock is looked for, as libhdf5 takes none.
        LockHolder holder(file, LockHolder::exclusiveFlock);
        ::setenv("HDF5_USE_FILE_LOCKING", "FALSE", 1);
        // The holder still has the exclusive lock that was refused above; the variable alone
        // changes the answer, so it takes effect in a running process.
        EXPECT_FALSE(YH5File::lockedByWriter(file));
        EXPECT_NO_THROW(YH5File(file, "r").group("g"));
        ::unsetenv("HDF5_USE_FILE_LOCKING");
    }
    // The lock of a writer in this process must not be taken for a foreign one, or the program
    // could not read a file it is writing.
    YH5File writing(file, "a");
    EXPECT_FALSE(YH5File::lockedByWriter(file)) << "this process's own writer";
    YH5File reading(file, "r");
    EXPECT_NO_THROW(reading.group("g"));
    // A file that does not exist is not locked: the answer is false, not an exception.
    EXPECT_FALSE(YH5File::lockedByWriter(path("missing.h5")));
}

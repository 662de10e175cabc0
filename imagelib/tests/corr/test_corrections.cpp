// The detector corrections: the attenuation table, the efficiency correction
// and its quantum-efficiency table, the count-rate correction with its
// simulation files, and the threshold-scan calibration. Reference results
// come from the numpy model of corr_reference.py, which also writes the
// simulation and table files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/optional/optional_io.hpp>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <sstream>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include <halvren/YException.h>
#include <yimage/YEfficiencyCorrection.h>
#include <yimage/YGantrexCalibration.h>
#include <yimage/YRateCorrection.h>
#include "YRateCorrectionLut_p.h"

using namespace halvren;
using namespace halvren::imglib;
using halvren::datatypes::Type;
namespace fs = std::filesystem;

namespace {

// Directory of the files written by the numpy model; the build passes it in as a macro.
const std::string REF = CORR_REFERENCE_DIR;

// Returns the message of the E that f throws. Another exception type passes through and fails the
// test, and a call that throws nothing yields a marker text that matches none of the expected
// messages.
template <class E>
std::string messageOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const E& e) {
        return e.what();
    }
    return "<no exception>";
}

// Runs f and returns what it printed to standard output. An exception from f reaches the caller,
// but the text printed before it is dropped.
std::string stdoutOf(const std::function<void()>& f) {
    // Empties the C buffer first, so that earlier output stays out of the capture.
    std::fflush(stdout);
    testing::internal::CaptureStdout();
    try {
        f();
    } catch (...) {
        std::fflush(stdout);
        // The capture has to end before the exception leaves: Google Test allows one capture of
        // stdout at a time, and the next stdoutOf would abort.
        testing::internal::GetCapturedStdout();
        throw;
    }
    std::fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

// Builds an image of element type T from doubles, row by row with x running fastest. The loop runs
// over px, so px must not hold more than width * height values.
template <class T>
YImage imageOf(const std::vector<double>& px, int width, int height) {
    using S = datatypes::YStorage<T>;
    YImage img(width, height, datatypes::YElement<T>::type, datatypes::YElement<T>::bits / 8);
    auto* p = reinterpret_cast<S*>(img.data());
    for (std::size_t i = 0; i < px.size(); ++i) p[i] = static_cast<S>(px[i]);
    return img;
}

// Reads the pixels back as doubles. T must be the element type the image really has, since the
// bytes are reinterpreted without a check. Integers beyond 2^53 may lose their last digits.
template <class T>
std::vector<double> valuesOf(const YImage& img) {
    using S = datatypes::YStorage<T>;
    std::vector<double> out(img.size());
    const auto* p = reinterpret_cast<const S*>(img.cdata());
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<double>(p[i]);
    return out;
}

// Reads one line made of a label and numbers. The files are read strictly in order, so a wrong
// label shows that the reader is out of step; it is reported as a failure, but reading goes on.
std::vector<double> numbers(std::istream& in, const std::string& label) {
    std::string line;
    std::getline(in, line);
    std::istringstream s(line);
    std::string word;
    s >> word;
    EXPECT_EQ(word, label);
    // The numbers are taken as words and converted by std::stod, which also accepts nan and inf.
    std::vector<double> v;
    while (s >> word) v.push_back(std::stod(word));
    return v;
}

// A scratch directory, removed at the end.
struct TempDir {
    fs::path path;
    TempDir() {
        // mkdtemp replaces the six X in place, so the pattern has to be a writable array and not a
        // string literal.
        char pattern[] = "/tmp/corr_test_XXXXXX";
        path = mkdtemp(pattern);
    }
    ~TempDir() { fs::remove_all(path); }
    // The temporary stream closes at the end of the statement, so the file is complete before a
    // correction opens it. A file of the same name is replaced.
    void write(const std::string& name, const std::string& text) const { std::ofstream(path / name) << text; }
};

// A correction that records its calls.
struct ProbeCorrection : YDataCorrection {
    int inits = 0, corrections = 0;
    bool failInit = false;
    bool initialized() const { return _initialized; }
    int rows() const { return _attenuationRows; }
    const float* energy() const { return _energy; }
    // Columns by number: 0 is silicon, 1 is aluminium, and any other number gives silicon nitride.
    const float* column(int c) const { return c == 0 ? _muSi : c == 1 ? _muAl : _muSiN; }
    void _initCorrection() override {
        ++inits;
        // Throws YBadParameterException with the message "probe", which stands in for a failed
        // validation in a real correction.
        if (failInit) parameterException("probe");
    }
    void _correctImage(YImage&) override { ++corrections; }
};

}  // namespace

// ---------------------------------------------------------------------------
// Base and attenuation table

TEST(AttenuationTable, RowsAndTellingValues) {
    ProbeCorrection c;
    // The length of the built-in table text is pinned, so even a small edit to it is noticed here.
    EXPECT_EQ(std::strlen(YDataCorrection::_attenuationFactors), 19741u);
    // An ASSERT, because the checks below index the columns up to row 614.
    ASSERT_EQ(c.readAttenuationCoefficients(), 615);
    EXPECT_EQ(c.energy()[0], 1.0f);
    EXPECT_EQ(c.energy()[614], 62.0f);
    // Rows 6 and 7 share the energy 1.56 keV. The aluminium K edge is stored as a step, with one
    // row for each side.
    EXPECT_EQ(c.energy()[6], 1.56f);
    EXPECT_EQ(c.energy()[7], 1.56f);
    // Rows of the detector documentation, kept as they stand there.
    struct Row {
        int index;
        float si, al, sin;
    };
    for (const Row& r :
         {Row{0, 348.284f, 304.379617f, 741.943138f}, Row{7, 111.7184f, 1067.4f, 232.0961f},
          Row{12, 743.3905f, 741.5648f, 742.4722f}, Row{614, 0.0270282f, 0.023227f, 0.025222f}}) {
        // The comparison is exact: the table text must convert to the same float as the literal.
        EXPECT_EQ(c.column(0)[r.index], r.si);
        EXPECT_EQ(c.column(1)[r.index], r.al);
        EXPECT_EQ(c.column(2)[r.index], r.sin);
    }
    // The energies may repeat, as at the K edge, but must not fall; hence GE and not GT.
    for (int i = 1; i < 615; ++i) EXPECT_GE(c.energy()[i], c.energy()[i - 1]);
}

TEST(AttenuationTable, Lookup) {
    // Lookups take a wavelength in Angstrom and convert it to keV as 12.39842 / wavelength. The
    // result is the table value, interpolated linearly between two rows, times 1000.
    ProbeCorrection c;
    c.readAttenuationCoefficients();
    const float* al = c.column(1);
    // 1 Angstrom lies between the 12.3 and 12.4 keV rows.
    const double e = 12.39842;
    // The energy lies 0.9842 of the way from 12.3 to 12.4 keV, which gives about 3.6173, or 3617.3
    // after the factor 1000. The limits are floats because the energy column is.
    const double expect = 3.705339 + (3.615839 - 3.705339) * (e - 12.3f) / (12.4f - 12.3f);
    EXPECT_NEAR(c.attenuationCoefficient(1.0, al), expect * 1000, 1e-3);
    // Either side of the aluminium K edge.
    EXPECT_NEAR(c.attenuationCoefficient(12.39842 / 1.5599, al), 97.22 * 1000, 50);
    // Just 0.0001 keV above the edge the value is already about eleven times the one just below
    // it. Interpolating across the step would give something in between.
    EXPECT_NEAR(c.attenuationCoefficient(12.39842 / 1.5601, al), 1067.26 * 1000, 200);
    // At the edge itself the row above the step counts: about 1067.4 * 1000, where the lower side
    // would give about 97 * 1000.
    EXPECT_GT(c.attenuationCoefficient(12.39842 / 1.56, al), 1e6);
    // Exactly at both ends, and refused beyond them.
    EXPECT_NEAR(c.attenuationCoefficient(12.39842, al), 304.379617 * 1000, 1e-2);
    EXPECT_NEAR(c.attenuationCoefficient(12.39842 / 62.0, al), 0.023227 * 1000, 1e-5);
    // 0.1 Angstrom is about 124 keV, above the last row at 62 keV.
    EXPECT_THROW(c.attenuationCoefficient(0.1, al), YBadParameterException);
    // 13 Angstrom is about 0.95 keV, below the first row at 1 keV.
    EXPECT_THROW(c.attenuationCoefficient(13.0, al), YBadParameterException);
    // An object that has not read the table refuses each lookup with the same exception as an
    // energy outside it.
    ProbeCorrection unread;
    EXPECT_THROW(unread.attenuationCoefficient(1.0, al), YBadParameterException);
}

TEST(DataCorrection, OrderAndMetadataRecord) {
    ProbeCorrection c;
    EXPECT_EQ(c.optionalData(), nullptr);
    YImage img(4, 3, Type::UINT, 4), mask;
    c.correctImage(img, mask);
    // Without a record set by the caller, the correction points at the record inside the image
    // just corrected. It is the same object, not a copy.
    EXPECT_EQ(c.optionalData(), &img.optionalData());
    EXPECT_TRUE(c.initialized());
    YImageOptionalData own;
    c.setOptionalData(&own);
    YImage other(4, 3, Type::UINT, 4);
    c.correctImage(other, mask);
    // A record set by the caller takes precedence over the one in the image.
    EXPECT_EQ(c.optionalData(), &own);
    c.setOptionalData(nullptr);
    // Taking the caller's record away falls back to the image corrected last. That is other,
    // although its correction ran with own in use.
    EXPECT_EQ(c.optionalData(), &other.optionalData());

    ProbeCorrection failing;
    failing.failInit = true;
    EXPECT_EQ(messageOf<YBadParameterException>([&] { failing.correctImage(img, mask); }), "probe");
    EXPECT_FALSE(failing.initialized());
    // A failed initialisation must stop the call before the image is touched, and must leave the
    // object uninitialised so that a later call tries again.
    EXPECT_EQ(failing.corrections, 0);
}

// ---------------------------------------------------------------------------
// Efficiency correction

namespace {

struct EfficiencyReference {
    // meta holds, in this order, sensor thickness, wavelength, beam centre x and y, pixel size x
    // and y, detector distance, image width and image height.
    std::vector<double> meta, mask, expected;
    int width, height;
};

EfficiencyReference efficiencyReference() {
    std::ifstream in(REF + "/efficiency.txt");
    EfficiencyReference r;
    // The three lines have to be read in the order in which the model writes them. The image size
    // comes from the last two numbers of meta.
    r.meta = numbers(in, "meta");
    r.width = int(r.meta[7]);
    r.height = int(r.meta[8]);
    r.mask = numbers(in, "mask");
    r.expected = numbers(in, "expected");
    return r;
}

// Fills in each field the efficiency correction validates, so a test can start from a good record
// and spoil one entry.
void setEfficiencyMeta(YImageOptionalData& od, const std::vector<double>& m) {
    od.set_sensor_thickness(float(m[0]));
    od.set_wavelength(float(m[1]));
    od.set_beam_center_x(float(m[2]));
    od.set_beam_center_y(float(m[3]));
    od.set_x_pixel_size(float(m[4]));
    od.set_y_pixel_size(float(m[5]));
    od.set_detector_distance(float(m[6]));
    od.set_sensor_material(std::string("Si"));
}

}  // namespace

TEST(EfficiencyCorrection, MatchesNumpyModel) {
    const auto ref = efficiencyReference();
    std::vector<double> counts(ref.expected.size());
    // Gives varied counts from 0 to 999, for example 0, 37, 74 and so on up to 999 at index 27,
    // then 36 at index 28. The zero checks that an empty pixel stays empty.
    for (std::size_t i = 0; i < counts.size(); ++i) counts[i] = double((i * 37) % 1000);
    YImage img = imageOf<unsigned>(counts, ref.width, ref.height);
    setEfficiencyMeta(img.optionalData(), ref.meta);
    const YImage mask = imageOf<unsigned short>(ref.mask, ref.width, ref.height);
    YEfficiencyCorrection c;
    // There is no correction image until the first successful call builds one.
    EXPECT_EQ(c.correctionImage(), nullptr);
    c.correctImage(img, mask);
    ASSERT_NE(c.correctionImage(), nullptr);
    // The factors are compared with the model first and then used to check the pixels, so a
    // failure tells a wrong factor from a wrong multiplication.
    const auto corr = valuesOf<double>(*c.correctionImage());
    ASSERT_EQ(corr.size(), ref.expected.size());
    for (std::size_t i = 0; i < corr.size(); ++i)
        ASSERT_NEAR(corr[i], ref.expected[i], 1e-12 * ref.expected[i]);
    // The image is now 64-bit floating point, multiplied pixel by pixel.
    ASSERT_EQ(img.type(), Type::FLOAT);
    ASSERT_EQ(img.typeBits(), 64u);
    const auto out = valuesOf<double>(img);
    // The factor must be applied exactly once, and to the original integer count.
    for (std::size_t i = 0; i < out.size(); ++i) ASSERT_DOUBLE_EQ(out[i], counts[i] * corr[i]);
}

// Each case damages a valid record in one way. The first one clears the record, so several fields
// are missing at once, and the sensor thickness must be the one reported.
TEST(EfficiencyCorrection, ValidationInOrder) {
    const auto ref = efficiencyReference();
    struct Case {
        std::function<void(YImageOptionalData&)> spoil;
        const char* message;
    };
    const std::vector<Case> cases = {
        {[](auto& od) { od.clear(); }, "Invalid sensor thickness"},
        {[](auto& od) { od.set_sensor_thickness(0.0f); }, "Invalid sensor thickness"},
        {[](auto& od) { od.set_wavelength(boost::none); }, "Invalid wavelength"},
        {[](auto& od) { od.set_beam_center_x(boost::none); }, "Invalid beam center in x"},
        {[](auto& od) { od.set_beam_center_y(NAN); }, "Invalid beam center in y"},
        {[](auto& od) { od.set_x_pixel_size(-1.0f); }, "Invalid pixel size in x"},
        {[](auto& od) { od.set_y_pixel_size(boost::none); }, "Invalid pixel size in y"},
        {[](auto& od) { od.set_detector_distance(0.0f); }, "Invalid detector distance"},
        {[](auto& od) { od.set_sensor_material(std::string("si")); }, "Invalid sensor material"},
        {[](auto& od) { od.set_sensor_material(std::string("Si ")); }, "Invalid sensor material"},
        {[](auto& od) { od.set_wavelength(0.1f); }, "Photon energy"},  // 124 keV, beyond the table
    };
    for (const auto& k : cases) {
        YImage img(ref.width, ref.height, Type::UINT, 2);
        setEfficiencyMeta(img.optionalData(), ref.meta);
        k.spoil(img.optionalData());
        YEfficiencyCorrection c;
        const std::string m = messageOf<YBadParameterException>([&] { c.correctImage(img, YImage()); });
        // rfind with position 0 tests for a prefix. Some messages go on with details that are not
        // fixed here.
        EXPECT_EQ(m.rfind(k.message, 0), 0u) << m;
        // After a refusal no correction image exists, and the pixels have not yet been converted
        // to floating point.
        EXPECT_EQ(c.correctionImage(), nullptr);
        EXPECT_EQ(img.type(), Type::UINT);
    }
    // A negative or outside beam centre is no error.
    YImage img(5, 4, Type::UINT, 2);
    setEfficiencyMeta(img.optionalData(), ref.meta);
    img.optionalData().set_beam_center_x(-400.0f);
    YEfficiencyCorrection c;
    EXPECT_NO_THROW(c.correctImage(img, YImage()));
    // A mask of another shape, or of a type outside the twelve.
    YImage img2(5, 4, Type::UINT, 2);
    setEfficiencyMeta(img2.optionalData(), ref.meta);
    // The mask is 4 x 5 and the image 5 x 4. Both have 20 pixels, so comparing the pixel counts
    // alone would let this mask through.
    EXPECT_THROW(c.correctImage(img2, YImage(4, 5, Type::UINT, 1)), YRuntimeException);
    // Sixteen-bit floats can be described by an image but have no element type here, so a mask of
    // this kind must end in an exception and not be read as something else.
    const YImage odd(image::YHeapImage({5u, 4u}, std::allocator<char>(), Type::FLOAT, 16));
    EXPECT_EQ(messageOf<YNotImplementedException>([&] { c.correctImage(img2, odd); }),
              "Missing implementation for type FLOAT of size 16");
}

TEST(EfficiencyCorrection, ReuseAndRebuild) {
    const auto ref = efficiencyReference();
    // Each step needs a new image, because a correction turns its input into corrected 64-bit
    // values.
    auto fresh = [&](int w, int h) {
        YImage img = imageOf<float>(std::vector<double>(std::size_t(w) * h, 10.0), w, h);
        setEfficiencyMeta(img.optionalData(), ref.meta);
        return img;
    };
    YEfficiencyCorrection c;
    YImage a = fresh(8, 6);
    c.correctImage(a, YImage());
    // The factor of pixel 0 serves below as a fingerprint: an exactly equal value means the image
    // was kept, a different one that it was rebuilt.
    const double first = valuesOf<double>(*c.correctionImage())[0];
    // Rebuilds and assignments change the contents of one image object, which
    // callers may hold by reference.
    const YImage* const held = c.correctionImage();
    // A wavelength change of 0.0005 keeps the image, one of 0.002 rebuilds it.
    YImage b = fresh(8, 6);
    b.optionalData().set_wavelength(float(ref.meta[1] + 0.0005));
    c.correctImage(b, YImage());
    // The kept image is used as it is, so the factors still belong to the first wavelength.
    EXPECT_EQ(valuesOf<double>(*c.correctionImage())[0], first);
    b = fresh(8, 6);
    b.optionalData().set_wavelength(float(ref.meta[1] + 0.002));
    c.correctImage(b, YImage());
    EXPECT_NE(valuesOf<double>(*c.correctionImage())[0], first);
    // Another image size or another mask content rebuilds as well.
    YImage big = fresh(9, 6);
    c.correctImage(big, YImage());
    // The correction image follows the size of the image being corrected.
    EXPECT_EQ(c.correctionImage()->width(), 9);
    YImage mask = imageOf<unsigned char>(std::vector<double>(54, 0), 9, 6);
    YImage masked = fresh(9, 6);
    c.correctImage(masked, mask);
    // The all-zero mask masks nothing, so pixel 0 still gets a real factor.
    EXPECT_NE(valuesOf<double>(*c.correctionImage())[0], 1.0);
    // The same mask object is changed in place. Only a comparison of contents notices this;
    // comparing addresses would keep the old factors.
    mask.data()[0] = 1;
    YImage masked2 = fresh(9, 6);
    c.correctImage(masked2, mask);
    // A masked pixel gets the factor 1, so its count of 10 passes through unchanged.
    EXPECT_EQ(valuesOf<double>(*c.correctionImage())[0], 1.0);
    EXPECT_EQ(valuesOf<double>(masked2)[0], 10.0);

    // A failed build records nothing: the next call builds.
    YImage bad = fresh(9, 6);
    bad.optionalData().set_wavelength(20.0f);  // 0.62 keV, below the table
    EXPECT_THROW(c.correctImage(bad, mask), YBadParameterException);
    // The image object outlives the failed build and keeps its size. The checks that follow make
    // sure that its contents are not taken for valid.
    EXPECT_EQ(c.correctionImage()->width(), 9);
    YImage good = fresh(9, 6);
    c.correctImage(good, mask);
    // Pixel 1 is used because pixel 0 is masked and would be 10 with any factors.
    EXPECT_EQ(valuesOf<double>(good)[1], 10.0 * valuesOf<double>(*c.correctionImage())[1]);

    // A copy owns its own correction image.
    YEfficiencyCorrection copy(c);
    // If both objects shared one image, a rebuild in the copy would change the factors of the
    // original.
    ASSERT_NE(copy.correctionImage(), c.correctionImage());
    EXPECT_EQ(valuesOf<double>(*copy.correctionImage()), valuesOf<double>(*c.correctionImage()));
    EXPECT_EQ(c.correctionImage(), held);
    YEfficiencyCorrection other;
    YImage small = fresh(4, 3);
    other.correctImage(small, YImage());
    // Assignment writes into the image object that c already has, so held stays valid and now
    // shows the 4 x 3 factors of other.
    c = other;
    EXPECT_EQ(c.correctionImage(), held);
    EXPECT_EQ(held->width(), 4);
    EXPECT_NE(other.correctionImage(), held);
    // Assigning from an object without a correction image leaves none here either. The pointer in
    // held is not used after this.
    c = YEfficiencyCorrection();
    EXPECT_EQ(c.correctionImage(), nullptr);
}

TEST(EfficiencyCorrection, AlreadyApplied) {
    const auto ref = efficiencyReference();
    YImage img = imageOf<unsigned>(std::vector<double>(12, 7), 4, 3);
    setEfficiencyMeta(img.optionalData(), ref.meta);
    img.optionalData().set_efficiency_correction_applied(true);
    YEfficiencyCorrection c;
    // With the flag set, the call prints a notice and returns without an exception. Correcting
    // twice would multiply the counts by the factors twice.
    EXPECT_EQ(stdoutOf([&] { c.correctImage(img, YImage()); }), "Efficiency correction already applied\n");
    EXPECT_EQ(img.type(), Type::UINT);
    EXPECT_EQ(valuesOf<unsigned>(img), std::vector<double>(12, 7));
    // A flag that is present but false counts as not applied.
    img.optionalData().set_efficiency_correction_applied(false);
    c.correctImage(img, YImage());
    EXPECT_EQ(img.type(), Type::FLOAT);
    // An image without pixels stays without pixels.
    YImage empty;
    setEfficiencyMeta(empty.optionalData(), ref.meta);
    EXPECT_NO_THROW(c.correctImage(empty, YImage()));
    EXPECT_TRUE(empty.empty());
}

TEST(QuantumEfficiency, ExampleFileAndNumpyModel) {
    TempDir dir;
    dir.write("qe.txt", "# comment\nE 0 60\n8 0.98 0.99\n12 0.80 0.90\n20 0.35 0.55\n");
    YEfficiencyCorrection c;
    c._readQETable((dir.path / "qe.txt").c_str());
    // The header with the angles is kept as the first row, so one header and three energies make
    // four. The comment line is skipped.
    ASSERT_EQ(c.qeTable().size(), 4u);
    // The angles in the file are in degrees, while _qe expects radians.
    const double deg = 1 / YEfficiencyCorrection::_radianToDegree;
    EXPECT_NEAR(c._qe(12.39842 / 12, 0), 0.80, 1e-6);
    // Interpolation in both directions. At 10 keV, halfway between 8 and 12, the columns give 0.89
    // and 0.945; 30 degrees is halfway between 0 and 60, which gives 0.9175.
    EXPECT_NEAR(c._qe(12.39842 / 10, 30 * deg), 0.9175, 1e-6);
    // Above the last energy the efficiency is a tiny positive number, so a division by it stays
    // finite.
    EXPECT_EQ(c._qe(12.39842 / 30, 0), 1e-6);
    // Below the first energy the efficiency is 1.
    EXPECT_EQ(c._qe(12.39842 / 5, 0), 1.0);

    YEfficiencyCorrection model;
    model._readQETable((REF + "/qe_table.txt").c_str());
    std::ifstream in(REF + "/qe.txt");
    double lambda, angle, expected;
    int n = 0;
    while (in >> lambda >> angle >> expected) {
        EXPECT_NEAR(model._qe(lambda, angle), expected, 1e-12) << lambda << " " << angle;
        ++n;
    }
    // Makes sure that the file was there and was read to its end. A missing file would otherwise
    // check nothing and pass.
    EXPECT_EQ(n, 40);
}

TEST(QuantumEfficiency, Errors) {
    TempDir dir;
    YEfficiencyCorrection c;
    const std::string missing = (dir.path / "none.txt").string();
    EXPECT_EQ(messageOf<YNoFileAccessException>([&] { c._readQETable(missing.c_str()); }),
              "Error accessing " + missing + ": No such file or directory");
    // A stream would open a directory and read nothing from it.
    EXPECT_EQ(messageOf<YNoFileAccessException>([&] { c._readQETable(dir.path.c_str()); }),
              "Not a regular file (a directory): " + dir.path.string());
    // A FIFO in place of the table: refused at once, never waited on (a
    // writer lets an open that still waits after 20 s go, and the case fails).
    const std::string fifo = (dir.path / "qe_fifo.txt").string();
    // The FIFO has no writer, so a plain blocking open for reading would wait without end.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // The read runs on its own thread so that this one can time out. std::launch::async forces an
    // immediate start, since a deferred call would not run until get().
    auto refused = std::async(std::launch::async,
                              [&] { return messageOf<YException>([&] { c._readQETable(fifo.c_str()); }); });
    if (refused.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        ADD_FAILURE() << "the read waits on a FIFO";
        // Opening the write end releases a reader stuck in open. O_NONBLOCK keeps this open from
        // waiting in turn if there is no reader.
        const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        // The write end stays open until the reader is through. Only then does the future hold a
        // result.
        refused.wait();
        if (writer >= 0) ::close(writer);
    }
    EXPECT_EQ(refused.get(), "Not a regular file (a FIFO): " + fifo);
    dir.write("long.txt", "E 0 60\n8 0.98 0.99\n12 0.80 0.90 0.7\n");
    EXPECT_EQ(messageOf<YUnknownFormatException>([&] { c._readQETable((dir.path / "long.txt").c_str()); }),
              "YEfficiencyCorrection: Invalid File Format");
    // The last row has three values for two angles. Rows are added while reading, so the header
    // and the 8 keV row are already in the table.
    EXPECT_EQ(c.qeTable().size(), 2u);  // the rows before the bad one stay
    // A second file's header is a data row with a label: refused.
    dir.write("ok.txt", "E 0 60\n8 0.98 0.99\n");
    // The table still holds rows from the file before. Reading appends to them, so the leading E
    // is no longer accepted as the start of a header.
    EXPECT_THROW(c._readQETable((dir.path / "ok.txt").c_str()), YUnknownFormatException);
    YEfficiencyCorrection header;
    dir.write("header.txt", "# only a header\nE 0 60\n");
    header._readQETable((dir.path / "header.txt").c_str());
    EXPECT_EQ(header.qeTable().size(), 1u);
    // A header alone offers no energies to interpolate between, so the lookup throws and does not
    // return one of the limit values.
    EXPECT_THROW(header._qe(1.0, 0.0), YRuntimeException);
}

// ---------------------------------------------------------------------------
// Count-rate correction

namespace {

// One case of the count-rate model. vrfs, modules and tables run in parallel, with one entry for
// each module, and tables[m][k] is the corrected value for a count of k.
struct RateCase {
    std::string name, kind;
    float countTime, threshold, wavelength;
    int bitDepth, mode, width, height;
    std::vector<double> vrfs;
    std::vector<YImageModule> modules;
    int saturation;
    std::vector<std::vector<double>> tables;
    std::vector<double> image, mask, expected;
};

// A case starts with a header line, followed by one line for each module, the saturation, one
// table for each module, and finally image, mask and expected pixels. Each part is read as far as
// the header says, so the order must match the writer.
std::vector<RateCase> rateCases() {
    std::ifstream in(REF + "/ratecorr.txt");
    std::vector<RateCase> cases;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream s(line);
        std::string word, ct, thr, wl;
        RateCase c;
        int nModules;
        s >> word >> c.name >> ct >> c.bitDepth >> thr >> wl >> c.mode >> nModules >> c.kind >> c.width >>
            c.height;
        c.countTime = std::stof(ct);
        c.threshold = std::stof(thr);
        c.wavelength = std::stof(wl);
        for (int m = 0; m < nModules; ++m) {
            std::getline(in, line);
            std::istringstream ms(line);
            double vrf;
            // A module line holds its label, the Vrf value, the module rectangle, the number of
            // chips and then four numbers for each chip.
            int l, t, w, h, nChips;
            ms >> word >> vrf >> l >> t >> w >> h >> nChips;
            std::vector<YRect> chips;
            for (int k = 0; k < nChips; ++k) {
                int cl, ctop, cw, chh;
                ms >> cl >> ctop >> cw >> chh;
                chips.emplace_back(cl, ctop, cw, chh);
            }
            YImageModule module(YRect(l, t, w, h), chips, m);
            // The Vrf value is set separately because the constructor does not take it. A module
            // without one is refused by the correction.
            module.setVrf(vrf);
            c.modules.push_back(module);
            c.vrfs.push_back(vrf);
        }
        c.saturation = int(numbers(in, "saturation")[0]);
        for (int m = 0; m < nModules; ++m) c.tables.push_back(numbers(in, "table"));
        c.image = numbers(in, "image");
        c.mask = numbers(in, "mask");
        c.expected = numbers(in, "expected");
        cases.push_back(std::move(c));
    }
    return cases;
}

// Sets each field that the validation asks for. The directory of the simulation files travels in
// the bunch-mode field.
void setRateMeta(YImageOptionalData& od, const RateCase& c, const std::string& directory) {
    od.set_count_time(c.countTime);
    od.set_bit_depth_readout(c.bitDepth);
    od.set_threshold_energy(c.threshold);
    od.set_wavelength(c.wavelength);
    od.set_mode_register(c.mode);
    od.set_countrate_correction_bunch_mode(directory);
    od.set_modules(c.modules);
}

// Any kind other than uint16 and int8 becomes a 32-bit unsigned image. rateValues must make the
// same choice, because it reinterprets the bytes.
YImage rateImage(const RateCase& c) {
    if (c.kind == "uint16") return imageOf<unsigned short>(c.image, c.width, c.height);
    if (c.kind == "int8") return imageOf<signed char>(c.image, c.width, c.height);
    return imageOf<unsigned>(c.image, c.width, c.height);
}

std::vector<double> rateValues(const RateCase& c, const YImage& img) {
    if (c.kind == "uint16") return valuesOf<unsigned short>(img);
    if (c.kind == "int8") return valuesOf<signed char>(img);
    return valuesOf<unsigned>(img);
}

// The simulation files copied to a directory the test may change.
struct SimulationCopy : TempDir {
    // The base class has already created the directory when this runs, and removes it with the
    // copies at the end. The reference files themselves stay untouched.
    SimulationCopy() {
        for (const auto& e : fs::directory_iterator(REF + "/sim"))
            fs::copy(e.path(), path / e.path().filename());
    }
};

}  // namespace

TEST(RateCorrection, MatchesNumpyModel) {
    const auto cases = rateCases();
    // A file that is missing or cut short would otherwise leave the loop with too few cases and
    // still pass.
    ASSERT_EQ(cases.size(), 3u);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        YImage img = rateImage(c);
        setRateMeta(img.optionalData(), c, REF + "/sim");
        const YImage mask = imageOf<int>(c.mask, c.width, c.height);
        YRateCorrection rc;
        // Needed before the first correction: a new object builds no tables and leaves images
        // unchanged.
        rc.recomputeLookupTable(true);
        const std::string out = stdoutOf([&] { rc.correctImage(img, mask); });
        EXPECT_EQ(out.rfind("Reading LUT from\n " + REF + "/sim\nfor Vrf ", 0), 0u) << out;
        // The correction writes the saturation value into the record of the image.
        EXPECT_EQ(img.optionalData().saturation_value(), c.saturation);
        EXPECT_EQ(rateValues(c, img), c.expected);
        // The tables themselves, read back through an image of every count.
        std::vector<double> counts;
        // Pixel k holds the count k, so after the correction pixel k shows entry k of the table.
        // One list serves all modules, which relies on their tables having equal lengths.
        for (std::size_t k = 0; k < c.tables[0].size(); ++k) counts.push_back(double(k));
        const int length = int(counts.size());
        for (std::size_t m = 0; m < c.modules.size(); ++m) {
            YImage all = imageOf<int>(counts, length, 1);
            // A single module with one chip covers the whole row. It carries the Vrf value of
            // module m, so the table built for it is the one to compare with tables[m].
            YImageModule row(YRect(0, 0, length, 1), {YRect(0, 0, length, 1)}, 0);
            row.setVrf(c.vrfs[m]);
            setRateMeta(all.optionalData(), c, REF + "/sim");
            all.optionalData().set_modules(YImageOptionalData::ModuleList{row});
            YRateCorrection single;
            single.recomputeLookupTable(true);
            stdoutOf([&] { single.correctImage(all, YImage()); });
            EXPECT_EQ(valuesOf<int>(all), c.tables[m]) << "module " << m;
        }
    }
}

TEST(RateCorrection, KeepsTablesAndRetriesFailedBuilds) {
    const auto c = rateCases()[0];
    SimulationCopy sim;
    YRateCorrection rc;
    rc.recomputeLookupTable(true);
    YImage first = rateImage(c);
    setRateMeta(first.optionalData(), c, sim.path.string());
    const YImage mask = imageOf<int>(c.mask, c.width, c.height);
    stdoutOf([&] { rc.correctImage(first, mask); });
    EXPECT_EQ(rateValues(c, first), c.expected);

    // With the files gone, the same metadata still corrects: nothing is read.
    for (const auto& e : fs::directory_iterator(sim.path)) fs::remove(e.path());
    YImage second = rateImage(c);
    setRateMeta(second.optionalData(), c, sim.path.string());
    // Building prints a line that starts with "Reading LUT", so empty output shows that the tables
    // were reused.
    EXPECT_EQ(stdoutOf([&] { rc.correctImage(second, mask); }), "");
    EXPECT_EQ(rateValues(c, second), c.expected);

    // Another count time needs a build, which fails and leaves the image alone.
    YImage third = rateImage(c);
    setRateMeta(third.optionalData(), c, sim.path.string());
    // The count time belongs to what the tables depend on, so this change cannot be served by the
    // tables already held.
    third.optionalData().set_count_time(c.countTime * 2);
    std::string out;
    EXPECT_EQ(
        messageOf<YBadParameterException>([&] { out = stdoutOf([&] { rc.correctImage(third, mask); }); }),
        "Could not read LUT for count rate correction");
    // The tables are built before any pixel is changed, so a failed build leaves neither corrected
    // pixels nor a saturation value behind.
    EXPECT_EQ(rateValues(c, third), c.image);
    EXPECT_FALSE(third.optionalData().saturation_value());
    // ... and is tried again next time rather than skipped.
    EXPECT_THROW(stdoutOf([&] { rc.correctImage(third, mask); }), YBadParameterException);
    // The former metadata still finds its own tables.
    YImage fourth = rateImage(c);
    // The simulation files are still gone. This can succeed only if the failed attempts have left
    // the earlier tables and their metadata in place.
    setRateMeta(fourth.optionalData(), c, sim.path.string());
    stdoutOf([&] { rc.correctImage(fourth, mask); });
    EXPECT_EQ(rateValues(c, fourth), c.expected);

    // Switching building off keeps the tables without looking at the metadata.
    rc.recomputeLookupTable(false);
    YImage bare = rateImage(c);
    // Only the modules are set. With building on, this record would be refused for its missing
    // count time.
    bare.optionalData().set_modules(c.modules);
    rc.correctImage(bare, mask);
    EXPECT_EQ(rateValues(c, bare), c.expected);
}

// Every mask element type reads as the numpy model's mask: any non-zero
// value masks, a floating NaN or -0.0 masks nothing. A mask narrower and
// shorter than the image masks only the pixels it covers.
TEST(RateCorrection, MasksOfEveryTypeAndExtent) {
    const auto c = rateCases()[0];
    // Uses a new image and a new correction for each mask, so no result depends on the mask
    // before.
    const auto corrected = [&](const YImage& mask) {
        YImage img = rateImage(c);
        setRateMeta(img.optionalData(), c, REF + "/sim");
        YRateCorrection rc;
        rc.recomputeLookupTable(true);
        stdoutOf([&] { rc.correctImage(img, mask); });
        return rateValues(c, img);
    };
    const auto check = [&]<class M>() {
        using S = datatypes::YStorage<M>;
        // The value that masks is chosen to expose a wrong reading of the type: 0.5 would become 0
        // if cut to an integer, and -3 would fail a test for greater than zero.
        const double on = std::is_floating_point_v<S> ? 0.5
                          : std::is_same_v<M, bool>   ? 1.0
                          : std::is_signed_v<S>       ? -3.0
                                                      : 2.0;
        std::vector<double> values(c.mask.size());
        // In floating masks the open pixels alternate between NaN at odd and -0.0 at even indices;
        // integer masks use a plain 0.
        for (std::size_t i = 0; i < values.size(); ++i)
            values[i] = c.mask[i] != 0                 ? on
                        : !std::is_floating_point_v<S> ? 0.0
                        : i % 2                        ? std::nan("")
                                                       : -0.0;
        EXPECT_EQ(corrected(imageOf<M>(values, c.width, c.height)), c.expected)
            << datatypes::typeStr(datatypes::YElement<M>::type) << datatypes::YElement<M>::bits;
    };
    // The null tuple pointer only carries the list of types and is not dereferenced. The fold runs
    // check once for each of the twelve types.
    [&]<class... Ms>(std::tuple<Ms...>*) {
        (check.template operator()<Ms>(), ...);
    }(static_cast<std::tuple<bool, char, signed char, short, int, long long, unsigned char, unsigned short,
                             unsigned, unsigned long long, float, double>*>(nullptr));

    // The part covered by a smaller mask as the model says, the rest unmasked.
    const int w = c.width - 5, h = c.height - 3;
    // Takes the top left w x h pixels of the full mask, row by row, since the rows of the smaller
    // mask are shorter than those of the image.
    std::vector<double> part;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) part.push_back(c.mask[std::size_t(y) * c.width + x]);
    // The result with nothing masked, which is what pixels outside the small mask must show.
    const auto open =
        corrected(imageOf<unsigned char>(std::vector<double>(c.mask.size(), 0), c.width, c.height));
    const auto got = corrected(imageOf<unsigned char>(part, w, h));
    for (int y = 0; y < c.height; ++y)
        for (int x = 0; x < c.width; ++x) {
            const std::size_t i = std::size_t(y) * c.width + x;
            // Reading the small mask with the row length of the image would shift its rows and
            // show up here.
            EXPECT_EQ(got[i], x < w && y < h ? c.expected[i] : open[i]) << x << ", " << y;
        }
}

TEST(RateCorrection, ValidationInOrder) {
    const auto c = rateCases()[0];
    struct Case {
        std::function<void(YImageOptionalData&)> spoil;
        std::string message;
    };
    const std::vector<Case> cases = {
        {[](auto& od) { od.clear(); }, "Invalid count time"},
        {[](auto& od) { od.set_count_time(0.0f); }, "Invalid count time"},
        {[](auto& od) { od.set_bit_depth_readout(0); }, "Invalid bit depth readout"},
        {[](auto& od) { od.set_bit_depth_readout(32); },
         "Invalid bit depth readout: tables of more than 24 bits"},
        {[](auto& od) { od.set_threshold_energy(boost::none); }, "Invalid threshold energy"},
        {[](auto& od) { od.set_wavelength(-1.0f); }, "Invalid wavelength"},
        {[](auto& od) { od.set_mode_register(boost::none); }, "Invalid mode register"},
        {[](auto& od) { od.set_countrate_correction_bunch_mode(boost::none); }, "Invalid bunch mode"},
        {[](auto& od) { od.set_countrate_correction_bunch_mode(std::string(504, 'd')); },
         "Invalid bunch mode: the directory"},
        {[](auto& od) { od.set_modules(boost::none); }, "Invalid module data"},
        {[](auto& od) {
             // The module has a rectangle but no Vrf value, so the list itself is accepted and the
             // module in it is refused.
             od.set_modules(YImageOptionalData::ModuleList{YImageModule(YRect(0, 0, 4, 4), {}, 0)});
         },
         "Invalid Vrf value"},
    };
    for (const auto& k : cases) {
        YImage img = rateImage(c);
        setRateMeta(img.optionalData(), c, REF + "/sim");
        k.spoil(img.optionalData());
        // A new object has no tables to fall back on, so the spoilt record has to be validated.
        YRateCorrection rc;
        rc.recomputeLookupTable(true);
        const std::string m = messageOf<YBadParameterException>([&] { rc.correctImage(img, YImage()); });
        EXPECT_EQ(m.rfind(k.message, 0), 0u) << m;
        // Each refusal must come before the first pixel is changed.
        EXPECT_EQ(rateValues(c, img), c.image);
    }
    // A new object checks nothing and changes nothing.
    YImage img = rateImage(c);
    YRateCorrection idle;
    // The image has no metadata at all. With building off from the start this is no error, and
    // nothing is printed.
    EXPECT_EQ(stdoutOf([&] { idle.correctImage(img, YImage()); }), "");
    EXPECT_EQ(rateValues(c, img), c.image);
}

TEST(RateCorrection, AppliedFlagAndPixelTypes) {
    const auto c = rateCases()[0];
    YRateCorrection rc;
    rc.recomputeLookupTable(true);
    YImage img = rateImage(c);
    setRateMeta(img.optionalData(), c, REF + "/sim");
    img.optionalData().set_countrate_correction_applied(true);
    const std::string out = stdoutOf([&] { rc.correctImage(img, YImage()); });
    // The notice is searched for anywhere in the output, which may hold other lines too.
    EXPECT_NE(out.find("Countrate correction already applied\n"), std::string::npos);
    EXPECT_EQ(rateValues(c, img), c.image);
    // Floating images are left alone.
    YImage f = imageOf<float>(c.image, c.width, c.height);
    setRateMeta(f.optionalData(), c, REF + "/sim");
    rc.correctImage(f, YImage());
    // The tables are indexed by whole counts, so floating pixels come back exactly as they were,
    // without an exception.
    EXPECT_EQ(valuesOf<float>(f), c.image);
    // INT 64 values beyond the table and negative ones stay.
    std::vector<double> px(std::size_t(c.width) * c.height, 3);
    px[0] = -5;
    // This is 2^32 + 5. If the value were cut to 32 bits before the range check, it would become 5
    // and be replaced by a table entry.
    px[1] = 4294967301.0;
    YImage wide = imageOf<long long>(px, c.width, c.height);
    setRateMeta(wide.optionalData(), c, REF + "/sim");
    rc.correctImage(wide, YImage());
    const auto v = valuesOf<long long>(wide);
    EXPECT_EQ(v[0], -5);
    EXPECT_EQ(v[1], 4294967301.0);
    // An ordinary count in the same image is still corrected: the 3 becomes entry 3 of the table
    // of module 0.
    EXPECT_EQ(v[2], c.tables[0][3]);
}

TEST(RateCorrection, SimulationFiles) {
    TempDir dir;
    // The braces set all fields to zero, so retrigger mode is off until it is switched on below.
    rateCorrParams p{};
    std::snprintf(p.directory, sizeof(p.directory), "%s", dir.path.c_str());
    p.countTime = 1.0;
    p.slopeLimit = 0.2;
    // File names carry the rounded values, with m for minus and p for the decimal point. A Vrf of
    // -0.1504 lies between the files for -0.150 and -0.200, and the ratio 0.5004 between 0.500 and
    // 0.600, so four corner files are needed.
    p.vrf = -0.1504;
    p.thresholdOverEnergy = 0.5004;
    // The value -7 marks entries that have not been written, to show that a refused call leaves
    // the table alone.
    std::vector<int> lut(2000, -7);
    // One VRF value only: refused, the table untouched.
    dir.write("ratecorr_vrf_m0p150_thr_0p500.dat", "0 0\n1000 900\n");
    dir.write("ratecorr_vrf_m0p150_thr_0p600.dat", "0 0\n1000 900\n");
    std::string out = stdoutOf([&] { EXPECT_EQ(createLUTFromSimulation(p, lut.data(), 2000), -1); });
    EXPECT_EQ(out, "Did not find suitable LUTs for rate correction in\n " + dir.path.string() + "\n");
    EXPECT_EQ(lut[0], -7);
    // A corner file that is missing is reported and fails the table.
    dir.write("ratecorr_vrf_m0p200_thr_0p500.dat", "0 0\n1000 900\n");
    // The ending is .data and not .dat, so this file must not be taken for the missing fourth
    // corner.
    dir.write("ratecorr_vrf_m0p200_thr_0p600.data", "x");
    out = stdoutOf([&] { EXPECT_EQ(createLUTFromSimulation(p, lut.data(), 2000), -1); });
    EXPECT_EQ(out,
              "Cannot open file ratecorr_vrf_m0p200_thr_0p600.dat to read LUT: No such file or directory\n");
    // A file of one row is too short to invert.
    dir.write("ratecorr_vrf_m0p200_thr_0p600.dat", "# one row\n0 0\n");
    EXPECT_EQ(createLUTFromSimulation(p, lut.data(), 2000), -1);
    // (0, 0), (1000, 900) everywhere: the cutoff is 900.
    dir.write("ratecorr_vrf_m0p200_thr_0p600.dat", "0 0\n1000 900\n");
    // The call returns the cutoff. The four files are identical, so interpolating between them
    // gives the same curve, whatever the weights.
    EXPECT_EQ(createLUTFromSimulation(p, lut.data(), 2000), 900.0);
    EXPECT_EQ(lut[0], 0);
    // The table inverts the curve, which maps 1000 to 900: an observed 450 belongs to 450 / 0.9 =
    // 500.
    EXPECT_EQ(lut[450], 500);
    EXPECT_EQ(lut[900], 1000);
    // Above the cutoff the table stays at the value reached there, up to its last entry.
    EXPECT_EQ(lut[901], 1000);
    EXPECT_EQ(lut[1999], 1000);
    // In retrigger mode none of these files match.
    p.retrigger = 1;
    EXPECT_EQ(stdoutOf([&] {
                  EXPECT_EQ(createLUTFromSimulation(p, lut.data(), 10), -1);
              }).rfind("Did not find suitable LUTs", 0),
              0u);
    // An unreadable directory.
    std::snprintf(p.directory, sizeof(p.directory), "%s", (dir.path / "missing").c_str());
    EXPECT_EQ(stdoutOf([&] { EXPECT_EQ(createLUTFromSimulation(p, lut.data(), 10), -1); }),
              "Cannot open directory\n " + (dir.path / "missing").string() +
                  " to read LUT: No such file or directory\n");
}

// ---------------------------------------------------------------------------
// Threshold-scan calibration

TEST(GantrexCalibration, Helpers) {
    const double a[] = {1, 2, 3};
    // The index of the nearest entry is returned: 2.4 is closest to 2, at index 1.
    EXPECT_EQ(YGantrexCalibration::GetIndexOfX(2.4, a, 3), 1);
    // 2.5 is equally far from 2 and 3, and the lower index is kept.
    EXPECT_EQ(YGantrexCalibration::GetIndexOfX(2.5, a, 3), 1);
    // A value this far from all entries gives index 0.
    EXPECT_EQ(YGantrexCalibration::GetIndexOfX(5e6, a, 2), 0);
    const double x[] = {0, 1, 2}, y[] = {1, 3, 5};
    double offset = -1, slope = -1;
    // The points lie on y = 1 + 2x, so offset and slope come out as 1 and 2.
    YGantrexCalibration::LinearRegression(0, 3, x, y, offset, slope);
    EXPECT_DOUBLE_EQ(offset, 1);
    EXPECT_DOUBLE_EQ(slope, 2);
    // One point does not determine a line. Both results are then set to 0, which overwrites the 1
    // and 2 of the call before.
    YGantrexCalibration::LinearRegression(0, 1, x, y, offset, slope);
    EXPECT_EQ(offset, 0);
    EXPECT_EQ(slope, 0);
}

TEST(GantrexCalibration, InvflectionAndXAtY) {
    auto cal = std::make_unique<YGantrexCalibration>();
    // There is no series yet, so there is nothing to evaluate.
    EXPECT_THROW(cal->InvflectionPoint(1.0), YRuntimeException);
    // Pixel (0, 0) rises by 10 per image over 30 images; pixel (1, 0) is flat.
    for (int i = 0; i < 30; ++i) cal->AddToImageSeries(i, 100 + 10 * i, imageOf<int>({10.0 * i, 7}, 2, 1));
    EXPECT_EQ(cal->seriesLength, 30);
    cal->InvflectionPoint(145);
    EXPECT_EQ(valuesOf<float>(cal->GetInvflectionImage())[0], 14);
    // The last argument selects the column: 0 is the scan position of image 3, 100 + 10 * 3, and 1
    // is the value of the pixel there, 10 * 3.
    EXPECT_EQ(cal->GetGraf(0, 0, 3, 0), 130);
    EXPECT_EQ(cal->GetGraf(0, 0, 3, 1), 30);
    // Column 5 lies outside the two-pixel image. The value is 0 and no exception is thrown.
    EXPECT_EQ(cal->GetGraf(5, 0, 3, 1), 0);

    // The next series has images of another size, so the old one is cleared first.
    cal->ClearImageSeries();
    for (int i = 0; i < 4; ++i)
        cal->AddToImageSeries(i, 100 + 10 * i, imageOf<int>({10.0 * i, 1e6, 3}, 3, 1));
    for (auto [level, expected] : {std::pair{14.0, 114.0}, {6.0, 106.0}, {35.0, 130.0}}) {
        // The mask is built anew for each level, so no call can pass a change of it on to the
        // next.
        YImage mask = imageOf<unsigned char>({0, 0, 1}, 3, 1);
        cal->XAtY(level, mask);
        const auto r = valuesOf<float>(cal->GetInvflectionImage());
        // Level 14 lies between 10 at position 110 and 20 at 120, which gives 114. Level 35 is
        // above the last value, 30, and gives the last position, 130.
        EXPECT_EQ(r[0], expected) << level;
        EXPECT_TRUE(std::isnan(r[1]));  // no value within reach of the level
        EXPECT_EQ(r[2], 3);             // masked: the first image's value
    }
    EXPECT_EQ(cal->GetHisto(2, 1), 1);  // 130 falls in bin trunc((130 - 100 - 5) / 10) = 2
    double total = 0;
    for (int k = 0; k < 4; ++k) total += cal->GetHisto(k, 1);
    // Only the result 130 of the last level is counted. The NaN and the masked pixel are left out,
    // and the two earlier calls have not added up.
    EXPECT_EQ(total, 1);
    // Column 0 of the histogram holds the positions, here 100 + 10 * 1.
    EXPECT_EQ(cal->GetHisto(1, 0), 110);
    cal->ClearImageSeries();
    EXPECT_EQ(cal->GetHisto(0, 1), 0);
    // The second argument can be 0 for the position or 1 for the count.
    EXPECT_THROW(cal->GetHisto(0, 2), YOutOfRangeException);
    // Indices start at 0 and 1000 is already outside. Both refused calls leave the series empty,
    // which the last check relies on.
    EXPECT_THROW(cal->AddToImageSeries(1000, 0, YImage()), YOutOfRangeException);
    EXPECT_THROW(cal->AddToImageSeries(-1, 0, YImage()), YOutOfRangeException);
    EXPECT_THROW(cal->GetGraf(0, 0, 1000, 0), YOutOfRangeException);
    // The mask parameter needs an lvalue. Dereferencing the pointer provides one, and the
    // temporary lives until the call has ended.
    EXPECT_THROW(cal->XAtY(1, *std::make_unique<YImage>()), YRuntimeException);
}

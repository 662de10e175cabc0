// Every place where the libraries turn numbers into text or back, run once in
// the C locale and once under de_DE.UTF-8 (a decimal comma and "." grouping
// thousands), set as the C locale (as a Qt program does with
// setlocale(LC_ALL, "")) and as the global C++ locale: the results must be
// the same. Skips when the system lacks the locale (scripts/setup.sh makes it).
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <locale>
#include <string>
#include <tuple>
#include <vector>

#include <halvren/YException.h>
#include <halvren/YNeXusTree.h>
#include <halvren/YTime.h>
#include <yimage/YBrenkDetector.h>
#include <yimage/YBrenkTools.h>
#include <yimage/YCbfReader.h>
#include <yimage/YEdfReader.h>
#include <yimage/YEfficiencyCorrection.h>
#include <yimage/YHttpClient.h>
#include <yimage/YImageWriter.h>
#include <yimage/YReadImage.h>
#include "DetectorSim.h"
#include "YRateCorrectionLut_p.h"

using namespace halvren;
using namespace halvren::imglib;
namespace fs = std::filesystem;
using namespace halvren::nexus;
using halvren::testing::DetectorSim;

namespace {

const char* const kCommaLocale = "de_DE.UTF-8";

// A fresh directory for one test, removed with its contents when the object dies.
struct ScratchDir {
    fs::path path;
    ScratchDir() {
        std::string pattern = (fs::temp_directory_path() / "yimage_locale_XXXXXX").string();
        // mkdtemp replaces the six X in the buffer itself, so the final name is read from pattern
        // only after the call.
        if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        path = pattern;
    }
    ~ScratchDir() {
        std::error_code ec;
        // The overload with an error code does not throw on a failed removal, which matters inside
        // a destructor.
        fs::remove_all(path, ec);
    }
    std::string file(const std::string& name) const { return (path / name).string(); }
    std::string write(const std::string& name, const std::string& text) const {
        // The stream is a temporary and closes at the end of this statement, so the file is
        // complete before its path is returned.
        std::ofstream(path / name, std::ios::binary) << text;
        return file(name);
    }
};

// The bytes of a file as they are, without newline translation; a file that cannot be opened gives
// an empty string.
std::string bytesOf(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Turns the outcome of f into text, so that messages, and the numbers in them, can be compared
// between the two locales. A run without an exception gives a marker.
std::string errorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "<no exception>";
}

// The comma locale as C and global C++ locale while it lives.
class CommaLocale {
public:
    // Setting a named global C++ locale also sets the C locale, so this one call covers both. It
    // returns the locale that was in force, which the destructor puts back.
    CommaLocale() : _previous(std::locale::global(std::locale(kCommaLocale))) {}
    ~CommaLocale() {
        std::locale::global(_previous);
        // Restoring a C++ locale without a name leaves the C locale alone, so that one is reset by
        // its own call.
        std::setlocale(LC_ALL, "C");
    }

private:
    std::locale _previous;
};

class LocaleTest : public ::testing::Test {
protected:
    void SetUp() override {
        try {
            std::locale probe(kCommaLocale);
        } catch (const std::runtime_error&) {
            // A skip in SetUp also keeps the test body from running.
            GTEST_SKIP() << "locale " << kCommaLocale << " missing: run scripts/setup.sh as root";
        }
    }

    // f's result in the C locale and under the comma locale.
    template <class F>
    static auto inBoth(F f) {
        // The plain run must come before the guard object exists; the second run, in the return
        // statement, still happens while it lives.
        auto plain = f();
        CommaLocale comma;
        char probe[8];
        std::snprintf(probe, sizeof probe, "%.1f", 0.5);
        // Proves that the comma locale has really taken effect. Otherwise both runs would use the
        // same locale and agree without testing anything.
        EXPECT_STREQ(probe, "0,5");
        return std::make_pair(plain, f());
    }
};

template <class T>
std::vector<T> pixelsOf(const YImage& img) {
    // T must have the width of the stored pixels, since size() counts pixels, not bytes.
    const auto* p = reinterpret_cast<const T*>(img.cdata());
    return std::vector<T>(p, p + img.size());
}

// The wavelength is a parameter because the corrections test needs both a usable one and one
// outside the attenuation table.
void setEfficiencyMeta(YImageOptionalData& od, float wavelength) {
    od.set_sensor_thickness(450e-6f);
    od.set_wavelength(wavelength);
    od.set_beam_center_x(3.5f);
    od.set_beam_center_y(-1.25f);
    od.set_x_pixel_size(75e-6f);
    od.set_y_pixel_size(75e-6f);
    od.set_detector_distance(0.0123f);
    od.set_sensor_material(std::string("Si"));
}

}  // namespace

TEST_F(LocaleTest, Corrections) {
    // The directory is made outside run, so both runs use the same paths and any path in a message
    // is the same too.
    ScratchDir dir;
    // The columns of the first row are angles 0 and 60; the rows below start with an energy.
    const std::string qe =
        dir.write("qe.txt", "# comment\nE 0 60\n8 0.98 0.99\n12 0.80 0.90\n20 0.35 0.55\n");
    // Numbers with different exponent spellings and without one, all using a decimal point.
    dir.write("lut.dat", "# incoming registered\n1.5e+03 1.25e+03\n2.5E3 2.0e3\n0.75 0.5\n");
    const auto run = [&] {
        YImage img(7, 5, datatypes::UINT, 4);
        for (unsigned i = 0; i < img.size(); ++i) reinterpret_cast<unsigned*>(img.data())[i] = 1000;
        setEfficiencyMeta(img.optionalData(), 0.98f);
        YEfficiencyCorrection c;
        std::string error = errorOf([&] { c.correctImage(img, YImage()); });
        // A wavelength outside the attenuation table: the numbers in the message.
        YImage far(2, 2, datatypes::UINT, 4);
        setEfficiencyMeta(far.optionalData(), 1e-3f);
        error += " | " + errorOf([&] { YEfficiencyCorrection().correctImage(far, YImage()); });
        YEfficiencyCorrection q;
        error += " | " + errorOf([&] { q._readQETable(qe.c_str()); });
        double lut[4][2][4] = {};
        const int rows = ratecorrReadLut(dir.path.c_str(), "lut.dat", lut, 0, 4);
        std::vector<double> values;
        // Each line of the file is a pair, kept in lut[i][0][0] and lut[i][1][0]: line one gives
        // 1500 and 1250.
        for (int i = 0; i < rows; ++i) values.insert(values.end(), {lut[i][0][0], lut[i][1][0]});
        // The corrected image has 64-bit pixels. Any other width gives an empty list, which the
        // size check below catches, instead of a read with the wrong type.
        return std::make_tuple(error, img.typeBits() == 64 ? pixelsOf<double>(img) : std::vector<double>(),
                               q.qeTable(), values);
    };
    const auto [plain, comma] = inBoth(run);
    // Exact equality, doubles included: the same input through the same code must give the same
    // bits.
    EXPECT_EQ(comma, plain);
    // The C-locale run itself is sound.
    EXPECT_EQ(std::get<0>(plain).substr(0, 17), "<no exception> | ");
    ASSERT_EQ(std::get<1>(plain).size(), 35u);
    EXPECT_GT(std::get<1>(plain)[0], 1220.0);
    // The heading row counts as row 0, so the energy 12 is row 2 and its first value 0.80.
    ASSERT_EQ(std::get<2>(plain).size(), 4u);
    EXPECT_EQ(std::get<2>(plain)[2][1], 0.80f);
    EXPECT_EQ(std::get<3>(plain), (std::vector<double>{1500, 1250, 2500, 2000, 0.75, 0.5}));
}

TEST_F(LocaleTest, ReadersAndWriters) {
    ScratchDir dir;
    // Size 8 is 2 x 1 pixels of 4 bytes. The pixel string needs its explicit length because it
    // contains zero bytes.
    const std::string edf =
        dir.write("a.edf", std::string("{\nHeaderID = EH:000001:000000:000000 ;\nByteOrder = LowByteFirst ;\n"
                                       "DataType = SignedInteger ;\nDim_1 = 2 ;\nDim_2 = 1 ;\nSize = 8 ;\n"
                                       "count_time = 0.5 ;\nwavelength = 1.5406e+00 ;\n}\n") +
                               std::string("\x01\x00\x00\x00\xFE\xFF\xFF\xFF", 8));
    const auto run = [&] {
        // The size of a detector of four modules, whose VRF the reader takes
        // from the gain setting.
        YImage img(981, 407, datatypes::FLOAT, 4);
        for (unsigned i = 0; i < img.size(); ++i)
            reinterpret_cast<float*>(img.data())[i] = 0.5f * float(i % 97);
        auto& md = img.optionalData();
        md.set_description(std::string("Gantrex 200K, SN 10-0123"));
        md.set_gain_setting(std::string("low (vrf = -0.150)"));
        md.set_count_time(1.25f);
        md.set_wavelength(0.9876f);
        md.set_beam_center_x(1234.5f);
        md.set_beam_center_y(-0.125f);
        md.set_detector_distance(0.25f);
        md.set_threshold_energy(6200.5f);
        std::vector<std::string> out;
        std::vector<double> values;
        // Each format is written, its bytes kept for comparison, and then read back, so both
        // directions of the number conversion are covered.
        for (const char* name : {"a.cbf", "a.tif"}) {
            const std::string path = dir.file(name);
            YImageWriter::write(img, path);
            out.push_back(bytesOf(path));
            YImage back;
            readImage(back, path.c_str());
            const auto& b = back.optionalData();
            for (const auto& v : {b.count_time(), b.wavelength(), b.beam_center_x(), b.beam_center_y(),
                                  b.detector_distance(), b.threshold_energy()})
                values.push_back(v.value_or(-1.0f));
            // Adds a seventh value per file, but only if the reader has built modules; the count
            // of 15 below depends on it.
            if (const auto modules = b.modules()) values.push_back((*modules)[0].vrf());
        }
        YImage e;
        readImage(e, edf.c_str());
        values.push_back(e.optionalData().count_time().value_or(-1.0f));
        return std::make_pair(out, values);
    };
    const auto [plain, comma] = inBoth(run);
    EXPECT_EQ(comma.first, plain.first);
    EXPECT_EQ(comma.second, plain.second);
    EXPECT_NE(plain.first[0].find("# Exposure_time 1.25 s\r\n"), std::string::npos);
    EXPECT_NE(plain.first[0].find("# Beam_xy ( 1234.5, -0.125) pixels\r\n"), std::string::npos);
    // Two files with seven values each, plus the count time from the EDF file.
    ASSERT_EQ(plain.second.size(), 15u);
    // The float values come back exactly, except the threshold energy: 6200.5 returns from the CBF
    // file as 6201.
    EXPECT_EQ(std::vector<double>(plain.second.begin(), plain.second.begin() + 6),
              (std::vector<double>{1.25f, 0.9876f, 1234.5f, -0.125f, 0.25f, 6201}));
    EXPECT_NEAR(plain.second[6], -0.15, 1e-6);
    EXPECT_EQ(plain.second[14], 0.5);
}

TEST_F(LocaleTest, NeXusXml) {
    const auto run = [] {
        YNeXusTree t;
        t.newPath("/entry/f", DATA).asData().setValue(1234.5);
        t.newPath("/entry/g", DATA).asData().setValue(0.125f);
        // An integer has no decimal point but could pick up grouping marks, as in 1.234.567.
        t.newPath("/entry/i", DATA).asData().setValue(1234567);
        const std::string xml = t.toXml();
        YNeXusTree back;
        back.fromXml(xml);
        double f = 0;
        back.at("/entry/f").asData().asType(f, 1);
        return std::make_pair(xml, f);
    };
    const auto [plain, comma] = inBoth(run);
    EXPECT_EQ(comma, plain);
    EXPECT_EQ(plain.second, 1234.5);
}

TEST_F(LocaleTest, DetectorRequestsRepliesAndMessages) {
    // The simulator serves both runs, so the comparison also needs log() to give only the requests
    // of the current run; the first run's entries would make the second list longer.
    DetectorSim sim;
    std::atomic<bool> abort{false};
    const auto run = [&] {
        YBrenkDetector det(sim.host(), sim.port());
        det.setThresholdEnergy(6200.5, abort);
        det.setCountTime(0.25, abort);
        det.setFrameTime(0.5, abort);
        const auto countTime = det.countTime(abort);
        std::vector<std::string> bodies;
        for (const auto& r : sim.log()) bodies.push_back(r.method + " " + r.path + " " + r.body);
        double value = 0, lo = 0, hi = 0;
        // Keys and output variables alternate. The three numbers cover a plain decimal, a negative
        // exponent and a capital E.
        const bool parsed = brenktools::parseJsonDict(R"({"value": 1234.5, "min": -2.5e-3, "max": 1E3})",
                                                      "value", value, "min", lo, "max", hi);
        std::vector<std::string> texts = {brenktools::putBody(1234.5),
                                          errorOf([] { YHttpClient("127.0.0.1", 1).setTimeout(-1.5); }),
                                          YTime::asciiTime(2.5), YTime::asciiTime(0.0125)};
        return std::make_tuple(countTime, bodies, parsed, value, lo, hi, texts);
    };
    const auto [plain, comma] = inBoth(run);
    EXPECT_EQ(comma, plain);
    // The value just set, followed by the limits the simulator reports.
    EXPECT_EQ(std::get<0>(plain), std::make_tuple(0.25, 1e-7, 3600.0));
    EXPECT_TRUE(std::get<2>(plain));
    EXPECT_EQ(std::get<6>(plain)[0], "{\"value\":1234.5}\n");
    EXPECT_EQ(std::get<6>(plain)[2], "2.5s");
}

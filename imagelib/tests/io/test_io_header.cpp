// The "#" header text: parser, writer, findDate; and the path helpers.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include <halvren/YException.h>
#include <yimage/YImageUtils.h>
#include "YHalvrenHeader_p.h"
#include "io_test_support.h"

using halvren::imglib::YImageOptionalData;
using halvren::imglib::detail::parseHalvrenHeader;
using halvren::imglib::detail::setHalvrenHeader;
namespace utils = halvren::imglib::utils;

namespace {
// The text goes in as pointer and length. The metadata is not cleared first, so a test can set a
// field beforehand and see whether a parse keeps, replaces or empties it.
void parse(const std::string& text, YImageOptionalData& md) {
    parseHalvrenHeader(text.data(), text.size(), md);
}
}  // namespace

// Fields whose keys the text lacks keep their earlier values, as the wavelength does here, with
// two exceptions: each parse sets the mode register to 0 and looks for the date afresh, so 7
// becomes 0 and "old" is gone although neither has a key in the text.
TEST(HeaderParser, SetsOnlyTheKeysItMeets) {
    YImageOptionalData md;
    md.set_wavelength(1.5f);
    md.set_data_collection_date(std::string("old"));
    md.set_mode_register(7);
    parse("# Exposure_time 0.0990000 s\r\n# Count_cutoff 500 counts\r\n", md);
    EXPECT_FLOAT_EQ(*md.count_time(), 0.099f);
    EXPECT_EQ(*md.saturation_value(), 500);
    EXPECT_EQ(*md.mode_register(), 0);
    EXPECT_FALSE(md.data_collection_date());
    EXPECT_FLOAT_EQ(*md.wavelength(), 1.5f);
    EXPECT_FALSE(md.description());
}

TEST(HeaderParser, KeysAndValueKinds) {
    YImageOptionalData md;
    // A key may be followed by a space, a colon or an equals sign, and units after a number are
    // ignored. The date line has no key: it is recognised by its form.
    parse(
        "###CBF: VERSION 1.5\r\n"
        "# Detector: Brenk 1M, SN 1-0001\r\n"
        "# 2013-09-30T10:20:30.123\r\n"
        "# Pixel_size 172e-6 m x 172e-6 m\r\n"
        "# Silicon sensor, thickness 0.000450 m\r\n"
        "# Exposure_period 0.1 s\r\n"
        "# Threshold_setting: 4024.7 eV\r\n"
        "# Gain_setting: low gain (vrf = -0.200)\r\n"
        "# N_excluded_pixels = 19\r\n"
        "# Wavelength 1.0332 A\r\n"
        "# Detector_distance 0.2 m\r\n"
        "# Beam_xy (1231.50, 1263.50) pixels\r\n"
        "# Flux 1.5e12\r\n"
        "# Filter_transmission 0.5\r\n"
        "# Start_angle 10.5 deg.\r\n"
        "# Angle_increment 0.1 deg.\r\n"
        "# Polarization 0.99\r\n"
        "# Ratecorr_lut_directory ContinuousStandard_v1.1\r\n",
        md);
    EXPECT_EQ(*md.description(), "Brenk 1M, SN 1-0001");
    EXPECT_EQ(*md.data_collection_date(), "2013-09-30T10:20:30.123");
    EXPECT_FLOAT_EQ(*md.x_pixel_size(), 172e-6f);
    EXPECT_FLOAT_EQ(*md.y_pixel_size(), 172e-6f);
    EXPECT_FLOAT_EQ(*md.sensor_thickness(), 0.00045f);
    // One line fills two fields: the word Silicon gives the material "Si", the number after
    // "thickness" the sensor thickness.
    EXPECT_EQ(*md.sensor_material(), "Si");
    EXPECT_FLOAT_EQ(*md.frame_time(), 0.1f);
    // The threshold is read as a whole number: the fraction of 4024.7 is cut off, not rounded up
    // to 4025.
    EXPECT_FLOAT_EQ(*md.threshold_energy(), 4024.0f);
    EXPECT_EQ(*md.gain_setting(), "low gain (vrf = -0.200)");
    EXPECT_EQ(*md.number_of_excluded_pixels(), 19);
    EXPECT_FLOAT_EQ(*md.wavelength(), 1.0332f);
    EXPECT_FLOAT_EQ(*md.detector_distance(), 0.2f);
    EXPECT_FLOAT_EQ(*md.beam_center_x(), 1231.5f);
    EXPECT_FLOAT_EQ(*md.beam_center_y(), 1263.5f);
    EXPECT_FLOAT_EQ(*md.beam_flux(), 1.5e12f);
    EXPECT_FLOAT_EQ(*md.filter_transmission(), 0.5f);
    EXPECT_FLOAT_EQ(*md.rotation_angle(), 10.5f);
    EXPECT_FLOAT_EQ(*md.rotation_angle_step(), 0.1f);
    EXPECT_FLOAT_EQ(*md.polarisation(), 0.99f);
    EXPECT_EQ(*md.countrate_correction_bunch_mode(), "ContinuousStandard_v1.1");
}

TEST(HeaderParser, LineEdgeCases) {
    struct Case {
        const char* text;
        bool countSet;
        float count;
    };
    // The length rule in numbers: "Exposure_time" has 13 characters, so a line needs 17. The first
    // text has 1 + 13 + 1 + 1 = 16 and is passed over, while "1.5" in place of "1" makes it 18 and
    // is read.
    const Case cases[] = {
        {"#Exposure_time 1", false, 0},  // one character short of key + 4
        {"#Exposure_time 1.5", true, 1.5f},
        {"# (Exposure_time) 2", true, 2},
        {"#Exposure_time=3 s", true, 3},
        {"# Exposure_timeX 4 s", false, 0},   // key must end at a separator
        {"  # Exposure_time 5 s", false, 0},  // must begin with "#"
    };
    for (const Case& c : cases) {
        // New metadata for each case, or a count time from the case before would hide a line that
        // was not read.
        YImageOptionalData md;
        parse(c.text, md);
        // Must stop the test on a mismatch, since the check below dereferences the optional.
        ASSERT_EQ(bool(md.count_time()), c.countSet) << c.text;
        if (c.countSet) {
            EXPECT_FLOAT_EQ(*md.count_time(), c.count) << c.text;
        }
    }
    YImageOptionalData md;
    // Set beforehand to show that a key whose value is no number empties the field instead of
    // leaving the 9 in place.
    md.set_count_time(9.0f);
    parse("# Exposure_time abc", md);
    EXPECT_FALSE(md.count_time());
    md.set_gain_setting(std::string("x"));
    // The word "nil" stands for no gain setting and clears the one set before.
    parse("# Gain_setting: nil", md);
    EXPECT_FALSE(md.gain_setting());
    // Without a thickness the silicon line counts for nothing: the material stays unset too.
    parse("# Silicon sensor", md);
    EXPECT_FALSE(md.sensor_thickness());
    EXPECT_FALSE(md.sensor_material());
    // This key begins with "Detector" but must not be taken for the detector's description.
    parse("# Detector_distance 0.1 m", md);
    EXPECT_FALSE(md.description());
    // The two coordinates are set independently: a lone number becomes x and leaves y empty.
    parse("# Beam_xy 5", md);
    EXPECT_FLOAT_EQ(*md.beam_center_x(), 5.0f);
    EXPECT_FALSE(md.beam_center_y());
}

// The middle line has 1102 characters, too long for the parser, which stops there without an
// error: what came before it is kept, the wavelength after it is not reached, and the mode
// register is still set to 0.
TEST(HeaderParser, LongLineEndsTheParse) {
    YImageOptionalData md;
    parse("# Exposure_time 1 s\n# " + std::string(1100, 'x') + "\n# Wavelength 2 A\n", md);
    EXPECT_TRUE(md.count_time());
    EXPECT_FALSE(md.wavelength());
    EXPECT_EQ(*md.mode_register(), 0);
}

TEST(FindDate, Forms) {
    const auto find = [](const std::string& s) { return utils::findDate(s.data(), s.size()); };
    EXPECT_EQ(*find("# Detector: X\r\n# 2013-09-30T10:20:30.123\r\n"), "2013-09-30T10:20:30.123");
    EXPECT_EQ(*find("# 2009/Jul/25 13:35:21.543\n"), "2009/Jul/25 13:35:21.543");
    EXPECT_EQ(*find("2013/09/30 12:00:00"), "2013/09/30 12:00:00");
    // A date without a time of day is not accepted, but the hour alone is enough, as the last case
    // shows. There the search also has to get past "1234", four digits that no date separator
    // follows.
    EXPECT_FALSE(find("2013-09-30"));
    EXPECT_FALSE(find("# no date here 12345678901234"));
    EXPECT_EQ(*find("1234 2020-01-02 03"), "2020-01-02 03");
}

TEST(HeaderWriter, AppendsSetFields) {
    YImageOptionalData md;
    md.set_count_time(1.0f);
    md.set_beam_center_x(10.0f);
    // The beam centre needs both coordinates; with x alone its line is left out.
    EXPECT_EQ(setHalvrenHeader(md), "# Exposure_time 1 s\r\n");

    YImageOptionalData d;
    d.set_description(std::string("Detector A, S/N 3-0101"));
    d.set_detector_number(std::string("3-0101"));
    d.set_data_collection_date(std::string("2013-09-30T10:20:30.123"));
    // The detector number is added only where the description does not already contain it:
    // "3-0101" does occur there, while "77" below is appended after a comma. The date line is
    // written without a "#".
    EXPECT_EQ(setHalvrenHeader(d), "# Detector: Detector A, S/N 3-0101 \r\n2013-09-30T10:20:30.123\r\n");
    d.set_detector_number(std::string("77"));
    EXPECT_EQ(setHalvrenHeader(d), "# Detector: Detector A, S/N 3-0101, 77 \r\n2013-09-30T10:20:30.123\r\n");
    // The pixel size follows the detector and date lines; both sides are needed.
    d.set_x_pixel_size(75e-6f);
    EXPECT_EQ(setHalvrenHeader(d), "# Detector: Detector A, S/N 3-0101, 77 \r\n2013-09-30T10:20:30.123\r\n");
    d.set_y_pixel_size(80e-6f);
    d.set_count_time(1.0f);
    EXPECT_EQ(setHalvrenHeader(d),
              "# Detector: Detector A, S/N 3-0101, 77 \r\n2013-09-30T10:20:30.123\r\n"
              "# Pixel_size 7.5e-05 m x 8e-05 m\r\n# Exposure_time 1 s\r\n");

    // The lines come in the writer's own order, not that of the setters. Numbers have six
    // significant digits, so 1234567 becomes 1.23457e+06; the threshold is rounded to whole eV,
    // 6329.5 to 6330; and a sensor material without a thickness is written with thickness 0.
    YImageOptionalData all;
    all.set_rotation_angle(1e-5f);
    all.set_threshold_energy(6329.5f);
    all.set_gain_setting(std::string("high"));
    all.set_number_of_excluded_pixels(3);
    all.set_saturation_value(1048500);
    all.set_beam_center_x(1231.5f);
    all.set_beam_center_y(1234567.0f);
    all.set_sensor_material(std::string("Si"));
    EXPECT_EQ(setHalvrenHeader(all),
              "# Start_angle 1e-05 deg\r\n# Count_cutoff 1048500 counts\r\n# Threshold_setting 6330 eV\r\n"
              "# Gain_setting high \r\n# N_excluded_pixels 3 \r\n# Beam_xy ( 1231.5, 1.23457e+06) pixels\r\n"
              "# Silicon sensor, thickness 0 m\r\n");
}

TEST(HeaderWriter, RewritesRawHeaderInPlace) {
    YImageOptionalData md;
    md.setRawHeader(
        std::string("###CBF: VERSION 1.5\r\n# Detector: A\r\n# 2013-01-01T00:00:00.000\r\n"
                    "# Pixel_size 172e-6 m x 172e-6 m\r\n# Exposure_time 1.0000000 s\r\n"));
    md.set_description(std::string("B"));
    md.set_data_collection_date(std::string("2014-02-02T00:00:00.000"));
    md.set_count_time(2.0f);
    md.set_x_pixel_size(75e-6f);  // the detector's own line is kept, not repeated
    md.set_y_pixel_size(75e-6f);
    // The version line is dropped, and the detector and exposure lines are replaced. The new date
    // follows the detector line, while the old date line stays behind it.
    EXPECT_EQ(setHalvrenHeader(md),
              "# Detector: B \r\n2014-02-02T00:00:00.000\r\n# 2013-01-01T00:00:00.000\r\n"
              "# Pixel_size 172e-6 m x 172e-6 m\r\n# Exposure_time 2 s\r\n");

    YImageOptionalData d;
    d.setRawHeader(std::string("# Detector_distance 0.2 m\r\n# Silicon sensor, thickness 0.00032 m\r\n"));
    d.set_description(std::string("X"));
    d.set_detector_distance(0.5f);
    d.set_sensor_thickness(0.00045f);
    // "# Detector_distance" is not mistaken for the detector line, so a new one is put first. Each
    // old value is replaced without a second line for it, but the order of the raw lines is not
    // kept.
    EXPECT_EQ(setHalvrenHeader(d),
              "# Detector: X \r\n# Silicon sensor, thickness 0.00045 m\r\n# Detector_distance 0.5 m\r\n");
}

// The values are chosen to survive the text: six significant digits give back the same float, and
// the threshold is whole because its fraction would be lost.
TEST(HeaderWriter, ReadBackKeepsEveryValue) {
    YImageOptionalData md;
    md.set_description(std::string("Brenk 4M SN 12-0004"));
    md.set_data_collection_date(std::string("2021-03-04T05:06:07.890"));
    md.set_count_time(0.5f);
    md.set_frame_time(0.51f);
    md.set_saturation_value(100000);
    md.set_threshold_energy(8000.0f);
    md.set_gain_setting(std::string("mid"));
    md.set_number_of_excluded_pixels(12);
    md.set_beam_center_x(100.25f);
    md.set_beam_center_y(200.75f);
    md.set_wavelength(0.9f);
    md.set_detector_distance(0.15f);
    md.set_filter_transmission(0.25f);
    md.set_rotation_angle(30.0f);
    md.set_rotation_angle_step(0.2f);
    md.set_sensor_thickness(0.001f);
    md.set_x_pixel_size(75e-6f);
    md.set_y_pixel_size(75e-6f);
    const std::string text = setHalvrenHeader(md);
    YImageOptionalData back;
    parseHalvrenHeader(text.data(), text.size(), back);
    EXPECT_EQ(*back.description(), *md.description());
    EXPECT_EQ(*back.data_collection_date(), *md.data_collection_date());
    // Whole optionals are compared, and exactly: a field that got lost on the way would be empty
    // against a set one and fail.
    EXPECT_EQ(back.count_time(), md.count_time());
    EXPECT_EQ(back.frame_time(), md.frame_time());
    EXPECT_EQ(back.saturation_value(), md.saturation_value());
    EXPECT_EQ(back.threshold_energy(), md.threshold_energy());
    EXPECT_EQ(back.gain_setting(), md.gain_setting());
    EXPECT_EQ(back.number_of_excluded_pixels(), md.number_of_excluded_pixels());
    EXPECT_EQ(back.beam_center_x(), md.beam_center_x());
    EXPECT_EQ(back.beam_center_y(), md.beam_center_y());
    EXPECT_EQ(back.wavelength(), md.wavelength());
    EXPECT_EQ(back.detector_distance(), md.detector_distance());
    EXPECT_EQ(back.filter_transmission(), md.filter_transmission());
    EXPECT_EQ(back.rotation_angle(), md.rotation_angle());
    EXPECT_EQ(back.rotation_angle_step(), md.rotation_angle_step());
    EXPECT_EQ(back.sensor_thickness(), md.sensor_thickness());
    EXPECT_EQ(back.x_pixel_size(), md.x_pixel_size());
    EXPECT_EQ(back.y_pixel_size(), md.y_pixel_size());
    // The material was not set above: it comes from the silicon line, which the thickness alone
    // causes to be written.
    EXPECT_EQ(*back.sensor_material(), "Si");
}

TEST(Paths, NormaliseAndSplit) {
    struct Case {
        const char* in;
        const char* out;
    };
    // Each ".." removes the segment before it: in "/data/a/b/../../c.cbf" the first takes b and
    // the second a, leaving "/data/c.cbf". A slash at the end goes too, except where it is the
    // whole path.
    const Case cases[] = {
        {"/data//a/./b.cbf", "/data/a/b.cbf"},
        {"/data/a/../b.cbf", "/data/b.cbf"},
        {"/data/a/b/../../c.cbf", "/data/c.cbf"},
        {"/data/a/", "/data/a"},
        {"/data/a/..", "/data"},
        {"/data/.", "/data"},
        {"/", "/"},
        {"", ""},
    };
    for (const Case& c : cases) {
        std::string p = c.in;
        utils::normalizePath(p);
        EXPECT_EQ(p, c.out) << c.in;
    }
    // A ".." with no segment left to remove is an error, and the message names the path as it was
    // given.
    std::string bad = "/../x";
    EXPECT_EQ(iotest::messageOf<halvren::YNoFileAccessException>([&] { utils::normalizePath(bad); }),
              "Error: /../x is not a valid path");

    std::string relative = "sub/scan_00001.cbf";
    std::string ext, base, dir;
    // The first argument is also an output: a relative name is replaced by its absolute path under
    // the current directory. Nothing here creates the file, so it need not exist.
    utils::parseFileName(relative, ext, base, dir);
    EXPECT_EQ(relative, std::filesystem::current_path().string() + "/sub/scan_00001.cbf");
    EXPECT_EQ(dir, std::filesystem::current_path().string() + "/sub");
    EXPECT_EQ(base, "scan_00001");
    EXPECT_EQ(ext, "cbf");

    // The dot in the folder's name must not be taken for the start of an extension. As ext still
    // holds "cbf" from the call before, the check also shows that it is emptied.
    std::string plain = "/tmp/run.1/scan";
    utils::parseFileName(plain, ext, base, dir);
    EXPECT_EQ(dir, "/tmp/run.1");
    EXPECT_EQ(base, "scan");
    EXPECT_EQ(ext, "");
    std::string root = "/x.h5";
    utils::parseFileName(root, ext, base, dir);
    // For a file in the root the folder is empty rather than "/", so that folder, slash and name
    // joined again give "/x.h5".
    EXPECT_EQ(dir, "");
    EXPECT_EQ(base, "x");
    EXPECT_EQ(ext, "h5");
}

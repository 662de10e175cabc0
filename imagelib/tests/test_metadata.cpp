/*
 * Checks the metadata record of an image and its detector modules. Typed getters and setters work
 * on a tree of NeXus paths, and the tests look at the same values from both sides: they set
 * through the record and inspect the node, or plant a node and read through the record. Getters
 * return an empty optional for an absent value, and passing none to a setter removes it. Modules
 * are written to the tree as numbered groups and rebuilt from them; a module's correction table is
 * loaded later, through a pointer to the record that owns it.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include <halvren/YException.h>
#include <yimage/YImage.h>
#include "image_test_util.h"

using namespace halvren;
using namespace halvren::datatypes;
using namespace halvren::imglib;
using OD = YImage::OptionalData;
using Module = OD::Module;
using testutil::messageOf;
using testutil::pixelsOf;
using testutil::row;

namespace {
const std::string det = "/entry/instrument/detector/";
const std::string spec = "/entry/instrument/detector/detectorSpecific/";

const nexus::YNeXusNode& nodeAt(const OD& od, const std::string& path) { return od.neXus().at(path); }
// at() throws for a missing path, which becomes false here; any other exception passes through and
// fails the test.
bool has(const OD& od, const std::string& path) {
    try {
        od.neXus().at(path);
        return true;
    } catch (const YOutOfRangeException&) {
        return false;
    }
}
// Gives "-" when the node has no "unit" attribute, the same mark the field tables use for a value
// without a unit.
std::string unitOf(const OD& od, const std::string& path) {
    for (const auto* a : nodeAt(od, path).attributes()) {
        if (a->name() == "unit") {
            std::string s;
            a->asType(s, 1);
            return s;
        }
    }
    return "-";
}

template <class T>
struct Field {
    // One row of a field table: the accessors as member pointers, plus where and how the value
    // must be stored. This lets a single loop test fields that share a value type.
    const char* name;
    boost::optional<T> (OD::*get)() const;
    void (OD::*set)(const boost::optional<T>&);
    std::string path;
    Type stored;
    const char* unit;
};
// Builds the label, getter and setter from the one name n, so they cannot get out of step. The
// path is given separately because it need not end in that name, as with wavelength.
#define F(T, n, path, stored, unit) \
    Field<T> { #n, &OD::n, &OD::set_##n, path, stored, unit }
}  // namespace

TEST(Metadata, FreshRecord) {
    const OD od;
    EXPECT_FALSE(od.count_time());
    EXPECT_FALSE(od.wavelength());
    EXPECT_FALSE(od.saturation_value());
    EXPECT_FALSE(od.modules());
    EXPECT_FALSE(od.pixel_mask());
    EXPECT_FALSE(od.imageDescription());
    EXPECT_FALSE(od.rotation_angle());
    EXPECT_EQ(od.neXusIndex(), 0);
    // The getters above have not created nodes as a side effect.
    EXPECT_EQ(od.neXus().size(), 1u);  // only "/"
}

TEST(Metadata, FloatFieldsAtTheirPaths) {
    const Field<float> fields[] = {
        F(float, count_time, det + "count_time", FLOAT, "s"),
        F(float, frame_time, det + "frame_time", FLOAT, "s"),
        F(float, sensor_thickness, det + "sensor_thickness", FLOAT, "m"),
        F(float, threshold_energy, det + "threshold_energy", FLOAT, "eV"),
        F(float, x_pixel_size, det + "x_pixel_size", FLOAT, "m"),
        F(float, y_pixel_size, det + "y_pixel_size", FLOAT, "m"),
        F(float, beam_center_x, det + "beam_center_x", FLOAT, "-"),
        F(float, beam_center_y, det + "beam_center_y", FLOAT, "-"),
        F(float, detector_distance, det + "detector_distance", FLOAT, "m"),
        F(float, wavelength, "/entry/instrument/beam/incident_wavelength", FLOAT, "A"),
        F(float, polarisation, "/entry/instrument/beam/final_polarisation", FLOAT, "-"),
        F(float, beam_flux, "/entry/instrument/beam/flux", FLOAT, "1/s"),
        F(float, filter_transmission, "/entry/instrument/filter/transmission", FLOAT, "-"),
    };
    for (const auto& f : fields) {
        // A new record for each field, so that a node left by one cannot hide a mistake in the
        // next.
        OD od;
        (od.*f.set)(2.5f);
        // Fatal, because nodeAt would throw on a missing path in the lines below.
        ASSERT_TRUE(has(od, f.path)) << f.name;
        const auto& value = nodeAt(od, f.path).asData().data();
        EXPECT_EQ(value.type(), FLOAT) << f.name;
        EXPECT_EQ(value.typeBits(), 32u) << f.name;
        EXPECT_EQ(unitOf(od, f.path), f.unit) << f.name;
        EXPECT_EQ(*(od.*f.get)(), 2.5f) << f.name;
        (od.*f.set)(boost::none);
        // Setting none removes the node itself, not just its value.
        EXPECT_FALSE(has(od, f.path)) << f.name;
        EXPECT_FALSE((od.*f.get)()) << f.name;
    }
    // The groups on the way stay when a value is removed.
    OD od;
    od.set_count_time(2.5f);
    od.set_count_time(boost::none);
    EXPECT_EQ(nodeAt(od, "/entry/instrument/detector").type(), nexus::GROUP);
}

TEST(Metadata, TextIntAndBoolFields) {
    const Field<std::string> texts[] = {
        F(std::string, description, det + "description", CHAR, "-"),
        F(std::string, detector_number, det + "detector_number", CHAR, "-"),
        F(std::string, sensor_material, det + "sensor_material", CHAR, "-"),
        F(std::string, gain_setting, det + "gain_setting", CHAR, "-"),
        F(std::string, data_collection_date, spec + "data_collection_date", CHAR, "-"),
        F(std::string, countrate_correction_bunch_mode, spec + "countrate_correction_bunch_mode", CHAR, "-"),
    };
    for (const auto& f : texts) {
        OD od;
        (od.*f.set)(std::string("Si"));
        EXPECT_EQ(nodeAt(od, f.path).asData().data().typeBits(), 24u) << f.name;  // 8 x (length + 1)
        EXPECT_EQ(*(od.*f.get)(), "Si") << f.name;
        (od.*f.set)(std::string());
        EXPECT_EQ(*(od.*f.get)(), "") << f.name;  // an empty text is a value
    }
    // Four of these are stored unsigned although the accessors use int, so -1 tests the round trip
    // through the other type.
    const Field<int> ints[] = {
        F(int, bit_depth_readout, det + "bit_depth_readout", UINT, "-"),
        F(int, mode_register, spec + "mode_register", UINT, "-"),
        F(int, nimages, spec + "nimages", UINT, "-"),
        F(int, saturation_value, spec + "countrate_correction_count_cutoff", UINT, "-"),
        F(int, number_of_excluded_pixels, spec + "number_of_excluded_pixels", INT, "-"),
    };
    for (const auto& f : ints) {
        OD od;
        (od.*f.set)(-1);
        const auto& value = nodeAt(od, f.path).asData().data();
        EXPECT_EQ(value.type(), f.stored) << f.name;
        EXPECT_EQ(value.typeBits(), 32u) << f.name;
        EXPECT_EQ(*(od.*f.get)(), -1) << f.name;
        if (f.stored == UINT) {
            unsigned raw;
            // Reads the stored bytes directly: -1 is kept as 2^32 - 1, and the getter turns it
            // back into -1.
            std::memcpy(&raw, value.cdata(), 4);
            EXPECT_EQ(raw, 4294967295u) << f.name;
        }
    }
    const Field<bool> bools[] = {
        F(bool, countrate_correction_applied, det + "countrate_correction_applied", BOOL, "-"),
        F(bool, efficiency_correction_applied, det + "efficiency_correction_applied", BOOL, "-"),
    };
    for (const auto& f : bools) {
        OD od;
        (od.*f.set)(true);
        EXPECT_EQ(nodeAt(od, f.path).asData().data().type(), BOOL) << f.name;
        EXPECT_TRUE(*(od.*f.get)()) << f.name;
    }
}

TEST(Metadata, FallbackPathsAndStoredTypes) {
    OD od;
    // With no incident_wavelength in the tree, the getter falls back to the monochromator's value.
    od.neXus().newPath("/entry/instrument/monochromator/wavelength", nexus::DATA).asData().setValue(1.0);
    EXPECT_EQ(*od.wavelength(), 1.0f);  // a float64 read as float
    // The setter writes the main path, which the getter then prefers; the monochromator's node
    // keeps its 1.0.
    od.set_wavelength(0.9f);
    EXPECT_EQ(*od.wavelength(), 0.9f);
    EXPECT_TRUE(has(od, "/entry/instrument/beam/incident_wavelength"));
    double mono;
    nodeAt(od, "/entry/instrument/monochromator/wavelength").asData().asType(mono, 1);
    EXPECT_EQ(mono, 1.0);

    od.neXus()
        .newPath(spec + "detectorModule_000/countrate_correction_count_cutoff", nexus::DATA)
        .asData()
        .setValue(12345);
    // Without a value of its own, the field is taken from the cutoff in the module group.
    EXPECT_EQ(*od.saturation_value(), 12345);

    // A bool field is true for any non-zero number.
    od.neXus().newPath(det + "countrate_correction_applied", nexus::DATA).asData().setValue(7.0);
    EXPECT_TRUE(*od.countrate_correction_applied());
    // A unit the field does not carry is removed by its setter.
    od.set_beam_center_x(1.0f);
    // The unit is planted by hand, since set_beam_center_x writes none.
    od.neXus().at(det + "beam_center_x").asData().addAttribute("unit", CHAR, 8)->setValue(std::string("mm"));
    od.set_beam_center_x(2.0f);
    EXPECT_EQ(unitOf(od, det + "beam_center_x"), "-");
}

TEST(Metadata, NodesOfTheWrongKind) {
    OD od;
    // A group stands where the value should be. The getter treats this as absent, while the setter
    // throws and must leave the tree as it was.
    od.neXus().newPath(det + "count_time", nexus::GROUP);
    EXPECT_FALSE(od.count_time());
    const std::string msg = "Path \"" + det + "count_time\" does not contain NeXus data";
    EXPECT_EQ(messageOf<YRuntimeException>([&] { od.set_count_time(1.0f); }), msg);
    EXPECT_EQ(nodeAt(od, det + "count_time").type(), nexus::GROUP);  // unchanged, and usable:
    od.set_frame_time(1.0f);
    EXPECT_EQ(*od.frame_time(), 1.0f);

    od.neXus().newPath(spec + "pixel_mask", nexus::GROUP);
    // Unlike count_time, the mask getter throws when it meets a group.
    EXPECT_THROW(od.pixel_mask(), YRuntimeException);
    // A data node on the way of a path.
    OD other;
    // "beam" is a data node and cannot have children, so the setter fails on the way to its path;
    // the getter just finds nothing.
    other.neXus().newPath("/entry/instrument/beam", nexus::DATA);
    EXPECT_THROW(other.set_wavelength(1.0f), YRuntimeException);
    EXPECT_FALSE(other.wavelength());
}

TEST(Metadata, TextsRotationIndex) {
    OD od;
    od.setImageDescription(std::string("a\0b", 3));
    EXPECT_EQ(*od.imageDescription(), std::string("a\0b", 3));
    od.setRawHeader(std::string());
    // An empty raw header counts as absent, whereas the text fields in the tree keep an empty
    // string as a value.
    EXPECT_FALSE(od.rawHeader());
    od.setRawHeader(boost::none);
    EXPECT_FALSE(od.rawHeader());
    od.set_rotation_angle(12.5f);
    od.setNeXusIndex(3);
    // Copied before clear(), so the copy must still hold everything at the end of the test.
    OD copy(od);
    EXPECT_EQ(*copy.rotation_angle(), 12.5f);
    EXPECT_EQ(copy.neXusIndex(), 3);
    od.clear();
    EXPECT_EQ(od.neXusIndex(), 0);
    EXPECT_FALSE(od.imageDescription());
    EXPECT_FALSE(od.rotation_angle());
    EXPECT_EQ(*copy.imageDescription(), std::string("a\0b", 3));
}

TEST(Metadata, CopiesAreIndependent) {
    OD a;
    a.set_beam_center_x(10.0f);
    a.setImageDescription(std::string("first"));
    OD b(a);
    b.set_beam_center_x(20.0f);
    b.setImageDescription(std::string("second"));
    EXPECT_EQ(*a.beam_center_x(), 10.0f);
    EXPECT_EQ(*a.imageDescription(), "first");
    EXPECT_EQ(*b.beam_center_x(), 20.0f);
    OD c;
    c = b;
    c.set_beam_center_x(boost::none);
    EXPECT_EQ(*b.beam_center_x(), 20.0f);
    // The moved record takes over the state of c: no beam centre, because c had removed it, and
    // the description copied from b.
    OD d(std::move(c));
    EXPECT_FALSE(d.beam_center_x());
    EXPECT_EQ(*d.imageDescription(), "second");
}

TEST(Metadata, PixelMask) {
    OD od;
    // 16-bit mask values are widened to 32 bits on storing; 65535 shows that the sign is not
    // extended.
    od.set_pixel_mask(testutil::imageOf<unsigned short>({0, 1, 2, 65535}, 2, 2));
    const auto& stored = nodeAt(od, spec + "pixel_mask").asData().data();
    EXPECT_EQ(stored.type(), UINT);
    EXPECT_EQ(stored.typeBits(), 32u);
    const auto mask = od.pixel_mask();
    ASSERT_TRUE(mask);
    EXPECT_EQ(mask->width(), 2);
    EXPECT_EQ(mask->type(), UINT);
    EXPECT_EQ(pixelsOf<unsigned>(*mask), (std::vector<unsigned>{0, 1, 2, 65535}));
    EXPECT_FALSE(mask->optionalData().count_time());
    od.set_pixel_mask(boost::none);
    EXPECT_FALSE(od.pixel_mask());
}

namespace {
// A module at (10, 20) with two chips, whose positions are relative to the module. The second
// starts at x = 258, two pixels after the end of the first.
Module twoChipModule(int number) {
    Module m(YRect(10, 20, 1030, 514), {YRect(0, 0, 256, 256), YRect(258, 0, 256, 256)}, number);
    m.addDAC("vrfp", -0.15);
    m.addDAC("vtrm", 1.5);
    m.set_countrate_correction_lookup_table({1, 2, 3});
    return m;
}
}  // namespace

TEST(Metadata, ModulesRoundTrip) {
    OD od;
    // The numbers 5 and 9 are not kept: groups are named by position in the list, so the modules
    // come back as 0 and 1.
    od.set_modules(OD::ModuleList{twoChipModule(5), twoChipModule(9)});
    EXPECT_TRUE(has(od, spec + "detectorModule_000"));
    EXPECT_TRUE(has(od, spec + "detectorModule_001"));
    const auto& size = nodeAt(od, spec + "detectorModule_000/data_size").asData().data();
    EXPECT_EQ(size.type(), INT);
    EXPECT_EQ(size.shape().size(), 1u);
    // A one-dimensional array of two values, width and height.
    EXPECT_EQ(size.shape()[0], 2u);
    EXPECT_EQ(nodeAt(od, spec + "detectorModule_000/vrfp").asData().data().typeBits(), 64u);
    int x;
    nodeAt(od, spec + "detectorModule_000/detectorChip_001/x_position").asData().asType(x, 1);
    // The module's x of 10 plus the chip's 258. Reading the modules back subtracts the 10 again.
    EXPECT_EQ(x, 268);  // full-image coordinates

    const auto modules = od.modules();
    ASSERT_TRUE(modules);
    ASSERT_EQ(modules->size(), 2u);
    const Module& m = (*modules)[1];
    EXPECT_EQ(m.moduleNumber(), 1);
    EXPECT_EQ(m.geometry(), YRect(10, 20, 1030, 514));
    EXPECT_EQ(m.numberOfChips(), 2);
    EXPECT_EQ(m.chip(1), YRect(258, 0, 256, 256));  // relative to the module
    ASSERT_EQ(m.numberOfDACs(), 1);                 // only "vrfp" comes back
    EXPECT_EQ(m.dacName(0), "vrfp");
    // The node is 64 bits wide, but the value comes back with float precision, so comparing with
    // -0.15 itself would fail.
    EXPECT_EQ(m.vrf(), double(-0.15f));
    EXPECT_TRUE(m.countrate_correction_lookup_table().empty());  // loaded on demand
    // A copy, because m is const and loading fills the module. The table comes from the tree of
    // od, which must still exist.
    Module loaded = m;
    loaded.load_countrate_correction_lookup_table();
    EXPECT_EQ(loaded.countrate_correction_lookup_table(), (std::vector<int>{1, 2, 3}));

    od.set_modules(boost::none);
    EXPECT_FALSE(od.modules());
    EXPECT_TRUE(has(od, "/entry/instrument/detector/detectorSpecific"));
}

TEST(Metadata, ModuleGroupsFromAFile) {
    OD od;
    auto& tree = od.neXus();
    auto setInts = [&](const std::string& path, std::vector<int> v) {
        // setValue takes a reference to the first element and a count and reads on from there, so
        // v must not be empty.
        tree.newPath(path, nexus::DATA).asData().setValue(v[0], static_cast<std::uint32_t>(v.size()));
    };
    // Number 7 is put in before number 0, yet comes second in the list below.
    setInts(spec + "detectorModule_007/data_size", {100, 50});
    setInts(spec + "detectorModule_007/data_origin", {0, 60});
    tree.newPath(spec + "detectorModule_007/vrfp", nexus::DATA).asData().setValue(-0.25f);
    tree.newPath(spec + "detectorModule_000/countrate_correction_count_cutoff", nexus::DATA)
        .asData()
        .setValue(99u);
    setInts(spec + "detectorModule_000/data_size", {10, 10});
    setInts(spec + "detectorModule_000/data_origin", {0, 0});
    // This group has no data_origin. Were it taken for a module, the whole list would be absent.
    setInts(spec + "detectorModule_1000/data_size", {1, 1});
    auto modules = od.modules();
    ASSERT_TRUE(modules);
    ASSERT_EQ(modules->size(), 2u);  // the four-digit group is not a module group
    // The number comes from the group's name, not from its place in the list.
    EXPECT_EQ((*modules)[1].moduleNumber(), 7);
    EXPECT_EQ((*modules)[1].geometry(), YRect(0, 60, 100, 50));
    EXPECT_EQ((*modules)[1].vrf(), -0.25);
    EXPECT_EQ(*od.saturation_value(), 99);

    // set_modules replaces every module group, values it does not write included.
    od.set_modules(OD::ModuleList{twoChipModule(0)});
    // The cutoff was in the old group 000. The new one is written without it, so the fallback
    // finds nothing.
    EXPECT_FALSE(od.saturation_value());
    EXPECT_FALSE(has(od, spec + "detectorModule_007"));
    EXPECT_TRUE(has(od, spec + "detectorModule_1000"));

    // One faulty module group makes the list absent; a module group that is
    // not a group is an error.
    tree.root().eraseChild(spec + "detectorModule_000/data_origin");
    EXPECT_FALSE(od.modules());
    OD bad;
    bad.neXus().newPath(spec + "detectorModule_002", nexus::DATA);
    EXPECT_EQ(messageOf<YRuntimeException>([&] { (void)bad.modules(); }), "Node is not of type GROUP");
}

TEST(Metadata, Override) {
    OD mine, other;
    mine.set_count_time(1.0f);
    mine.set_polarisation(0.99f);
    mine.set_rotation_angle(3.0f);
    mine.setRawHeader(std::string("header"));
    other.set_count_time(2.0f);
    other.set_frame_time(3.0f);
    // The direction is easy to get wrong: the values of mine are written into other. What only
    // other has, such as frame_time, stays.
    mine.override(other);
    EXPECT_EQ(*other.count_time(), 1.0f);
    EXPECT_EQ(*other.frame_time(), 3.0f);
    // The polarisation set in mine is not carried over.
    EXPECT_FALSE(other.polarisation());
    EXPECT_EQ(*other.rotation_angle(), 3.0f);
    EXPECT_EQ(*other.rawHeader(), "header");
    // Source and target may be the same record.
    mine.override(mine);
    EXPECT_EQ(*mine.count_time(), 1.0f);

    // A value found on a fallback path lands on the setter's path.
    OD mono;
    mono.neXus().newPath("/entry/instrument/monochromator/wavelength", nexus::DATA).asData().setValue(1.5f);
    OD target;
    mono.override(target);
    EXPECT_TRUE(has(target, "/entry/instrument/beam/incident_wavelength"));
}

TEST(Module, Basics) {
    Module m;
    EXPECT_EQ(m.moduleNumber(), -1);
    EXPECT_EQ(m.numberOfChips(), 0);
    EXPECT_EQ(m.numberOfDACs(), 0);
    // Without a "vrfp" entry the result is 0, not an error.
    EXPECT_EQ(m.vrf(), 0.0);
    EXPECT_EQ(m.vrfName(), "vrfp");
    EXPECT_EQ(messageOf<YOutOfRangeException>([&] { (void)m.chip(0); }),
              "Attempt to access a chip that is out of range");
    EXPECT_EQ(messageOf<YOutOfRangeException>([&] { (void)m.dacName(0); }),
              "Attempt to access a DAC that is out of range");
    EXPECT_THROW((void)m.dacValue(-1), YOutOfRangeException);
    EXPECT_EQ(m.neXusModule(), nullptr);
    // With no owner set there is nothing to load from, and the call leaves the table empty without
    // throwing.
    m.load_countrate_correction_lookup_table();
    EXPECT_TRUE(m.countrate_correction_lookup_table().empty());

    // 16 chips are the maximum. The list with a 17th is refused as a whole and the earlier chips
    // remain.
    std::vector<YRect> chips(16, YRect(0, 0, 1, 1));
    m.setChips(chips);
    EXPECT_EQ(m.numberOfChips(), 16);
    chips.push_back(YRect());
    const std::string msg = messageOf<YOutOfRangeException>([&] { m.setChips(chips); });
    EXPECT_EQ(
        msg,
        "Attempt to initialize YBasicImageModule from a chip list longer than maximum number of chips\n"
        "If this is a module of a detector newer than Brenk you may want to increase MAX_NUMBER_OF_CHIPS");
    EXPECT_EQ(m.numberOfChips(), 16);
    EXPECT_THROW(Module(YRect(), chips, 1), YOutOfRangeException);
}

TEST(Module, DacsGeometryEquality) {
    Module m;
    // setVrf overwrites an existing entry, while addDAC appends even when the name is already
    // there; vrf() then reads the first match.
    m.setVrf(100);
    m.setVrf(120);
    EXPECT_EQ(m.numberOfDACs(), 1);
    EXPECT_EQ(m.vrf(), 120);
    Module twice;
    twice.addDAC("vrfp", 1);
    twice.addDAC("vrfp", 2);
    EXPECT_EQ(twice.numberOfDACs(), 2);
    EXPECT_EQ(twice.vrf(), 1);

    Module g(YRect(100, 200, 512, 512), {YRect(10, 20, 256, 256)}, 0);
    // Module origin plus chip offset: 100 + 10 and 200 + 20. move() shifts the origin, and the
    // chips follow because their offsets are relative.
    EXPECT_EQ(g.absoluteChipGeometry(0), YRect(110, 220, 256, 256));
    g.move(5, -3);
    EXPECT_EQ(g.absoluteChipGeometry(0), YRect(115, 217, 256, 256));

    OD owner;
    Module a = twoChipModule(1), b = twoChipModule(1);
    b.setOptionalData(&owner);
    EXPECT_TRUE(a == b);  // the owner is not compared
    // The same content as a, but with the DACs added in the other order, which is enough to make
    // the modules unequal.
    Module swapped(YRect(10, 20, 1030, 514), {YRect(0, 0, 256, 256), YRect(258, 0, 256, 256)}, 1);
    swapped.addDAC("vtrm", 1.5);
    swapped.addDAC("vrfp", -0.15);
    swapped.set_countrate_correction_lookup_table({1, 2, 3});
    EXPECT_FALSE(a == swapped);
    Module nan = a;
    EXPECT_TRUE(nan == a);
    Module target;
    // An entry the assignment must remove; appending would give three DACs.
    target.addDAC("other", 3);
    target = a;
    EXPECT_EQ(target.numberOfDACs(), 2);
    EXPECT_EQ(target.dacName(1), "vtrm");
    EXPECT_TRUE(target == a);
}

TEST(Module, LoadsItsTableFromTheOwner) {
    OD od;
    std::vector<double> table(1000);
    // Fractional values, so that the conversion to the int table can be seen.
    for (int i = 0; i < 1000; ++i) table[i] = i * 1.75;
    od.neXus()
        .newPath(spec + "detectorModule_003/countrate_correction_lookup_table", nexus::DATA)
        .asData()
        .setValue(table[0], 1000);
    // Only number 3 has a group in the tree. Number 4 finds none, so loading must leave the table
    // it was given.
    Module three(YRect(), {}, 3), four(YRect(), {}, 4);
    four.set_countrate_correction_lookup_table({7});
    three.setOptionalData(&od);
    four.setOptionalData(&od);
    // Fatal, because the load below depends on finding the group.
    ASSERT_NE(three.neXusModule(), nullptr);
    EXPECT_EQ(four.neXusModule(), nullptr);
    three.load_countrate_correction_lookup_table();
    four.load_countrate_correction_lookup_table();
    ASSERT_EQ(three.countrate_correction_lookup_table().size(), 1000u);
    EXPECT_EQ(three.countrate_correction_lookup_table()[999], 1748);  // 1748.25 truncated
    EXPECT_EQ(four.countrate_correction_lookup_table(), std::vector<int>{7});
    Module copy = three;  // copies refer to the same owner
    // Both find the same node in the tree of od, so od has to outlive the copy as well.
    EXPECT_EQ(copy.neXusModule(), three.neXusModule());
}

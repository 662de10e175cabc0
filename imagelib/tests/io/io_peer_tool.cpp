// Command-line face of the image readers and writers for the peer checks,
// which run fabio, pycbf, PIL, tiffinfo and h5py in Python processes that
// never load our libraries.
//
//   io_peer_tool read <file> <out.raw>
//       readImage; prints the size, the pixel type and the metadata
//   io_peer_tool series <file> <n> <out.raw>
//       YImageSeries on the file; prints first, last, size, then image n as read does
//   io_peer_tool series-keep <file> <every> <out.raw>
//       YImageSeries on the file: reads every image in order, keeping each
//       every-th one (first, first + every, ...) while the others are let go,
//       then writes the pixels of the kept ones
//   io_peer_tool write <out> <cbf|tif|tif_int|tif_float|none> <w> <h> <dtype> <in.raw> [name=value ...]
//       YImageWriter with the pixels and metadata given
//   io_peer_tool h5write <out.h5> <images per file> <filter> <n> <w> <h> <dtype> <in.raw> [name=value ...]
//       YHdf5Writer: n images, the metadata as the series' tree
//   io_peer_tool h5fill <out.h5> <images per file> <w> <h>
//       YHdf5Writer without a filter, uint32 images (pixel p of image i holds
//       i * w * h + p) until a write fails; prints "written <n>", the write's
//       and the close's errors, and ends normally
// dtype: int8 ... int64, uint8 ... uint64, float32, float64, in numpy's names.

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include <halvren/YException.h>
#include <yimage/YHdf5Writer.h>
#include <yimage/YImageSeries.h>
#include <yimage/YImageWriter.h>
#include <yimage/YReadImage.h>

using namespace halvren;
using namespace halvren::imglib;

namespace {

using Metadata = YImage::OptionalData;

// Binary mode keeps the bytes as they are, and the empty braces stand for the end-of-stream
// iterator.
std::vector<char> readAll(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    if (!f) throw std::runtime_error("cannot read " + path);
    return std::vector<char>(std::istreambuf_iterator<char>(f), {});
}

// Replaces an existing file. The single check after the write also covers a failed open, because
// writing to a stream that did not open leaves it in the failed state.
void writeAll(const std::string& path, const char* data, std::size_t n) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(data, static_cast<std::streamsize>(n));
    if (!f) throw std::runtime_error("cannot write " + path);
}

// Maps a numpy name to the element type and its width in bits, not bytes. An unknown name throws,
// which main turns into a message and exit code 1.
std::pair<datatypes::Type, unsigned> dtypeOf(const std::string& name) {
    static const std::map<std::string, std::pair<datatypes::Type, unsigned>> types = {
        {"int8", {datatypes::INT, 8}},       {"int16", {datatypes::INT, 16}},
        {"int32", {datatypes::INT, 32}},     {"int64", {datatypes::INT, 64}},
        {"uint8", {datatypes::UINT, 8}},     {"uint16", {datatypes::UINT, 16}},
        {"uint32", {datatypes::UINT, 32}},   {"uint64", {datatypes::UINT, 64}},
        {"float32", {datatypes::FLOAT, 32}}, {"float64", {datatypes::FLOAT, 64}},
        {"bool", {datatypes::BOOL, 8}}};
    const auto it = types.find(name);
    if (it == types.end()) throw std::runtime_error("unknown dtype " + name);
    return it->second;
}

// The reverse of dtypeOf for the printed report. A bool is named without its width, and a type
// with no name here prints as "other" instead of failing, so the size and metadata still come out.
std::string dtypeName(datatypes::Type type, unsigned bits) {
    switch (type) {
        case datatypes::INT:
            return "int" + std::to_string(bits);
        case datatypes::UINT:
            return "uint" + std::to_string(bits);
        case datatypes::FLOAT:
            return "float" + std::to_string(bits);
        case datatypes::BOOL:
            return "bool";
        default:
            return "other";
    }
}

// name, setter from text, printer (empty when unset).
struct Field {
    // Number fields parse the text with stof or stoi, which throw when it does not start with a
    // number.
    std::function<void(Metadata&, const std::string&)> set;
    std::function<std::string(const Metadata&)> get;
};

// Nine significant digits are enough to get the same float back from the text, so the peer check
// can compare without loss. An unset value gives an empty string, which report leaves out.
std::string floatText(const boost::optional<float>& v) {
    if (!v) return {};
    char text[64];
    std::snprintf(text, sizeof text, "%.9g", static_cast<double>(*v));
    return text;
}

// The one table behind both directions: setFields looks names up in it and report walks through
// it. A field added here can be both set from the command line and printed.
const std::map<std::string, Field>& fields() {
// Each macro turns one name into the table key, the call of its set_ method and the call of its
// getter, so the three cannot drift apart.
#define Y_FLOAT(NAME)                                                              \
    {                                                                              \
#NAME, {                                                                   \
            [](Metadata& m, const std::string& v) { m.set_##NAME(std::stof(v)); }, \
                [](const Metadata& m) { return floatText(m.NAME()); }              \
        }                                                                          \
    }
// The test is on whether the value is set, not on its size, so a stored 0 prints as "0" and is not
// taken for unset.
#define Y_INT(NAME)                                                                                    \
    {                                                                                                  \
#NAME, {                                                                                       \
            [](Metadata& m, const std::string& v) { m.set_##NAME(std::stoi(v)); },                     \
                [](const Metadata& m) { return m.NAME() ? std::to_string(*m.NAME()) : std::string(); } \
        }                                                                                              \
    }
// Unset and empty text both give an empty string, so report prints neither.
#define Y_TEXT(NAME)                                                               \
    {                                                                              \
#NAME, {                                                                   \
            [](Metadata& m, const std::string& v) { m.set_##NAME(v); },            \
                [](const Metadata& m) { return m.NAME().value_or(std::string()); } \
        }                                                                          \
    }
    // Built on the first call and kept. The map sorts by name, so report prints the fields
    // alphabetically and not in the order listed here.
    static const std::map<std::string, Field> table = {Y_TEXT(description),
                                                       Y_TEXT(detector_number),
                                                       Y_TEXT(data_collection_date),
                                                       Y_TEXT(gain_setting),
                                                       Y_TEXT(sensor_material),
                                                       Y_FLOAT(count_time),
                                                       Y_FLOAT(frame_time),
                                                       Y_FLOAT(sensor_thickness),
                                                       Y_FLOAT(threshold_energy),
                                                       Y_FLOAT(x_pixel_size),
                                                       Y_FLOAT(beam_center_x),
                                                       Y_FLOAT(beam_center_y),
                                                       Y_FLOAT(detector_distance),
                                                       Y_FLOAT(wavelength),
                                                       Y_FLOAT(filter_transmission),
                                                       Y_FLOAT(rotation_angle),
                                                       Y_FLOAT(rotation_angle_step),
                                                       Y_INT(saturation_value),
                                                       Y_INT(number_of_excluded_pixels),
                                                       Y_INT(bit_depth_readout)};
#undef Y_FLOAT
#undef Y_INT
#undef Y_TEXT
    return table;
}

// Applies the name=value arguments from index from to the end; if from equals argc there are none
// and the metadata stays as it is.
void setFields(Metadata& metadata, int argc, char** argv, int from) {
    for (int i = from; i < argc; ++i) {
        const std::string arg = argv[i];
        const std::size_t eq = arg.find('=');
        if (eq == std::string::npos) throw std::runtime_error("expected name=value: " + arg);
        // The split is at the first '=', so the value may hold more of them: "description=a=b"
        // sets the description to "a=b". A name missing from the table makes at() throw.
        fields().at(arg.substr(0, eq)).set(metadata, arg.substr(eq + 1));
    }
}

// Prints one "key value" entry per line and then writes the pixels, without a header, to the raw
// file. The text is needed to read that file, as it alone gives the size and type.
void report(const YImage& image, const std::string& raw) {
    std::cout << "width " << image.width() << "\nheight " << image.height() << "\ndtype "
              << dtypeName(image.type(), image.typeBits()) << "\n";
    for (const auto& [name, field] : fields()) {
        const std::string value = field.get(image.optionalData());
        if (!value.empty()) std::cout << "meta " << name << " " << value << "\n";
    }
    // This text is not in the field table, so it is printed apart and under its own key.
    if (const auto text = image.optionalData().imageDescription())
        std::cout << "image_description " << *text << "\n";
    writeAll(raw, image.cdata(), image.size() * image.dataSize());
}

// Builds an image from the index-th block of a raw file that holds images of equal size one after
// another. The file is read afresh on each call.
YImage imageFrom(const std::string& rawPath, unsigned w, unsigned h, const std::string& dtype,
                 std::size_t index = 0) {
    const auto [type, bits] = dtypeOf(dtype);
    const std::vector<char> raw = readAll(rawPath);
    // For 3 x 2 pixels of 16 bits this is 12 bytes, so index 2 needs a file of at least 36 bytes
    // and copies from byte 24. Bytes beyond the block are ignored.
    const std::size_t bytes = std::size_t(w) * h * bits / 8;
    if (raw.size() < (index + 1) * bytes) throw std::runtime_error("raw file too short");
    // The constructor takes the pixel size in bytes, while the dtype table gives bits.
    YImage image(int(w), int(h), type, bits / 8);
    if (bytes) std::memcpy(image.data(), raw.data() + index * bytes, bytes);
    return image;
}

// Any name other than the four listed, "none" or a misspelt one, gives NONE without an error.
YImageWriter::Format formatOf(const std::string& name) {
    if (name == "cbf") return YImageWriter::CBF;
    if (name == "tif") return YImageWriter::TIF;
    if (name == "tif_int") return YImageWriter::TIF_INT;
    if (name == "tif_float") return YImageWriter::TIF_FLOAT;
    return YImageWriter::NONE;
}

}  // namespace

// Picks the command by name and argument count together, so a known command with the wrong number
// of arguments ends at the usage text. argc counts the program name as well. The exit code is 0 on
// success, 1 for an exception and 2 for wrong usage.
int main(int argc, char** argv) {
    try {
        const std::string command = argc > 1 ? argv[1] : "";
        if (command == "read" && argc == 4) {
            YImage image;
            readImage(image, argv[2], 0);
            report(image, argv[3]);
        } else if (command == "series" && argc == 5) {
            // The braces matter: with round brackets this line would declare a function instead of
            // opening the series.
            YImageSeries series{std::string(argv[2])};
            std::cout << "first " << series.first() << "\nlast " << series.last() << "\nsize "
                      << series.size() << "\n";
            // The number is one in the series' own count, which runs from first() to last() and
            // need not start at 0.
            report(series[static_cast<unsigned>(std::stoul(argv[3]))], argv[4]);
        } else if (command == "series-keep" && argc == 5) {
            YImageSeries series{std::string(argv[2])};
            const unsigned every = static_cast<unsigned>(std::stoul(argv[3]));
            std::vector<YImage> kept;
            for (int k = series.first(); k <= series.last(); ++k) {
                // This handle ends with each turn of the loop, so an image lives on only through
                // the copy in kept.
                const YImage image = series[static_cast<unsigned>(k)];
                // Counted from the first image: with first 1 and every 3, images 1, 4 and 7 are
                // kept.
                if (static_cast<unsigned>(k - series.first()) % every == 0) kept.push_back(image);
            }
            std::ofstream out(argv[4], std::ios::binary | std::ios::trunc);
            // Written only after the whole series was read, so the file shows the kept pixels as
            // they stand once later images have been loaded.
            for (const YImage& image : kept)
                out.write(image.cdata(), static_cast<std::streamsize>(image.size() * image.dataSize()));
            if (!out) throw std::runtime_error(std::string("cannot write ") + argv[4]);
            std::cout << "kept " << kept.size() << "\n";
        } else if (command == "write" && argc >= 8) {
            YImage image = imageFrom(argv[7], std::stoul(argv[4]), std::stoul(argv[5]), argv[6]);
            // The pairs start at argument 8, so the smallest accepted argc of 8 means no metadata.
            setFields(image.optionalData(), argc, argv, 8);
            YImageWriter::write(image, argv[2], formatOf(argv[3]));
        } else if (command == "h5write" && argc >= 10) {
            const unsigned n = std::stoul(argv[5]), w = std::stoul(argv[6]), h = std::stoul(argv[7]);
            Metadata metadata;
            // Must come before the writer is made, because the constructor is given the tree built
            // from these fields.
            setFields(metadata, argc, argv, 10);
            YHdf5Writer writer(argv[2], std::stoi(argv[3]), metadata.neXus(),
                               static_cast<image::YCompression::FILTER>(std::stoi(argv[4])));
            for (unsigned i = 0; i < n; ++i) writer.write(imageFrom(argv[9], w, h, argv[8], i));
            // Closed by hand so that an error on closing reaches the handler below and the exit
            // code.
            writer.close();
        } else if (command == "h5fill" && argc == 6) {
            const unsigned w = std::stoul(argv[4]), h = std::stoul(argv[5]);
            YHdf5Writer writer(argv[2], std::stoi(argv[3]), nexus::YNeXusTree(), image::YCompression::NONE);
            // Declared outside the try block so that the count survives the exception. It goes up
            // only after a write has returned, so a failed write is not counted.
            unsigned n = 0;
            try {
                // The bound ends the run if no write ever fails.
                for (; n < 100000; ++n) {
                    YImage image(int(w), int(h), datatypes::UINT, 4);
                    auto* pixels = reinterpret_cast<std::uint32_t*>(image.data());
                    // With 4 x 2 images, pixel 5 of image 3 holds 3 * 8 + 5 = 29, so a reader can
                    // tell from any value which image and place it belongs to. The numbers wrap at
                    // 2^32.
                    for (std::uint32_t p = 0; p < w * h; ++p) pixels[p] = n * w * h + p;
                    writer.write(image);
                }
            } catch (const std::exception& e) {
                std::cout << "write error: " << e.what() << "\n";
            }
            std::cout << "written " << n << "\n";
            // A try block of its own, so closing is attempted after a failed write too and its
            // error is printed next to the first one.
            try {
                writer.close();
            } catch (const std::exception& e) {
                std::cout << "close error: " << e.what() << "\n";
            }
        } else {
            std::cerr << "usage: see the head of io_peer_tool.cpp\n";
            return 2;
        }
    } catch (const std::exception& e) {
        std::cerr << "error: " << e.what() << "\n";
        return 1;
    }
    return 0;
}

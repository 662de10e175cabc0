/*
 * Translates between the "#" lines of a text header and YImageOptionalData, in both directions.
 * For reading, parseHalvrenHeader() cuts the text into lines and parseLine() chooses the setter by
 * the keywords of keyTable. For writing, setHalvrenHeader() walks the raw header, replaces lines
 * whose values are set in its own copy of the metadata, and appends the values that found no line.
 * A value is cleared once it has replaced a line, which keeps it from being appended again. The
 * keywords written are also in keyTable, so they can be read back.
 */
#include <array>
#include <cctype>
#include <cmath>
#include <cstring>
#include <string_view>

#include <halvren/YConversionRules.h>
#include <halvren/YNumberText.h>
#include <yimage/YImageUtils.h>
#include "YHalvrenHeader_p.h"

namespace halvren::imglib::detail {

namespace {

// Longest line, counted without its "\n"; a longer one ends the reading as well as the rewriting.
constexpr std::size_t maxLine = 1023;

// What may stand around a keyword. The underscore is not among these, which keeps Detector apart
// from Detector_distance.
bool isSeparator(char c) { return c == ' ' || c == '(' || c == ')' || c == ',' || c == ':' || c == '='; }
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Position of the value in the line when it carries the keyword, else 0.
std::size_t cbfKeyword(std::string_view line, std::string_view keyword) {
    // 0 can mean no match because a value never starts at the "#". The four extra characters are
    // those of "# Flux 1": the "#", a separator on each side of the keyword and one character of
    // value.
    if (line.size() < keyword.size() + 4 || line[0] != '#') return 0;
    std::size_t p = 1;
    while (p < line.size() && isSeparator(line[p])) ++p;
    if (p >= line.size()) return 0;
    if (line.compare(p, keyword.size(), keyword) != 0) return 0;
    p += keyword.size();
    // The keyword must end here, so "Detector" does not match "# Detector_distance 0.2 m". In "#
    // Beam_xy (1231.5, 1263.5) pixels" the separators " (" are skipped and the value starts at
    // position 11.
    if (p >= line.size() || !isSeparator(line[p])) return 0;
    while (p < line.size() && isSeparator(line[p])) ++p;
    return p;
}

// The first number that can be read from text, skipping characters that do not
// begin one; advances text past it.
bool readDouble(std::string_view& text, double& value) {
    // Tries each position in turn. From "1231.5, 1263.5) pixels" the first call takes 1231.5 and
    // leaves ", 1263.5) pixels", from which a second call takes 1263.5. A call that finds no
    // number leaves text empty.
    for (std::size_t p = 0; p < text.size(); ++p) {
        const auto r = halvren::text::numberAt(text.data() + p, text.data() + text.size(), value);
        if (r.ec == std::errc()) {
            text.remove_prefix(static_cast<std::size_t>(r.ptr - text.data()));
            return true;
        }
    }
    text = std::string_view();
    return false;
}

bool readInt(std::string_view text, int& value) {
    for (std::size_t p = 0; p < text.size(); ++p) {
        const char* first = text.data() + p;
        const auto r = halvren::text::numberAt(first, text.data() + text.size(), value);
        // Going on after a number too large for an int would read a part of it: 99999999999 would
        // be tried again from its second digit, and so on until the rest fits.
        if (r.ptr != first) return r.ec == std::errc();  // out of range: no value
    }
    return false;
}

// Reads in double and converts to the float of the metadata; text without a number gives none.
boost::optional<float> numberValue(std::string_view text) {
    double v;
    if (!readDouble(text, v)) return boost::none;
    return datatypes::convertValue<double, float>(v);
}

boost::optional<int> intValue(std::string_view text) {
    int v;
    if (!readInt(text, v)) return boost::none;
    return v;
}

boost::optional<std::string> textValue(std::string_view text) {
    if (text.size() > maxLine) text = text.substr(0, maxLine);
    while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
    // Trailing white space goes too: our writer ends text lines with " \r\n",
    // and a value must read back as it was written.
    while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
    // The first word decides: "nil" or nothing at all gives no value, whatever follows it. Other
    // text is kept with its inner spaces.
    std::size_t word = 0;
    while (word < text.size() && !isSpace(text[word])) ++word;
    if (word == 0 || text.substr(0, word) == "nil") return boost::none;
    return std::string(text);
}

enum class Key {
    Detector,
    PixelSize,
    Silicon,
    ExposureTime,
    ExposurePeriod,
    CountCutoff,
    Threshold,
    Gain,
    Excluded,
    Wavelength,
    Distance,
    BeamXY,
    Flux,
    Transmission,
    StartAngle,
    AngleIncrement,
    Polarization,
    RatecorrLut
};

// The count in the type must match the entries: an entry left over would hold a null name, from
// which no string_view can be made.
constexpr std::array<std::pair<const char*, Key>, 18> keyTable{{
    {"Detector", Key::Detector},
    {"Pixel_size", Key::PixelSize},
    {"Silicon", Key::Silicon},
    {"Exposure_time", Key::ExposureTime},
    {"Exposure_period", Key::ExposurePeriod},
    {"Count_cutoff", Key::CountCutoff},
    {"Threshold_setting", Key::Threshold},
    {"Gain_setting", Key::Gain},
    {"N_excluded_pixels", Key::Excluded},
    {"Wavelength", Key::Wavelength},
    {"Detector_distance", Key::Distance},
    {"Beam_xy", Key::BeamXY},
    {"Flux", Key::Flux},
    {"Filter_transmission", Key::Transmission},
    {"Start_angle", Key::StartAngle},
    {"Angle_increment", Key::AngleIncrement},
    {"Polarization", Key::Polarization},
    {"Ratecorr_lut_directory", Key::RatecorrLut},
}};

// The first keyword that matches ends the search. Apart from the Silicon line, an unreadable value
// passes none to the setter and so clears what an earlier line had set; of two lines with the same
// keyword the later one counts.
void parseLine(std::string_view line, YImageOptionalData& md) {
    for (const auto& [name, key] : keyTable) {
        const std::size_t pos = cbfKeyword(line, name);
        if (pos == 0) continue;
        std::string_view value = line.substr(pos);
        switch (key) {
            case Key::Detector:
                md.set_description(textValue(value));
                break;
            case Key::PixelSize: {
                // One number serves both axes: "0.000172 m x 0.000172 m" sets 0.000172 twice, and
                // the second figure is not read.
                const auto v = numberValue(value);
                md.set_x_pixel_size(v);
                md.set_y_pixel_size(v);
                break;
            }
            case Key::Silicon: {
                // From "sensor, thickness 0.00032 m" the number after the word is taken, 9 being
                // the length of "thickness". Without that word both sensor fields stay as they
                // are.
                const std::size_t t = value.find("thickness");
                if (t == std::string_view::npos) break;
                md.set_sensor_thickness(numberValue(value.substr(t + 9)));
                md.set_sensor_material(std::string("Si"));
                break;
            }
            case Key::ExposureTime:
                md.set_count_time(numberValue(value));
                break;
            case Key::ExposurePeriod:
                md.set_frame_time(numberValue(value));
                break;
            case Key::CountCutoff:
                md.set_saturation_value(intValue(value));
                break;
            case Key::Threshold: {
                // Read as an integer, the form in which thresholdText() writes it: "6350 eV" gives
                // 6350.
                const auto v = intValue(value);
                md.set_threshold_energy(v ? boost::optional<float>(static_cast<float>(*v)) : boost::none);
                break;
            }
            case Key::Gain:
                md.set_gain_setting(textValue(value));
                break;
            case Key::Excluded:
                md.set_number_of_excluded_pixels(intValue(value));
                break;
            case Key::Wavelength:
                md.set_wavelength(numberValue(value));
                break;
            case Key::Distance:
                md.set_detector_distance(numberValue(value));
                break;
            case Key::BeamXY: {
                double x, y;
                // readDouble() moves value past x, so the next call finds y. Without x both
                // coordinates are cleared, without y just that one.
                if (!readDouble(value, x)) {
                    md.set_beam_center_x(boost::none);
                    md.set_beam_center_y(boost::none);
                    break;
                }
                md.set_beam_center_x(datatypes::convertValue<double, float>(x));
                if (readDouble(value, y))
                    md.set_beam_center_y(datatypes::convertValue<double, float>(y));
                else
                    md.set_beam_center_y(boost::none);
                break;
            }
            case Key::Flux:
                md.set_beam_flux(numberValue(value));
                break;
            case Key::Transmission:
                md.set_filter_transmission(numberValue(value));
                break;
            case Key::StartAngle:
                md.set_rotation_angle(numberValue(value));
                break;
            case Key::AngleIncrement:
                md.set_rotation_angle_step(numberValue(value));
                break;
            case Key::Polarization:
                md.set_polarisation(numberValue(value));
                break;
            case Key::RatecorrLut:
                md.set_countrate_correction_bunch_mode(textValue(value));
                break;
        }
        return;
    }
}

// ---- writer ----

std::string formatNumber(double v) { return halvren::text::formatNumber(v, 'g', 6); }

// The value must be set, which the isSet of a field makes sure of. Six significant digits are
// written, so 12.3456789 becomes 12.3457 and a value may read back slightly changed.
std::string formatFloat(const boost::optional<float>& v) { return formatNumber(static_cast<double>(*v)); }

// Stricter at the start than cbfKeyword(): white space must follow the "#", and nothing but white
// space may stand before the keyword.
bool startWithKeyword(std::string_view line, std::string_view keyword) {
    if (line.size() < 2 || line[0] != '#' || !isSpace(line[1])) return false;
    std::size_t p = 1;
    while (p < line.size() && isSpace(line[p])) ++p;
    return line.compare(p, keyword.size(), keyword) == 0 && line.size() - p >= keyword.size();
}

// Skips one word, whatever the material, and compares the next with "sensor" in any case: "#
// Silicon sensor, thickness 0.00032 m" and "# CdTe Sensor" both match.
bool isSensorLine(std::string_view line) {
    if (line.size() < 2 || line[0] != '#' || !isSpace(line[1])) return false;
    std::size_t p = 1;
    while (p < line.size() && isSpace(line[p])) ++p;
    while (p < line.size() && !isSpace(line[p]) && std::isprint(static_cast<unsigned char>(line[p]))) ++p;
    while (p < line.size() && isSpace(line[p])) ++p;
    // Keeps the six characters compared below inside the line.
    if (line.size() - p < 6) return false;
    static const char sensor[] = "sensor";
    for (int i = 0; i < 6; ++i)
        if (std::tolower(static_cast<unsigned char>(line[p + i])) != sensor[i]) return false;
    return true;
}

// The Detector line; clears description and (when appended) detector_number.
std::string detectorLine(YImageOptionalData& md) {
    // The description must be set. A number it already contains is not repeated; otherwise
    // description "A" and number "B" give "# Detector: A, B \r\n".
    const std::string description = *md.description();
    std::string line = "# Detector: " + description;
    const auto number = md.detector_number();
    if (number && description.find(*number) == std::string::npos) {
        line += ", " + *number;
        md.set_detector_number(boost::none);
    }
    line += " \r\n";
    md.set_description(boost::none);
    return line;
}

// Called when at least one of the two values is set; the other falls back to Silicon or to 0. "Si"
// is spelled out because Silicon is the keyword that parseLine() knows. One line stands for both
// values, so both are cleared.
std::string sensorLine(YImageOptionalData& md) {
    std::string material = md.sensor_material().value_or("Silicon");
    if (material == "Si") material = "Silicon";
    const double thickness = md.sensor_thickness() ? static_cast<double>(*md.sensor_thickness()) : 0.0;
    md.set_sensor_material(boost::none);
    md.set_sensor_thickness(boost::none);
    return "# " + material + " sensor, thickness " + formatNumber(thickness) + " m\r\n";
}

std::string thresholdText(float v) {
    // Rounds halves up: 6350.4 gives 6350 and 6350.5 gives 6351. A whole number is written because
    // intValue() reads it back and would stop at a decimal point.
    const long long rounded = datatypes::floatToInteger<long long>(std::floor(static_cast<double>(v) + 0.5));
    return std::to_string(rounded);
}

// One keyed field of the writer: whether it is set, its line, and clearing it.
struct Field {
    // Call line only while isSet holds, since it dereferences the values; after clear, isSet is
    // false.
    const char* key;
    bool (*isSet)(const YImageOptionalData&);
    std::string (*line)(const YImageOptionalData&);
    void (*clear)(YImageOptionalData&);
};

// KEY must be a string literal, as it is joined to the literals around it, and NAME names both the
// getter and its set_ counterpart. UNIT has to bring the line end: Start_angle with 0.1 gives "#
// Start_angle 0.1 deg\r\n".
#define Y_FLOAT_FIELD(KEY, NAME, UNIT)                                           \
    Field {                                                                      \
        KEY, [](const YImageOptionalData& m) { return bool(m.NAME()); },         \
            [](const YImageOptionalData& m) {                                    \
                return std::string("# " KEY " ") + formatFloat(m.NAME()) + UNIT; \
            },                                                                   \
            [](YImageOptionalData& m) { m.set_##NAME(boost::none); }             \
    }

const Field fStartAngle = Y_FLOAT_FIELD("Start_angle", rotation_angle, " deg\r\n");
const Field fAngleIncrement = Y_FLOAT_FIELD("Angle_increment", rotation_angle_step, " deg\r\n");
const Field fExposureTime = Y_FLOAT_FIELD("Exposure_time", count_time, " s\r\n");
const Field fExposurePeriod = Y_FLOAT_FIELD("Exposure_period", frame_time, " s\r\n");
const Field fWavelength = Y_FLOAT_FIELD("Wavelength", wavelength, " A\r\n");
const Field fDistance = Y_FLOAT_FIELD("Detector_distance", detector_distance, " m\r\n");
const Field fTransmission = Y_FLOAT_FIELD("Filter_transmission", filter_transmission, " \r\n");
#undef Y_FLOAT_FIELD

const Field fCountCutoff{"Count_cutoff",
                         [](const YImageOptionalData& m) { return bool(m.saturation_value()); },
                         [](const YImageOptionalData& m) {
                             // Written as an integer, since the six digits of formatFloat() would
                             // turn 1234567 into 1.23457e+06, from which intValue() would read 1.
                             return "# Count_cutoff " + std::to_string(*m.saturation_value()) + " counts\r\n";
                         },
                         [](YImageOptionalData& m) { m.set_saturation_value(boost::none); }};
const Field fThreshold{"Threshold_setting",
                       [](const YImageOptionalData& m) { return bool(m.threshold_energy()); },
                       [](const YImageOptionalData& m) {
                           return "# Threshold_setting " + thresholdText(*m.threshold_energy()) + " eV\r\n";
                       },
                       [](YImageOptionalData& m) { m.set_threshold_energy(boost::none); }};
const Field fExcluded{
    "N_excluded_pixels", [](const YImageOptionalData& m) { return bool(m.number_of_excluded_pixels()); },
    [](const YImageOptionalData& m) {
        return "# N_excluded_pixels " + std::to_string(*m.number_of_excluded_pixels()) + " \r\n";
    },
    [](YImageOptionalData& m) { m.set_number_of_excluded_pixels(boost::none); }};
const Field fGain{"Gain_setting", [](const YImageOptionalData& m) { return bool(m.gain_setting()); },
                  [](const YImageOptionalData& m) { return "# Gain_setting " + *m.gain_setting() + " \r\n"; },
                  [](YImageOptionalData& m) { m.set_gain_setting(boost::none); }};
// Takes both coordinates or neither: with one missing the field counts as unset, so a Beam_xy line
// of the raw header stays as it is.
const Field fBeam{
    "Beam_xy", [](const YImageOptionalData& m) { return bool(m.beam_center_x()) && bool(m.beam_center_y()); },
    [](const YImageOptionalData& m) {
        return "# Beam_xy ( " + formatFloat(m.beam_center_x()) + ", " + formatFloat(m.beam_center_y()) +
               ") pixels\r\n";
    },
    [](YImageOptionalData& m) {
        m.set_beam_center_x(boost::none);
        m.set_beam_center_y(boost::none);
    }};

// The pixel size is written only when the raw header has no line of its own
// (that line, as the detector wrote it, is kept).
const Field fPixelSize{
    "Pixel_size",
    [](const YImageOptionalData& m) { return bool(m.x_pixel_size()) && bool(m.y_pixel_size()); },
    [](const YImageOptionalData& m) {
        return "# Pixel_size " + formatFloat(m.x_pixel_size()) + " m x " + formatFloat(m.y_pixel_size()) +
               " m\r\n";
    },
    [](YImageOptionalData& m) {
        m.set_x_pixel_size(boost::none);
        m.set_y_pixel_size(boost::none);
    }};

// The order in which raw header lines are matched.
const Field* const rewriteOrder[] = {&fStartAngle,  &fAngleIncrement, &fExposureTime, &fExposurePeriod,
                                     &fCountCutoff, &fThreshold,      &fExcluded,     &fGain,
                                     &fBeam,        &fWavelength,     &fDistance,     &fTransmission};
// The order in which remaining fields are appended.
const Field* const appendOrder[] = {&fStartAngle,  &fAngleIncrement, &fExposureTime, &fExposurePeriod,
                                    &fCountCutoff, &fThreshold,      &fGain,         &fExcluded,
                                    &fBeam,        &fWavelength,     &fDistance,     &fTransmission};

}  // namespace

void parseHalvrenHeader(const char* text, std::size_t n, YImageOptionalData& metadata) {
    // The date has no keyword in keyTable, so it is looked for in the whole text and not line by
    // line.
    metadata.set_data_collection_date(utils::findDate(text, n));
    std::size_t start = 0;
    while (start < n) {
        // The search is bounded by n, so the text needs no terminating zero and the last line may
        // lack its "\n".
        const void* nl = std::memchr(text + start, '\n', n - start);
        const std::size_t end = nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - text) : n;
        const std::string_view line(text + start, end - start);
        // An overlong line ends the reading; what the lines before it set stays set.
        if (line.size() > maxLine) break;
        // A "\r" before the "\n" is still in the line here: textValue() trims it, and the number
        // readers do not need the end of the line.
        if (!line.empty() && line[0] == '#') parseLine(line, metadata);
        start = end + 1;
    }
    metadata.set_mode_register(0);
}

// The metadata is taken by value because its fields are cleared as they are written; the caller's
// object does not change.
std::string setHalvrenHeader(YImageOptionalData md) {
    std::string out;
    if (const auto raw = md.rawHeader()) {
        const std::string& text = *raw;
        bool afterDetector = false;
        std::size_t start = 0;
        while (start < text.size()) {
            std::size_t end = text.find('\n', start);
            if (end == std::string::npos) end = text.size();
            const std::string_view line(text.data() + start, end - start);
            start = end + 1;
            if (line.size() > maxLine) break;
            // Lines that do not begin with "# " are left out of the result.
            if (line.size() < 2 || line[0] != '#' || line[1] != ' ') continue;
            // A Pixel_size line of the raw header wins over the metadata. Clearing both sizes lets
            // that line through unchanged and keeps the end of this function from adding a second
            // one.
            if (startWithKeyword(line, fPixelSize.key)) fPixelSize.clear(md);
            // The flag is taken over and reset for each line, so it holds for just the one line
            // after the Detector line.
            const bool lastWasDetector = afterDetector;
            afterDetector = false;
            // detectorLine() clears the description, so this branch is taken at most once and the
            // description is not appended again below.
            if (md.description() && startWithKeyword(line, "Detector")) {
                out += detectorLine(md);
                afterDetector = true;
                continue;
            }
            if (lastWasDetector && md.data_collection_date()) {
                if (utils::findDate(line.data(), line.size())) {
                    out += *md.data_collection_date() + "\r\n";
                    md.set_data_collection_date(boost::none);
                }
            }
            const Field* match = nullptr;
            // A field takes part while it is set. Once it has replaced a line it is cleared, so a
            // later line with the same keyword is copied as it is.
            for (const Field* f : rewriteOrder) {
                if (f->isSet(md) && startWithKeyword(line, f->key)) {
                    match = f;
                    break;
                }
            }
            if (match) {
                out += match->line(md);
                match->clear(md);
                continue;
            }
            // Sensor lines start with the material and not with a fixed keyword, so they are
            // recognised apart from the fields. sensorLine() clears both values, and a further
            // sensor line is copied.
            if ((md.sensor_material() || md.sensor_thickness()) && isSensorLine(line)) {
                out += sensorLine(md);
                continue;
            }
            // Copied with its own "\r"; just the "\n" was cut off, and a last line without one
            // gains it. Flux, Polarization and Ratecorr_lut_directory have no Field, so their
            // lines pass through here.
            out.append(line);
            out += '\n';
        }
    }
    // The description is still set when no line of the raw header took it or when there was no raw
    // header. A date still set is added just along with this line.
    if (md.description()) {
        out += detectorLine(md);
        if (const auto date = md.data_collection_date()) out += *date + "\r\n";
    }
    // Still set when the raw header had no Pixel_size line.
    if (fPixelSize.isSet(md)) out += fPixelSize.line(md);
    // Appends the fields that found no line. With the raw line "# Exposure_time 1 s", a count time
    // of 0.5 and a wavelength of 1, the loop above wrote "# Exposure_time 0.5 s" and this one adds
    // "# Wavelength 1 A".
    for (const Field* f : appendOrder) {
        if (f->isSet(md)) {
            out += f->line(md);
            f->clear(md);
        }
    }
    // Reached with a value still set when no sensor line was replaced above; one of the two is
    // enough for a line.
    if (md.sensor_material() || md.sensor_thickness()) out += sensorLine(md);
    return out;
}

}  // namespace halvren::imglib::detail

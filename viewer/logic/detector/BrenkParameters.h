#pragma once
// The detector parameters that the viewer reads and sets, one row each: the
// one place that lists them. The service's setters, cached getters and
// request signals (BrenkService), the worker's slots, queries and their
// bodies (BrenkAsync), the connections between the two and the forwarding
// calls of a view's client (BrenkClient) are all made from this table. moc
// expands the table as the compiler does, so the signals and slots made from
// it are real ones; a parameter is added or changed here and nowhere else.
//
// OSTREL_BRENK_PARAMETERS(X) calls X once per row: first what the
// declarations made from the row are named after (moc reads them), in the
// columns its header names, then the rest of the row by name.
//   Name           stem of the setter: BrenkService::setName with its request
//                  signal setNameSignal, the worker's slot setName and the
//                  detector client's command YBrenkDetector::setName
//   read           the detector client's read of the value with its range or
//                  allowed values (YBrenkDetector::read); for a requested
//                  parameter also its field of BrenkState, the cached getter
//                  BrenkService::read(bool), the worker's slot read and its
//                  query BrenkAsync::_queryName
//   Type           the value in the set signal and the set slot
//   request        Requested (the value is cached and can be requested) or
//                  SetOnly (it is only set: requestSignal and requestText are
//                  not used)
//   requestSignal  stem of the request signal, requestSignalSignal
//   arg, slotArg   the value's name in the set signal and in the set slot
//   (the row)      a BrenkParameterRow, below
// The worker's full read of the parameters (BrenkAsync::_queryAll) takes the
// requested rows in the reverse order of the table.

#include <initializer_list>
#include <type_traits>

// clang-format off
#define OSTREL_BRENK_PARAMETERS(X)                                                                          \
    /* Name                       read                        Type     request    requestSignal           \
                                  arg          slotArg */                                                   \
    X(NImages,                    nImages,                    int,     Requested, nImages,                  \
                                  n,           n,                                                           \
      ({.key = "nimages", .check = Range, .reads = {NImages},                                               \
        .setText = "number of images", .requestText = "number of images"}))                                 \
    X(FrameTime,                  frameTime,                  double,  Requested, frameTime,                \
                                  ft,          ft,                                                          \
      ({.key = "frame_time", .check = Range, .reads = {CountTime, FrameTime},                               \
        .setText = "frame time", .requestText = "image time"}))                                             \
    X(CountTime,                  countTime,                  double,  Requested, countTime,                \
                                  ft,          ct,                                                          \
      ({.key = "count_time", .check = Range, .reads = {CountTime, FrameTime},                               \
        .setText = "count time", .requestText = "image time"}))                                             \
    X(PhotonEnergy,               photonEnergy,               double,  Requested, photonEnergy,             \
                                  phE,         phE,                                                         \
      ({.key = "photon_energy", .check = Range, .reads = {PhotonEnergy, ThresholdEnergy},                   \
        .setText = "photon energy", .requestText = "photon energy"}))                                       \
    X(ThresholdEnergy,            thresholdEnergy,            double,  Requested, thresholdEnergy,          \
                                  phE,         phE,                                                         \
      ({.key = "threshold_energy", .check = Range, .reads = {ThresholdEnergy},                              \
        .setText = "threshold energy", .requestText = "threshold energy"}))                                 \
    X(Element,                    element,                    QString, SetOnly,   element,                  \
                                  element,     element,                                                     \
      ({.key = "element", .check = Allowed, .reads = {PhotonEnergy, ThresholdEnergy},                       \
        .setText = "element", .requestText = ""}))                                                          \
    X(TriggerMode,                triggerMode,                QString, Requested, triggerMode,              \
                                  triggerMode, triggerMode,                                                 \
      ({.key = "trigger_mode", .check = Allowed, .reads = {TriggerMode, CountTime, FrameTime},              \
        .setText = "trigger mode", .requestText = "trigger mode"}))                                         \
    X(FlatfieldCorrectionApplied, flatfieldCorrectionApplied, bool,    Requested, flatFieldCorrectionApplied, \
                                  val,         val,                                                         \
      ({.key = "flatfield_correction_applied", .check = Unchecked, .reads = {FlatfieldCorrectionApplied},   \
        .setText = "flatfield correction applied", .requestText = "flatfield correction applied"}))         \
    X(PixelMaskApplied,           pixelMaskApplied,           bool,    Requested, pixelMaskApplied,         \
                                  val,         val,                                                         \
      ({.key = "pixel_mask_applied", .check = Unchecked, .reads = {PixelMaskApplied},                       \
        .setText = "pixel mask applied", .requestText = "pixel mask applied"}))
// clang-format on

// The tokens given, for the rows of a requested parameter only.
#define OSTREL_BRENK_IF_Requested(...) __VA_ARGS__
#define OSTREL_BRENK_IF_SetOnly(...)
#define OSTREL_BRENK_IF(request, ...) OSTREL_BRENK_IF_##request(__VA_ARGS__)

// A parenthesised column without its parentheses.
#define OSTREL_BRENK_LIST(...) __VA_ARGS__

// The public setter and, for a requested parameter, the cached getter of a
// row, as the service and a view's client declare them (BrenkState and
// BrenkSetterArg at hand).
#define OSTREL_BRENK_ACCESSORS(Name, read, Type, request, requestSignal, arg, ...) \
    void set##Name(ostrel::BrenkSetterArg<Type> arg);                              \
    OSTREL_BRENK_IF(request, decltype(ostrel::BrenkState::read) read(bool query);)

namespace ostrel {

// The parameters by name, in the order of the table.
enum class BrenkParameter : int {
#define OSTREL_BRENK_ENUMERATOR(Name, ...) Name,
    OSTREL_BRENK_PARAMETERS(OSTREL_BRENK_ENUMERATOR)
#undef OSTREL_BRENK_ENUMERATOR
};

// What a set checks before it sends: nothing, that the value lies from the
// minimum to the maximum of the read (both allowed), or that it is one of the
// read's allowed values.
enum class BrenkCheck : int { Unchecked, Range, Allowed };

// The parameters a set reads back after its command (what it may have
// changed), in their order; three at most.
struct BrenkReads {
    constexpr BrenkReads(std::initializer_list<BrenkParameter> list) {
        for (BrenkParameter p : list) items[count++] = p;
    }
    constexpr const BrenkParameter* begin() const { return items; }
    constexpr const BrenkParameter* end() const { return items + count; }

    BrenkParameter items[3] = {};
    int count = 0;
};

// What a row says beyond the names of the declarations made from it.
struct BrenkParameterRow {
    // The detector's configuration key the value lives under.
    const char* key;
    // What a set checks before it sends.
    BrenkCheck check;
    // What a set reads back.
    BrenkReads reads;
    // The error prefixes "Error setting <setText>: " and "Error requesting
    // <requestText>: ".
    const char* setText;
    const char* requestText;
};

// The row of parameter.
constexpr BrenkParameterRow brenkParameterRow(BrenkParameter parameter) {
    using enum BrenkParameter;
    using enum BrenkCheck;
#define OSTREL_BRENK_ROW(Name, read, Type, request, requestSignal, arg, slotArg, row) \
    BrenkParameterRow OSTREL_BRENK_LIST row,
    const BrenkParameterRow rows[] = {OSTREL_BRENK_PARAMETERS(OSTREL_BRENK_ROW)};
#undef OSTREL_BRENK_ROW
    return rows[static_cast<int>(parameter)];
}

// How a public setter takes the value: a class by reference, the rest by value.
template <class T>
using BrenkSetterArg = std::conditional_t<std::is_class_v<T>, const T&, T>;

}  // namespace ostrel

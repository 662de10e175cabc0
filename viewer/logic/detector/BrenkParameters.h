#pragma once
// The detector parameters that the viewer reads and sets, one row each: the
// one place that lists them. The service's setters, cached getters and
// request signals (BrenkService), the worker's slots, queries and their
// bodies (BrenkAsync), the connections between the two and the forwarding
// calls of a view's client (BrenkClient) are all made from this table. moc
// expands the table as the compiler does, so the signals and slots made from
// it are real ones; a parameter is added or changed here and nowhere else.
//
// OSTREL_BRENK_PARAMETERS(X) calls X once per row, with these columns:
//   Name           stem of the setter: BrenkService::setName with its request
//                  signal setNameSignal, the worker's slot setName and the
//                  detector client's command YBrenkDetector::setName
//   read           the detector client's read of the value with its range or
//                  allowed values (YBrenkDetector::read); for a requested
//                  parameter also its field of BrenkState, the cached getter
//                  BrenkService::read(bool), the worker's slot read and its
//                  query BrenkAsync::_queryName
//   Type           the value in the set signal and the set slot
//   arg, slotArg   the value's name in the set signal and in the set slot
//   key            the detector's configuration key the value lives under
//   check          what a set checks before it sends: Range (from the
//                  minimum to the maximum of the read, both allowed), Allowed
//                  (one of the read's allowed values), Unchecked
//   request        Requested (the value is cached and can be requested) or
//                  SetOnly (it is only set: requestSignal and requestText are
//                  not used)
//   requestSignal  stem of the request signal, requestSignalSignal
//   reads          the queries the worker runs after a set, in this order:
//                  what the command may have changed
//   setText, requestText
//                  the error prefixes "Error setting " setText ": " and
//                  "Error requesting " requestText ": "
// The worker's full read of the parameters (BrenkAsync::_queryAll) takes the
// requested rows in the reverse order of the table.

#include <type_traits>

// clang-format off
#define OSTREL_BRENK_PARAMETERS(X)                                                                          \
    X(NImages,                    nImages,                    int,     n,           n,                      \
      "nimages",                      Range,     Requested, nImages,                                        \
      (NImages),                           "number of images",             "number of images")              \
    X(FrameTime,                  frameTime,                  double,  ft,          ft,                     \
      "frame_time",                   Range,     Requested, frameTime,                                      \
      (CountTime, FrameTime),              "frame time",                   "image time")                    \
    X(CountTime,                  countTime,                  double,  ft,          ct,                     \
      "count_time",                   Range,     Requested, countTime,                                      \
      (CountTime, FrameTime),              "count time",                   "image time")                    \
    X(PhotonEnergy,               photonEnergy,               double,  phE,         phE,                    \
      "photon_energy",                Range,     Requested, photonEnergy,                                   \
      (PhotonEnergy, ThresholdEnergy),     "photon energy",                "photon energy")                 \
    X(ThresholdEnergy,            thresholdEnergy,            double,  phE,         phE,                    \
      "threshold_energy",             Range,     Requested, thresholdEnergy,                                \
      (ThresholdEnergy),                   "threshold energy",             "threshold energy")              \
    X(Element,                    element,                    QString, element,     element,                \
      "element",                      Allowed,   SetOnly,   element,                                        \
      (PhotonEnergy, ThresholdEnergy),     "element",                      "")                              \
    X(TriggerMode,                triggerMode,                QString, triggerMode, triggerMode,            \
      "trigger_mode",                 Allowed,   Requested, triggerMode,                                    \
      (TriggerMode, CountTime, FrameTime), "trigger mode",                 "trigger mode")                  \
    X(FlatfieldCorrectionApplied, flatfieldCorrectionApplied, bool,    val,         val,                    \
      "flatfield_correction_applied", Unchecked, Requested, flatFieldCorrectionApplied,                     \
      (FlatfieldCorrectionApplied),        "flatfield correction applied", "flatfield correction applied")  \
    X(PixelMaskApplied,           pixelMaskApplied,           bool,    val,         val,                    \
      "pixel_mask_applied",           Unchecked, Requested, pixelMaskApplied,                               \
      (PixelMaskApplied),                  "pixel mask applied",           "pixel mask applied")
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
#define OSTREL_BRENK_ACCESSORS(Name, read, Type, arg, slotArg, key, check, request, ...) \
    void set##Name(ostrel::BrenkSetterArg<Type> arg);                                    \
    OSTREL_BRENK_IF(request, decltype(ostrel::BrenkState::read) read(bool query);)

namespace ostrel {

// The parameters by name, in the order of the table.
enum class BrenkParameter : int {
#define OSTREL_BRENK_ENUMERATOR(Name, ...) Name,
    OSTREL_BRENK_PARAMETERS(OSTREL_BRENK_ENUMERATOR)
#undef OSTREL_BRENK_ENUMERATOR
};

// The check column.
enum class BrenkCheck : int { Unchecked, Range, Allowed };

// How a public setter takes the value: a class by reference, the rest by value.
template <class T>
using BrenkSetterArg = std::conditional_t<std::is_class_v<T>, const T&, T>;

}  // namespace ostrel

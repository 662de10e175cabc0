#include "detector/BrenkState.h"

namespace ostrel {

namespace {

// Copies one field when present in from; true when it was.
template <class T>
bool copyField(const boost::optional<T>& from, boost::optional<T>& to) {
    if (!from) return false;
    to = *from;
    return true;
}

}  // namespace

bool BrenkState::override(BrenkState& target) const {
    bool any = false;
    any |= copyField(state, target.state);
    any |= copyField(description, target.description);
    any |= copyField(detectorNumber, target.detectorNumber);
    any |= copyField(frameTime, target.frameTime);
    any |= copyField(countTime, target.countTime);
    any |= copyField(photonEnergy, target.photonEnergy);
    any |= copyField(thresholdEnergy, target.thresholdEnergy);
    any |= copyField(triggerMode, target.triggerMode);  // value and allowed set together
    any |= copyField(nImages, target.nImages);
    any |= copyField(flatfieldCorrectionApplied, target.flatfieldCorrectionApplied);
    any |= copyField(pixelMaskApplied, target.pixelMaskApplied);
    return any;
}

bool BrenkState::operator==(const BrenkState& o) const {
    return state == o.state && description == o.description && detectorNumber == o.detectorNumber &&
           frameTime == o.frameTime && countTime == o.countTime && photonEnergy == o.photonEnergy &&
           thresholdEnergy == o.thresholdEnergy && triggerMode == o.triggerMode && nImages == o.nImages &&
           flatfieldCorrectionApplied == o.flatfieldCorrectionApplied &&
           pixelMaskApplied == o.pixelMaskApplied;
}

QString BrenkState::stateText(const boost::optional<State>& state) {
    if (!state) return QStringLiteral("Not Available");
    switch (static_cast<int>(*state)) {
        case Initializing:
            return QStringLiteral("Initializing");
        case Ready:
            return QStringLiteral("Ready");
        case Acquiring:
            return QStringLiteral("Acquiring");
        case Error:
            return QStringLiteral("Error");
        default:
            return QStringLiteral("Not Available");
    }
}

}  // namespace ostrel

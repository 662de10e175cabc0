#pragma once
// What the viewer knows about a detector: its status, its identity and the
// acquisition parameters with their ranges or allowed values. Every field is
// optional, so one record stands for a whole picture or for the answer to a
// single query. Registered for queued signals as "BrenkState".

#include <set>
#include <string>
#include <tuple>

#include <QMetaType>
#include <QString>
#include <boost/optional.hpp>

namespace ostrel {

class BrenkState {
public:
    // The status; anything outside 0 to 4 shows as "Not Available".
    enum State : int { NotAvailable = 0, Initializing = 1, Ready = 2, Acquiring = 3, Error = 4 };

    // (value, minimum, maximum), as the detector client returns them.
    using DoubleRange = std::tuple<double, double, double>;
    using IntRange = std::tuple<int, int, int>;
    // (value, allowed values), the set ordered byte-wise.
    using Choice = std::tuple<std::string, std::set<std::string>>;

    boost::optional<State> state;
    boost::optional<std::string> description;
    boost::optional<std::string> detectorNumber;
    boost::optional<DoubleRange> frameTime;        // seconds
    boost::optional<DoubleRange> countTime;        // seconds
    boost::optional<DoubleRange> photonEnergy;     // eV
    boost::optional<DoubleRange> thresholdEnergy;  // eV
    boost::optional<Choice> triggerMode;
    boost::optional<IntRange> nImages;
    boost::optional<bool> flatfieldCorrectionApplied;
    boost::optional<bool> pixelMaskApplied;

    // Copies every field present here into target (absent ones leave target's
    // field alone); true when at least one field was present.
    bool override(BrenkState& target) const;

    bool operator==(const BrenkState& other) const;
    bool operator!=(const BrenkState& other) const { return !(*this == other); }

    // "Not Available", "Initializing", "Ready", "Acquiring", "Error"; an
    // absent status and any value outside 0 to 4 give "Not Available".
    static QString stateText(const boost::optional<State>& state);
};

}  // namespace ostrel

Q_DECLARE_METATYPE(ostrel::BrenkState)

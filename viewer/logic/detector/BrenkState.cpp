/*
 * Merges, compares and labels partial detector records. Both the merge and the comparison expand
 * the shared parameter table, so a row marked as requested takes part in each without an edit
 * here. Status, description and detector number stand outside that table and are spelled out by
 * hand in both.
 */
#include "detector/BrenkState.h"

#include "detector/BrenkParameters.h"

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
    // The |= evaluates its right side even when any is already true; a short-circuiting || would
    // skip the remaining copies.
    any |= copyField(state, target.state);
    any |= copyField(description, target.description);
    any |= copyField(detectorNumber, target.detectorNumber);
    // The requested parameters; a range or choice goes whole (the trigger
    // mode's value with its allowed set).
#define OSTREL_BRENK_COPY(Name, read, Type, request, ...) \
    OSTREL_BRENK_IF(request, any |= copyField(read, target.read);)
    OSTREL_BRENK_PARAMETERS(OSTREL_BRENK_COPY)
#undef OSTREL_BRENK_COPY
    return any;
}

bool BrenkState::operator==(const BrenkState& o) const {
    // Two absent fields are equal, and an absent one differs from any present value.
    bool same = state == o.state && description == o.description && detectorNumber == o.detectorNumber;
#define OSTREL_BRENK_SAME(Name, read, Type, request, ...) \
    OSTREL_BRENK_IF(request, same = same && read == o.read;)
    OSTREL_BRENK_PARAMETERS(OSTREL_BRENK_SAME)
#undef OSTREL_BRENK_SAME
    return same;
}

QString BrenkState::stateText(const boost::optional<State>& state) {
    if (!state) return QStringLiteral("Not Available");
    // Switching on the int sends NotAvailable and values without an enumerator, such as 7, to
    // default.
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

// Synchronisation groups: who is notified, how often, and what a disabled
// group keeps.
#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include "records/Synchronizer.h"
#include "records/ViewData.h"

using namespace ostrel;

namespace {

// An observer that counts its notifications and can run a callback during one. The callback
// receives the member itself, so a test can read the new data or publish from inside the
// notification.
template <class T>
class Member : public AbstractObserver<T> {
public:
    int notified = 0;
    std::function<void(Member&)> onNotify;

protected:
    void virtualNotify() override {
        // Counted before the callback runs, so a publication nested in the callback already finds
        // this notification included.
        ++notified;
        if (onNotify) onNotify(*this);
    }
};

// The offset is the one value that varies, so two records from here are equal exactly when their
// offsets are.
ViewportData viewport(double offsetX) { return ViewportData(offsetX, 0, 0, 0, 0); }

}  // namespace

TEST(Synchronizer, PublisherIsNotNotifiedOthersOnce) {
    Synchronizer<ViewportData> group;
    Member<ViewportData> a, b, c;
    a.setSynchronizer(group);
    b.setSynchronizer(group);
    c.setSynchronizer(group);
    a.setSynchronizer(group);  // joined twice, held once
    EXPECT_EQ(group.observers().size(), 3u);

    a.publish(viewport(5));
    EXPECT_EQ(a.notified, 0);
    EXPECT_EQ(b.notified, 1);
    EXPECT_EQ(c.notified, 1);
    EXPECT_EQ(b.data(), viewport(5));
    EXPECT_EQ(group.data(), viewport(5));

    // The same value again: nobody.
    a.publish(viewport(5));
    b.publish(viewport(5));
    EXPECT_EQ(b.notified, 1);
    EXPECT_EQ(c.notified, 1);
    EXPECT_EQ(a.notified, 0);
}

TEST(Synchronizer, JoiningCopiesSilently) {
    Synchronizer<ContrastData> group;
    group.setData(ContrastData(3, 1, nullptr, false));
    Member<ContrastData> a;
    // The record travels to the new member without a notification, so a member that must react to
    // the group's present state has to read data() after joining.
    a.setSynchronizer(group);
    EXPECT_EQ(a.notified, 0);
    EXPECT_EQ(a.synchronizer(), &group);
    EXPECT_EQ(a.data(), ContrastData(3, 1, nullptr, false));
}

TEST(Synchronizer, WithoutGroupNothingIsPushed) {
    Member<PeakData> lone;
    PeakData p;
    p.peaks = 4;
    lone.publish(p);
    EXPECT_EQ(lone.data().peaks, 0);  // not joined: the copy stays as it was
}

TEST(Synchronizer, DisabledGroupKeepsNewestAndCatchesUpWhenEnabled) {
    Synchronizer<ViewportData> group;
    Member<ViewportData> a, b, c;
    a.setSynchronizer(group);
    b.setSynchronizer(group);
    c.setSynchronizer(group);
    // While disabled, the group still takes each published record but passes none on. Afterwards a
    // holds 1, b holds 2 and c holds the default.
    group.setEnabled(false);
    a.publish(viewport(1));
    b.publish(viewport(2));
    EXPECT_EQ(a.notified + b.notified + c.notified, 0);
    EXPECT_EQ(group.data(), viewport(2));

    group.setEnabled(true);
    // The group is handed the record it already has. Members are judged by their own copies, so
    // this still reaches a and c, which differ from 2, and passes over b.
    group.setData(group.data());
    EXPECT_EQ(a.notified, 1);  // held 1
    EXPECT_EQ(b.notified, 0);  // already held 2
    EXPECT_EQ(c.notified, 1);  // held the default
    EXPECT_EQ(a.data(), viewport(2));
    EXPECT_EQ(c.data(), viewport(2));
}

TEST(Synchronizer, NaNPowderCentreSettlesAndSetCentreReachesOthers) {
    Synchronizer<StatisticsData> group;
    Member<StatisticsData> a, b;
    a.setSynchronizer(group);
    b.setSynchronizer(group);
    StatisticsData s;
    // NaN compares unequal to itself, so the equality of StatisticsData has to treat two NaN
    // centres as equal; otherwise each publication of an unset centre would look like a change and
    // notify the group.
    s.powderX = std::numeric_limits<double>::quiet_NaN();
    a.publish(s);  // equal to the default record: nothing moves
    EXPECT_EQ(b.notified, 0);
    s.powderX = 12.5;
    a.publish(s);  // NaN to a number is a change
    EXPECT_EQ(b.notified, 1);
    EXPECT_EQ(b.data().powderX, 12.5);
}

TEST(Synchronizer, NestedPublicationAndDetachDuringNotification) {
    Synchronizer<ViewportData> group;
    Member<ViewportData> a, b, c;
    a.setSynchronizer(group);
    b.setSynchronizer(group);
    c.setSynchronizer(group);
    // b answers every notification with a value of its own, once.
    b.onNotify = [](Member<ViewportData>& self) {
        // The test for 1 ends the exchange: b publishes 2 from inside its notification, and as the
        // publisher it is not notified of that, which leaves its count at 1.
        if (self.data().offsetX == 1) self.publish(viewport(2));
    };
    a.publish(viewport(1));
    EXPECT_EQ(group.data(), viewport(2));
    EXPECT_EQ(a.data(), viewport(2));
    EXPECT_EQ(c.data(), viewport(2));
    EXPECT_EQ(b.notified, 1);
    // c may be reached before b, seeing 1 and then 2, or after b, so the exact count depends on
    // the order of the set.
    EXPECT_LE(c.notified, 2);

    // A member that makes another leave while the group walks its set.
    Member<ViewportData>* leaving = nullptr;
    // Takes the member at the end of the set, so that it is still waiting for its turn when the
    // first member's callback removes it.
    for (auto* m : {&a, &b, &c})
        if (*group.observers().rbegin() == m) leaving = m;
    Member<ViewportData>* first = static_cast<Member<ViewportData>*>(*group.observers().begin());
    ASSERT_NE(first, leaving);
    // Must come before the next line: b may itself be the first member, and clearing afterwards
    // would wipe out the new callback.
    b.onNotify = nullptr;
    first->onNotify = [&](Member<ViewportData>&) { group.removeObserver(leaving); };
    const int before = leaving->notified;
    // d joins after both ends were chosen and is the publisher, so wherever it lands in the set it
    // is not notified, and the three older members are the ones walked.
    Member<ViewportData> d;
    d.setSynchronizer(group);
    d.publish(viewport(9));
    EXPECT_EQ(leaving->notified, before);
    EXPECT_EQ(group.observers().count(leaving), 0u);
    EXPECT_EQ(leaving->synchronizer(), &group);  // leaving keeps the pointer
}

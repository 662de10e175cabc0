// The stages of an image view's frame on its way to the screen, without a
// card: the ways a frame goes (whole, part first, coloured on the processor,
// recoloured), what the view does at each step, and events that come late
// (of a frame or request that was replaced) changing nothing.

#include <QTest>

#include <utility>
#include <vector>

#include "drawers/FrameState.h"

using namespace ostrel;

namespace {

using S = FrameStage;
using E = FrameEvent;
using A = FrameAction;

struct Step {
    E event;
    S stage;
    A action;
};

// Runs the steps from stage `from`; the first step that goes elsewhere.
QString run(S from, const std::vector<Step>& steps) {
    FrameState state;
    state.apply(E::TakeBegins);
    if (from != S::Taking) {
        // Reach `from` by a way the tests below check themselves.
        const std::vector<E> way = from == S::Whole         ? std::vector<E>{E::TakeEnds}
                                   : from == S::Bands       ? std::vector<E>{E::WholeReady}
                                   : from == S::Colouring   ? std::vector<E>{E::ColoursAsked}
                                   : from == S::Recolouring ? std::vector<E>{E::TakeEnds, E::ColoursAsked}
                                   : from == S::PartReady   ? std::vector<E>{E::PartReady}
                                   : from == S::PartShown   ? std::vector<E>{E::PartReady, E::PartSwapped}
                                                            : std::vector<E>{E::Dropped};
        for (E e : way) state.apply(e);
        if (state.stage() != from) return QString("could not reach %1").arg(frameStageName(from));
    }
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const A action = state.apply(steps[i].event);
        if (state.stage() != steps[i].stage || action != steps[i].action)
            return QString("step %1: %2, action %3")
                .arg(i)
                .arg(frameStageName(state.stage()))
                .arg(int(action));
    }
    return QString();
}

}  // namespace

class TestDrawerFrameState : public QObject {
    Q_OBJECT

private slots:
    void waysOfAFrame();
    void lateEventsChangeNothing();
    void droppedFromEveryStage();
};

void TestDrawerFrameState::waysOfAFrame() {
    // Shaders, a frame that fits the view's half or less: whole onto the
    // card, its layer in bands, shown once whole.
    QCOMPARE(run(S::Taking, {{E::WholeReady, S::Bands, A::DrawBands},
                             {E::TakeEnds, S::Bands, A::None},
                             {E::BandsEnded, S::Whole, A::Repaint}}),
             QString());
    // Shaders, a large frame of a new shape: its part shown, then the whole
    // frame follows; a repaint that cannot wait draws the layer at once.
    QCOMPARE(run(S::Taking, {{E::PartReady, S::PartReady, A::Repaint},
                             {E::TakeEnds, S::PartReady, A::None},
                             {E::PartSwapped, S::PartShown, A::FollowWithWhole},
                             {E::PartSwapped, S::PartShown, A::None},
                             {E::WholeReady, S::Bands, A::DrawBands},
                             {E::LayerDrawn, S::Whole, A::None}}),
             QString());
    // The processor: colours made on the worker, of the part first.
    QCOMPARE(run(S::Taking, {{E::ColoursAsked, S::Colouring, A::None},
                             {E::TakeEnds, S::Colouring, A::None},
                             {E::PartReady, S::PartReady, A::Repaint},
                             {E::PartSwapped, S::PartShown, A::FollowWithWhole},
                             {E::WholeReady, S::Bands, A::DrawBands},
                             {E::BandsEnded, S::Whole, A::Repaint}}),
             QString());
    // ... a contrast changed while the part is shown: the new frame's
    // colours again, its layer still in bands once they are there.
    QCOMPARE(run(S::PartShown,
                 {{E::ColoursAsked, S::Colouring, A::None}, {E::WholeReady, S::Bands, A::DrawBands}}),
             QString());
    // ... the whole frame ready before its part was shown (a grab, a view
    // moved beyond the part).
    QCOMPARE(run(S::PartReady, {{E::WholeReady, S::Bands, A::DrawBands}}), QString());
    // The processor, a change of the frame shown: recoloured, then repainted
    // (the bands of a new frame under way give way to it).
    QCOMPARE(run(S::Whole, {{E::ColoursAsked, S::Recolouring, A::None},
                            {E::ColoursAsked, S::Recolouring, A::None},
                            {E::WholeReady, S::Whole, A::Repaint}}),
             QString());
    QCOMPARE(run(S::Bands, {{E::ColoursAsked, S::Recolouring, A::None}}), QString());
    // Nothing to colour with yet: the frame as it is.
    QCOMPARE(run(S::Taking, {{E::TakeEnds, S::Whole, A::Repaint}}), QString());
    // A frame taken anew while its colours are being made.
    QCOMPARE(run(S::Colouring, {{E::TakeBegins, S::Taking, A::None}}), QString());
}

// What arrives for a frame or a request that is no longer the view's: a
// part ready or swapped once the whole frame is there, a part's picture
// swapped before the next frame's part is, the end of bands outside them.
void TestDrawerFrameState::lateEventsChangeNothing() {
    const std::pair<std::vector<S>, E> late[] = {
        {{S::Taking, S::Colouring, S::Recolouring, S::Bands, S::Whole}, E::PartSwapped},
        {{S::PartShown, S::Recolouring, S::Bands, S::Whole}, E::PartReady},
        {{S::Taking, S::Colouring, S::Recolouring, S::PartReady, S::PartShown, S::Whole}, E::BandsEnded},
        {{S::Taking, S::Colouring, S::Recolouring, S::PartReady, S::PartShown, S::Whole}, E::LayerDrawn},
        {{S::Colouring, S::Recolouring, S::PartReady, S::PartShown, S::Bands, S::Whole}, E::TakeEnds},
    };
    for (const auto& [stages, event] : late)
        for (S stage : stages) {
            const FrameStep step = frameTransition(stage, event);
            QVERIFY2(step.stage == stage && step.action == A::None,
                     qPrintable(
                         QString("%1 after %2").arg(frameStageName(step.stage)).arg(frameStageName(stage))));
        }
    // An empty view takes no event but a frame.
    for (E event : {E::TakeEnds, E::ColoursAsked, E::PartReady, E::PartSwapped, E::WholeReady, E::BandsEnded,
                    E::LayerDrawn}) {
        const FrameStep step = frameTransition(S::Empty, event);
        QCOMPARE(int(step.stage), int(S::Empty));
        QCOMPARE(int(step.action), int(A::None));
    }
}

void TestDrawerFrameState::droppedFromEveryStage() {
    for (S stage : {S::Empty, S::Taking, S::Recolouring, S::Colouring, S::PartReady, S::PartShown, S::Bands,
                    S::Whole}) {
        QCOMPARE(int(frameTransition(stage, E::Dropped).stage), int(S::Empty));
        QCOMPARE(int(frameTransition(stage, E::TakeBegins).stage), int(S::Taking));
    }
    FrameState state;
    QVERIFY(state.is(S::Empty));
    state.apply(E::TakeBegins);
    state.apply(E::PartReady);
    QVERIFY(state.partFirst());
    QVERIFY(!state.colouring());
    state.apply(E::ColoursAsked);
    QVERIFY(state.colouring());
    QVERIFY(!state.partFirst());
}

QTEST_APPLESS_MAIN(TestDrawerFrameState)

#include "test_drawer_frame_state.moc"

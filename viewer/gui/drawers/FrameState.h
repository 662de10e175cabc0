#pragma once
// Where an image view's frame is on its way to the screen: one stage, and the
// one function that moves it on, saying for each event (a frame taken, its
// colours or pixels ready, a picture of its part swapped, its layer's bands
// ended) what stage follows and what the view does next. No OpenGL and no
// widget: the drawer reports the events and carries out the actions.

namespace ostrel {

enum class FrameStage {
    // No frame taken, or its objects on the card went with the context.
    Empty,
    // A frame is being taken: repaints and colour requests wait for its end.
    Taking,
    // Processor path: the frame's colours after a change (of its contrast,
    // its highlights) are being made; the picture shown stays.
    Recolouring,
    // Processor path: a new frame's colours are being made (of its part in
    // view first when it goes part first); the picture shown stays.
    Colouring,
    // Of a new frame only the part in view is ready (coloured, or its pixels
    // on the card): the next repaint shows it.
    PartReady,
    // That part is on the screen: the whole frame follows.
    PartShown,
    // The whole frame is ready; its image layer is drawn in bands between
    // turns of the event loop, the picture shown staying until it is whole.
    Bands,
    // The whole frame is ready and drawn, or drawn at the next repaint.
    Whole,
};

enum class FrameEvent {
    // A frame is being taken (a new one, or the same one anew).
    TakeBegins,
    // The take is over (whatever it began has reported its own event).
    TakeEnds,
    // Processor path: the frame's colours were asked of the worker.
    ColoursAsked,
    // The part in view of a new frame is ready.
    PartReady,
    // A picture of that part, of the frame and contrast as they are, reached
    // the screen.
    PartSwapped,
    // The whole frame is ready (its colours, or its pixels on the card).
    WholeReady,
    // The bands finished the layer, or gave up on it (changed under way):
    // a repaint shows it.
    BandsEnded,
    // A repaint drew the layer at once (it could not wait for the bands).
    LayerDrawn,
    // The frame's objects on the card went.
    Dropped,
};

enum class FrameAction {
    None,
    // Ask for a repaint.
    Repaint,
    // Draw the new frame's layer in bands (or, where the view keeps no
    // layer, repaint).
    DrawBands,
    // Make the whole frame ready after its part: its colours asked of the
    // worker, or its pixels onto the card.
    FollowWithWhole,
};

struct FrameStep {
    FrameStage stage;
    FrameAction action;
};

// What event makes of stage. An event that does not belong to the stage (a
// late one, of a frame or a request that was replaced) leaves it as it is
// and asks for nothing.
FrameStep frameTransition(FrameStage stage, FrameEvent event);

const char* frameStageName(FrameStage stage);

class FrameState {
public:
    FrameStage stage() const { return _stage; }
    // Moves the stage on; what the view does next.
    FrameAction apply(FrameEvent event);

    bool is(FrameStage stage) const { return _stage == stage; }
    // Whether only the part in view of the frame is ready or shown.
    bool partFirst() const { return _stage == FrameStage::PartReady || _stage == FrameStage::PartShown; }
    // Whether the frame's colours are being made and nothing of them is
    // there to show yet.
    bool colouring() const { return _stage == FrameStage::Recolouring || _stage == FrameStage::Colouring; }

private:
    FrameStage _stage = FrameStage::Empty;
};

}  // namespace ostrel

/*
 * Turns what happens to a view's frame into the next stage and one action for the view. The table
 * is a pure function of stage and event; FrameState holds the stage between calls, and the
 * returned action is not kept, so the caller must carry it out at once.
 */
#include "drawers/FrameState.h"

namespace ostrel {

FrameStep frameTransition(FrameStage stage, FrameEvent event) {
    using S = FrameStage;
    using A = FrameAction;
    const FrameStep stay{stage, A::None};
    switch (event) {
        case FrameEvent::Dropped:
            return {S::Empty, A::None};
        case FrameEvent::TakeBegins:
            return {S::Taking, A::None};
        // The event that starting the frame gave is applied before this one: Taking with
        // WholeReady is already Bands here, and stays so.
        case FrameEvent::TakeEnds:
            // Nothing began: the frame is shown as it is.
            return stage == S::Taking ? FrameStep{S::Whole, A::Repaint} : stay;
        case FrameEvent::ColoursAsked:
            switch (stage) {
                case S::Taking:
                case S::Colouring:
                case S::PartReady:
                case S::PartShown:
                    // A new frame (its part, if any, made again): its layer
                    // follows in bands.
                    return {S::Colouring, A::None};
                // The whole frame was ready before, so its new colours end in Whole with one
                // repaint, not in bands.
                case S::Recolouring:
                case S::Bands:
                case S::Whole:
                    return {S::Recolouring, A::None};
                case S::Empty:
                    break;
            }
            return stay;
        case FrameEvent::PartReady:
            if (stage == S::Taking || stage == S::Colouring || stage == S::PartReady)
                return {S::PartReady, A::Repaint};
            return stay;
        case FrameEvent::PartSwapped:
            // A second swap of the same part finds PartShown and does not ask for the whole frame
            // again.
            return stage == S::PartReady ? FrameStep{S::PartShown, A::FollowWithWhole} : stay;
        case FrameEvent::WholeReady:
            switch (stage) {
                case S::Taking:
                case S::Colouring:
                case S::PartReady:
                case S::PartShown:
                case S::Bands:
                    return {S::Bands, A::DrawBands};
                case S::Recolouring:
                case S::Whole:
                    return {S::Whole, A::Repaint};
                case S::Empty:
                    break;
            }
            return stay;
        case FrameEvent::BandsEnded:
            return stage == S::Bands ? FrameStep{S::Whole, A::Repaint} : stay;
        case FrameEvent::LayerDrawn:
            // The repaint under way drew the layer itself, so unlike BandsEnded it needs no
            // further one.
            return stage == S::Bands ? FrameStep{S::Whole, A::None} : stay;
    }
    return stay;
}

const char* frameStageName(FrameStage stage) {
    switch (stage) {
        case FrameStage::Empty:
            return "empty";
        case FrameStage::Taking:
            return "taking";
        case FrameStage::Recolouring:
            return "recolouring";
        case FrameStage::Colouring:
            return "colouring";
        case FrameStage::PartReady:
            return "part ready";
        case FrameStage::PartShown:
            return "part shown";
        case FrameStage::Bands:
            return "bands";
        case FrameStage::Whole:
            return "whole";
    }
    return "?";
}

FrameAction FrameState::apply(FrameEvent event) {
    const FrameStep step = frameTransition(_stage, event);
    // Stored before the caller acts: a view without a layer answers DrawBands with BandsEnded,
    // which counts only in Bands.
    _stage = step.stage;
    return step.action;
}

}  // namespace ostrel

#pragma once
// What the image-view tests read of a drawer's inner state, none of it the
// drawer's public face: the frame's pixel source, its drawing path, its stage
// on the way to the screen, its textures, kept layer and colourings, the
// window it draws in and what the screen shows of it, the main view's region
// zone; and the drawers' kept windows, the OpenGL version they take and
// whether they may read frames in place. A
// friend of ImageDrawer, ImageDrawerMain, FrameRenderer, FrameTextures and
// DrawerWindowPool.

#include <limits>

#include <QImage>
#include <QScreen>
#include <QTimer>
#include <QWindow>

#include <yimage/YImage.h>

#include "drawers/DrawerWindowPool.h"
#include "drawers/FrameRenderer.h"
#include "drawers/FrameState.h"
#include "drawers/ImageDrawerMain.h"
#include "drawers/ProcessorRenderer.h"

namespace ostrel::test {

class ImageDrawerPeer {
public:
    explicit ImageDrawerPeer(const ImageDrawer* drawer) : _d(*drawer) {}

    // The pixel source in use: the image in its upload type (the view
    // model's own buffer when its type is one the card takes) and the mask
    // as 32-bit words (empty when the image carries none of its shape).
    const halvren::imglib::YImage& uploadedImage() const { return _d._image; }
    const halvren::imglib::YImage& uploadedMask() const { return _d._mask; }
    // The ring count last asked of the view model (-1 before the first).
    int ringCount() const { return _d._rings.count(); }
    // Whether the view has set up in its context (its renderer made).
    bool initialised() const { return _d._renderer != nullptr; }
    // The drawing path of its renderer (after initialisation).
    DrawingPath path() const { return _d._renderer->traits().path; }
    // The largest texture side the card takes; 0 before initialisation.
    int maxTextureSize() const { return _d._textures.maxTextureSize(); }
    // The tiles of the current frame on the card (1 when it fits one
    // texture or is read in place; 0 before an upload).
    int tileCount() const { return static_cast<int>(_d._textures.tiles().size()); }
    // Whether the card reads the frame where the view model holds it.
    bool frameInPlace() const { return _d._textures.inPlace(); }
    // The frames read in place before that are held until the card is done
    // with them.
    std::size_t framesHeldForTheCard() const { return _d._textures._retired.size(); }
    // How often the image layer was drawn from the frame's textures.
    int imageLayerRenders() const { return _d._layers.renders(); }
    // Whether a new frame's image layer is under way: its colours being
    // made on the worker (processor path) or the layer drawn in bands.
    bool imageLayerPending() const {
        return _d._frame.is(FrameStage::Bands) || _d._frame.is(FrameStage::Colouring) ||
               (_d._frame.partFirst() && _d._renderer && _d._renderer->traits().coloursOnWorker);
    }
    // Holds a new frame's bands until let go: a busy machine may otherwise
    // draw them all inside the wait for the frame, before a test looks.
    void holdBands(bool hold) {
        _d._bandTimer->setInterval(hold ? std::numeric_limits<int>::max() : 0);
        if (!hold && _d._bandTimer->isActive()) _d._bandTimer->start();
    }
    // Processor path: whether the colours of the frame (or of a change of
    // its contrast or highlights) are being made on the view's worker.
    bool coloursPending() const { return _d._coloursPending(); }
    // How many colourings made on the worker were taken (processor path).
    int colouringsTaken() const {
        const auto* processor = dynamic_cast<const ProcessorRenderer*>(_d._renderer.get());
        return processor ? processor->colouringsTaken() : 0;
    }
    // Whether a frame is with the renderer, not yet swapped.
    bool frameUnderWay() const { return _d._window->frameUnderWay(); }
    // Whether the picture swapped last showed only the part in view of a
    // frame that goes part first (of the frame and contrast shown now).
    bool partOnScreen() const { return _d._frame.is(FrameStage::PartShown); }
    // The frame's stage.
    FrameStage stage() const { return _d._frame.stage(); }
    // The native window the view draws in.
    QWindow* surfaceWindow() const { return _d._window; }
    // What the X server shows in that window.
    QImage onScreen() const {
        QWindow* surface = _d._window;
        return surface->screen()
            ->grabWindow(surface->winId())
            .toImage()
            .convertToFormat(QImage::Format_RGB32);
    }
    // The main view's zone of the region under the cursor at the last hover.
    int selectionZone() const {
        const auto* main = dynamic_cast<const ImageDrawerMain*>(&_d);
        return main ? int(main->_selectionZone) : -1;
    }

    // Drawers initialised from now on take the OpenGL major version as at
    // most major (0: as the context says): 1 gives the painter path, 2 the
    // textures of the fixed-function pipeline.
    static void limitGlVersion(int major) { FrameRenderer::_glVersionLimit = major; }
    // Whether drawers initialised from now on may have the card read a
    // frame in place (else it goes onto the card, as where the driver
    // cannot).
    static void readFramesInPlace(bool on) { FrameRenderer::_framesInPlace = on; }
    // The windows (with their contexts) of closed views kept for the next
    // views, and their end now.
    static std::size_t keptWindowCount() { return DrawerWindowPool::_keptCount(); }
    static void releaseKeptWindows() { DrawerWindowPool::_releaseKept(); }

private:
    const ImageDrawer& _d;
};

}  // namespace ostrel::test

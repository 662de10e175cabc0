#pragma once
// The image layer of a 2-D view kept on the card: the frame through the
// colour map at the current viewport and size, in a framebuffer of its own,
// copied into the view on every repaint, so that a repaint for the overlays
// alone samples no frame; drawn anew when what it was drawn for changes. A
// new frame's layer is drawn into a second one a band of rows at a time, the
// first staying the one shown until the second is whole.

#include <functional>

#include "drawers/ContextGlFunctions.h"

namespace ostrel {

class ImageLayerCache : protected ContextGlFunctions {
public:
    // What a layer was drawn for: the count of changes of the frame's
    // textures and the shaders' levels, the view's size and its viewport.
    struct Key {
        quint64 generation = 0;
        int width = 0;
        int height = 0;
        double scale = 0;
        double offsetX = 0;
        double offsetY = 0;
        int zoomPower = 0;
        float elevation = 0;
        float azimuth = 0;
        bool operator==(const Key&) const = default;
    };
    // Draws the frame's tiles into the framebuffer bound (state set, cleared).
    using DrawTiles = std::function<void()>;
    // Draws the band of rows [top, top + rows) of the view (from its top)
    // into the framebuffer bound: state set, scissored to the band, cleared.
    using DrawBand = std::function<void(int top, int rows)>;

    // Takes the OpenGL functions of the current context (nullptr: forgets
    // them; the objects must have been freed first).
    void useContext(QOpenGLContext* context) { useGlFunctionsOf(context); }
    // Frees both layers (the context current); any bands under way end.
    void release();

    enum class Shown {
        Kept,    // the layer was copied as it was kept
        Drawn,   // the layer was drawn anew, then copied
        Refused  // the driver refused the layer's framebuffer: nothing done
    };
    // The layer for key into target: drawn anew by draw when the one shown
    // was drawn for something else (the bands under way then end), then
    // copied pixel for pixel.
    Shown show(const Key& key, GLuint target, const DrawTiles& draw);
    // The layer shown copied as it is into target (a picture that stays
    // while the frame's colours are made); false when there is none of
    // target's size.
    bool showAsItIs(int width, int height, GLuint target);

    // A new frame's layer for key will be drawn in bands, from the top.
    void beginBands(const Key& key);
    enum class Band {
        More,   // the next band follows
        Whole,  // the layer is whole and now the one shown
        GaveUp  // the view changed under way, or the driver refused the layer
    };
    // The next band of the layer under way, drawn now (not when the frame is
    // shown), then target bound again.
    Band drawBand(const Key& key, GLuint target, const DrawBand& draw);

    // How often a layer was drawn (at once or in bands).
    int renders() const { return _renders; }

private:
    struct Layer {
        GLuint framebuffer = 0;
        GLuint texture = 0;
        int width = 0;
        int height = 0;
        bool valid = false;
        Key key;
    };
    bool _prepare(Layer& layer, int width, int height, GLuint fallback);
    void _blit(const Layer& layer, GLuint target);

    Layer _layers[2];
    int _front = 0;
    int _renders = 0;
    // The next band of the back layer (-1: none under way) and its key.
    int _nextBand = -1;
    Key _bandsKey;
};

}  // namespace ostrel

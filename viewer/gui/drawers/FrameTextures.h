#pragma once
// The frame's textures on the card: the frame in tiles of at most the card's
// texture limit, each with a texture of its values (in the storage its pixel
// kind's row names; colours on the processor path) and one of its mask's
// bytes, kept from frame to frame while the shape stays (a new frame goes
// into their storage); the whole frame uploaded at once, or the part in view
// first as one tile of its own. A mask already on the card is not sent again.

#include <QRect>

#include <vector>

#include <yimage/YImage.h>

#include "drawers/ContextGlFunctions.h"
#include "drawers/PixelKinds.h"

namespace ostrel {

class FrameTextures : protected ContextGlFunctions {
public:
    // One texture on the card and the shape of its storage.
    struct Texture {
        GLuint id = 0;
        int width = 0;
        int height = 0;
        GLint internalFormat = 0;
    };
    // A piece of the frame of at most the texture limit in each direction:
    // the image rectangle it covers, its values (or colours) and its mask.
    struct Tile {
        QRect rect;
        Texture pixels;
        Texture mask;
    };

    // Takes the OpenGL functions of the current context and its texture
    // limit (nullptr: forgets them; the textures must have been freed first).
    void useContext(QOpenGLContext* context);
    // Frees every texture (the context current).
    void release();

    // The largest texture side the card takes; 0 before useContext.
    int maxTextureSize() const { return _maxTextureSize; }
    const std::vector<Tile>& tiles() const { return _tiles; }
    // Whether the first tile has a texture of values or colours.
    bool hasPixels() const { return !_tiles.empty() && _tiles.front().pixels.id != 0; }

    // The tiles of a frame of width x height, row by row; the textures of
    // the previous frame stay when the tiles are the same.
    void layOut(int width, int height);
    // Whether the tiles cover the whole frame of width x height with value
    // textures of internalFormat and of their shape (kept from the previous
    // frame of this shape): nothing is gained by loading a part first.
    bool holdFrame(int width, int height, GLint internalFormat) const;

    // The whole frame's values (of kind) and mask (32-bit words, or empty:
    // one zero byte per tile) onto the card.
    void uploadFrame(const halvren::imglib::YImage& image, const halvren::imglib::YImage& mask,
                     const PixelKindRow& kind);
    // Only the part of the frame onto the card, as one tile of its own with
    // the low bytes of its mask words.
    void uploadPart(const halvren::imglib::YImage& image, const halvren::imglib::YImage& mask,
                    const PixelKindRow& kind, const QRect& part);

    // Processor path: colour textures of the tiles' shape made ahead of the
    // colours (the driver clears a texture's fresh storage, a large frame's
    // in tens of milliseconds, here beside the worker rather than after it).
    void reserveColours();
    // The colours (0xAARRGGBB), whose first pixel is image pixel (left,
    // top), into the tiles they cover: on a partial update into the part of
    // each tile they overlap, else into whole tiles.
    void uploadColours(const halvren::imglib::YImage& colours, bool partial, int left, int top);

private:
    void _deleteTexture(Texture& texture);
    void _deleteTiles();
    void _upload(Texture& texture, GLint minFilter, GLint internalFormat, const QRect& part, GLenum format,
                 GLenum type, const char* origin, int rowLength, int pixelBytes);
    void _uploadValues(Tile& tile, const halvren::imglib::YImage& image, const PixelKindRow& kind);
    void _uploadNoMask(Tile& tile);

    std::vector<Tile> _tiles;
    int _maxTextureSize = 0;
    // The mask whose words the tiles' mask textures hold: held so that its
    // buffer cannot go while it is compared with the next frame's.
    halvren::imglib::YImage _maskOnCard;
};

}  // namespace ostrel

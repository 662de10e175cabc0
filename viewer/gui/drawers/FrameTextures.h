#pragma once
// The frame's textures on the card: the frame in tiles of at most the card's
// texture limit, each with a texture of its values (in the storage its pixel
// kind's row names; colours on the processor path) and one of its mask's
// bytes, kept from frame to frame while the shape stays (a new frame goes
// into their storage); the whole frame uploaded at once, or the part in view
// first as one tile of its own. A mask already on the card is not sent again.
//
// Or, where the driver can (readInPlace), the frame read where the view
// model holds it: its values and mask words each the store of a buffer of
// the driver's (the process's memory itself, GL_AMD_pinned_memory) sampled
// as a buffer texture, one tile over the whole frame. Nothing is copied or
// converted: Mesa's software renderer otherwise keeps a copy of every value
// (an 18-megapixel frame's 72 MB, its mask bytes 18 MB more), made on the
// GUI thread at every new frame. The frame's buffers (copy-on-write, held
// here) are never written while they are shared; a frame the card read is
// let go only once the card is done with it (a fence), so that its block
// is neither freed nor reused under a draw.

#include <QRect>

#include <vector>

#include <yimage/YImage.h>

#include "drawers/ContextGlFunctions.h"
#include "drawers/PixelKinds.h"

namespace ostrel {

namespace test {
class ImageDrawerPeer;
}

class FrameTextures : protected ContextGlFunctions {
public:
    // One texture on the card and the shape of its storage.
    struct Texture {
        GLuint id = 0;
        int width = 0;
        int height = 0;
        GLint internalFormat = 0;
        // A buffer texture's buffer (over memory of the process); 0 for a
        // 2-D texture.
        GLuint buffer = 0;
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
    // No frame is read in place until the renderer allows it.
    void useContext(QOpenGLContext* context);
    // Frames of up to texels pixels may be read in place (0: none); the
    // context must have sync objects.
    void allowInPlace(GLint texels);
    // Frees every texture (the context current), once the card is done with
    // the frames it read in place.
    void release();

    // The largest texture side the card takes; 0 before useContext.
    int maxTextureSize() const { return _maxTextureSize; }
    const std::vector<Tile>& tiles() const { return _tiles; }
    // Whether the first tile has a texture of values or colours.
    bool hasPixels() const { return !_tiles.empty() && _tiles.front().pixels.id != 0; }
    // Whether the frame is read where the view model holds it (one tile of
    // buffer textures).
    bool inPlace() const { return !_inPlaceImage.empty(); }

    // The frame's values (of kind, 32 bits) and mask (32-bit words, or
    // empty: one zero word) read where they lie, in place of any tiles; the
    // same frame and mask again cost nothing. False, with no tiles, where
    // the context cannot (no buffer textures over the process's memory, a
    // frame of more texels than they hold, the driver refusing the memory).
    bool readInPlace(const halvren::imglib::YImage& image, const halvren::imglib::YImage& mask,
                     const PixelKindRow& kind);
    // Lets go of the frames read in place that the card is done with (the
    // context current).
    void dropFinished();

    // The tiles of a frame of width x height, row by row; the textures of
    // the previous frame stay when the tiles are the same (a frame read in
    // place goes).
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
    friend class test::ImageDrawerPeer;

    // A frame read in place that the card may still be reading, until its
    // fence is passed.
    struct Retired {
        GLsync fence = nullptr;
        halvren::imglib::YImage image;
        halvren::imglib::YImage mask;
    };

    void _deleteTexture(Texture& texture);
    void _deleteTiles();
    bool _bufferTexture(Texture& texture, const void* bytes, std::size_t size, GLint internalFormat,
                        int width, int height);
    void _upload(Texture& texture, GLint minFilter, GLint internalFormat, const QRect& part, GLenum format,
                 GLenum type, const char* origin, int rowLength, int pixelBytes);
    void _uploadValues(Tile& tile, const halvren::imglib::YImage& image, const PixelKindRow& kind);
    void _uploadNoMask(Tile& tile);

    std::vector<Tile> _tiles;
    int _maxTextureSize = 0;
    // The mask whose words the tiles' mask textures hold: held so that its
    // buffer cannot go while it is compared with the next frame's.
    halvren::imglib::YImage _maskOnCard;
    GLint _inPlaceTexels = 0;
    // The frame and mask read in place now, and those read before.
    halvren::imglib::YImage _inPlaceImage;
    halvren::imglib::YImage _inPlaceMask;
    std::vector<Retired> _retired;
};

}  // namespace ostrel

#include "drawers/FrameTextures.h"

#include <QElapsedTimer>

#include <algorithm>
#include <cstdint>
#include <iostream>
#include <utility>

namespace ostrel {

using halvren::imglib::YImage;

namespace frame_textures {

// The one byte a tile without a mask of its frame's shape gets.
const std::uint8_t kNoMask = 0;
// The mask word a frame read in place without a mask of its shape gets
// (writable memory, as some drivers take only such as a buffer's store;
// never written).
alignas(64) std::uint32_t noMaskWords[16] = {};

}  // namespace frame_textures

void FrameTextures::useContext(QOpenGLContext* context) {
    useGlFunctionsOf(context);
    _inPlaceTexels = 0;
    if (context) glGetIntegerv(GL_MAX_TEXTURE_SIZE, &_maxTextureSize);
}

void FrameTextures::allowInPlace(GLint texels) { _inPlaceTexels = hasGlSync() ? std::max(texels, 0) : 0; }

void FrameTextures::release() {
    _deleteTiles();
    _tiles.clear();
    if (_retired.empty()) return;
    glFinish();
    for (Retired& retired : _retired) glDeleteSync(retired.fence);
    _retired.clear();
}

void FrameTextures::_deleteTexture(Texture& texture) {
    if (texture.id != 0) glDeleteTextures(1, &texture.id);
    if (texture.buffer != 0) glDeleteBuffers(1, &texture.buffer);
    texture = Texture();
}

// The textures go; a frame read in place stays held until the draws issued
// so far, which may read it, are done.
void FrameTextures::_deleteTiles() {
    for (Tile& tile : _tiles) {
        _deleteTexture(tile.pixels);
        _deleteTexture(tile.mask);
    }
    _maskOnCard = YImage();
    if (!inPlace()) return;
    Retired retired;
    retired.image = std::exchange(_inPlaceImage, YImage());
    retired.mask = std::exchange(_inPlaceMask, YImage());
    retired.fence = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    if (!retired.fence) {
        glFinish();
        return;
    }
    // Sent on, so that the fence is passed without a later call.
    glFlush();
    _retired.push_back(std::move(retired));
}

void FrameTextures::dropFinished() {
    std::size_t done = 0;
    // Fences are passed in the order they were set.
    for (; done < _retired.size(); ++done) {
        const GLenum state = glClientWaitSync(_retired[done].fence, 0, 0);
        if (state == GL_TIMEOUT_EXPIRED) break;
        if (state == GL_WAIT_FAILED) glFinish();
        glDeleteSync(_retired[done].fence);
    }
    _retired.erase(_retired.begin(), _retired.begin() + static_cast<std::ptrdiff_t>(done));
}

// A buffer texture of internalFormat over size bytes of the process's
// memory (width x height texels, row by row), the memory itself the
// buffer's store; false (nothing made) where the driver refuses it.
bool FrameTextures::_bufferTexture(Texture& texture, const void* bytes, std::size_t size,
                                   GLint internalFormat, int width, int height) {
    // What earlier calls left is not this one's error.
    for (int i = 0; i < 16 && glGetError() != GL_NO_ERROR; ++i) {
    }
    glGenBuffers(1, &texture.buffer);
    glBindBuffer(GL_EXTERNAL_VIRTUAL_MEMORY_BUFFER_AMD, texture.buffer);
    glBufferData(GL_EXTERNAL_VIRTUAL_MEMORY_BUFFER_AMD, static_cast<GLsizeiptr>(size), bytes, GL_STREAM_DRAW);
    glBindBuffer(GL_EXTERNAL_VIRTUAL_MEMORY_BUFFER_AMD, 0);
    if (glGetError() != GL_NO_ERROR) {
        _deleteTexture(texture);
        return false;
    }
    glGenTextures(1, &texture.id);
    glBindTexture(GL_TEXTURE_BUFFER, texture.id);
    glTexBuffer(GL_TEXTURE_BUFFER, static_cast<GLenum>(internalFormat), texture.buffer);
    glBindTexture(GL_TEXTURE_BUFFER, 0);
    texture.width = width;
    texture.height = height;
    texture.internalFormat = internalFormat;
    if (glGetError() == GL_NO_ERROR) return true;
    _deleteTexture(texture);
    return false;
}

bool FrameTextures::readInPlace(const YImage& image, const YImage& mask, const PixelKindRow& kind) {
    dropFinished();
    const int W = image.width(), H = image.height();
    const std::size_t n = image.size();
    const bool fits = _inPlaceTexels > 0 && n > 0 && n <= static_cast<std::size_t>(_inPlaceTexels) &&
                      image.typeBits() == 32 &&
                      (mask.empty() || (mask.width() == W && mask.height() == H && mask.typeBits() == 32));
    if (fits && inPlace() && _inPlaceImage.cdata() == image.cdata() && _inPlaceImage.width() == W &&
        _inPlaceImage.height() == H && _inPlaceMask.cdata() == mask.cdata() &&
        _inPlaceMask.width() == mask.width() && _inPlaceMask.height() == mask.height() &&
        _tiles.front().pixels.internalFormat == kind.internalFormat)
        return true;
    // Tiles of 2-D textures stay for a frame that goes onto the card.
    if (!fits && !inPlace()) return false;
    _deleteTiles();
    _tiles.clear();
    if (!fits) return false;
    Tile tile;
    tile.rect = QRect(0, 0, W, H);
    const bool made =
        _bufferTexture(tile.pixels, image.cdata(), n * 4, kind.internalFormat, W, H) &&
        (mask.empty() ? _bufferTexture(tile.mask, frame_textures::noMaskWords, 4, GL_R32UI, 1, 1)
                      : _bufferTexture(tile.mask, mask.cdata(), n * 4, GL_R32UI, W, H));
    if (!made) {
        // Nothing has drawn from them yet.
        _deleteTexture(tile.pixels);
        _deleteTexture(tile.mask);
        return false;
    }
    _tiles.assign(1, tile);
    _inPlaceImage = image;
    _inPlaceMask = mask;
    return true;
}

void FrameTextures::layOut(int width, int height) {
    if (inPlace()) {
        _deleteTiles();
        _tiles.clear();
    }
    const int W = width, H = height;
    const int side = _maxTextureSize > 0 ? _maxTextureSize : std::max(W, H);
    std::vector<QRect> rects;
    for (int y = 0; y < H; y += side)
        for (int x = 0; x < W; x += side)
            rects.emplace_back(x, y, std::min(side, W - x), std::min(side, H - y));
    bool same = rects.size() == _tiles.size();
    for (std::size_t i = 0; same && i < rects.size(); ++i) same = rects[i] == _tiles[i].rect;
    if (same) return;
    _deleteTiles();
    _tiles.assign(rects.size(), Tile());
    for (std::size_t i = 0; i < rects.size(); ++i) _tiles[i].rect = rects[i];
}

bool FrameTextures::holdFrame(int width, int height, GLint internalFormat) const {
    if (_tiles.empty() || _tiles.front().rect.topLeft() != QPoint(0, 0) ||
        _tiles.back().rect.bottomRight() != QPoint(width - 1, height - 1))
        return false;
    for (const Tile& tile : _tiles)
        if (tile.pixels.id == 0 || tile.pixels.width != tile.rect.width() ||
            tile.pixels.height != tile.rect.height() || tile.pixels.internalFormat != internalFormat)
            return false;
    return true;
}

// Loads the part of a frame whose first pixel is origin (rows of rowLength
// pixels of pixelBytes each) into texture: into its storage when that has the
// part's size and format already (no fresh memory for the card's copy), else
// into new storage.
void FrameTextures::_upload(Texture& texture, GLint minFilter, GLint internalFormat, const QRect& part,
                            GLenum format, GLenum type, const char* origin, int rowLength, int pixelBytes) {
    const char* first = origin + (static_cast<std::size_t>(part.y()) * static_cast<std::size_t>(rowLength) +
                                  static_cast<std::size_t>(part.x())) *
                                     static_cast<std::size_t>(pixelBytes);
    const bool reuse = texture.id != 0 && texture.width == part.width() && texture.height == part.height() &&
                       texture.internalFormat == internalFormat;
    if (!reuse) {
        _deleteTexture(texture);
        glGenTextures(1, &texture.id);
        texture.width = part.width();
        texture.height = part.height();
        texture.internalFormat = internalFormat;
    }
    glBindTexture(GL_TEXTURE_2D, texture.id);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, minFilter);
    // Tiles meet edge to edge: no sample from the far side of a tile.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    UnpackRows unpack(gl(), rowLength);
    if (reuse)
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, part.width(), part.height(), format, type, first);
    else
        glTexImage2D(GL_TEXTURE_2D, 0, internalFormat, part.width(), part.height(), 0, format, type, first);
}

// The tile's rectangle of the frame's values into its value texture.
void FrameTextures::_uploadValues(Tile& tile, const YImage& image, const PixelKindRow& kind) {
    glActiveTexture(GL_TEXTURE0);
    _upload(tile.pixels, GL_NEAREST, kind.internalFormat, tile.rect, kind.format, kind.type, image.cdata(),
            image.width(), 4);
}

void FrameTextures::_uploadNoMask(Tile& tile) {
    _upload(tile.mask, GL_NEAREST, GL_R8UI, QRect(0, 0, 1, 1), GL_RED_INTEGER, GL_UNSIGNED_BYTE,
            reinterpret_cast<const char*>(&frame_textures::kNoMask), 1, 1);
}

// The values and the mask of every tile, read where the view model holds
// them. A mask already on the card (the same buffer as the last frame's, as
// frames of one detector share theirs) is not loaded again.
void FrameTextures::uploadFrame(const YImage& image, const YImage& mask, const PixelKindRow& kind) {
    layOut(image.width(), image.height());
    QElapsedTimer timer;
    timer.start();
    const int W = image.width();
    const bool sameMask = !mask.empty() && mask.cdata() == _maskOnCard.cdata() &&
                          mask.width() == _maskOnCard.width() && mask.height() == _maskOnCard.height();
    ByteBlock maskBytes;
    if (!mask.empty() && !sameMask) maskBytes = maskLowBytes(mask, QRect(0, 0, mask.width(), mask.height()));
    for (Tile& tile : _tiles) {
        _uploadValues(tile, image, kind);
        glActiveTexture(GL_TEXTURE1);
        if (mask.empty())
            _uploadNoMask(tile);
        else if (maskBytes)
            _upload(tile.mask, GL_NEAREST, GL_R8UI, tile.rect, GL_RED_INTEGER, GL_UNSIGNED_BYTE,
                    reinterpret_cast<const char*>(maskBytes.get()), W, 1);
    }
    glActiveTexture(GL_TEXTURE0);
    _maskOnCard = mask;
    std::cout << "TIME UPLOADING IMAGE AND MASK TO GPU:" << timer.elapsed() << std::endl;
}

void FrameTextures::uploadPart(const YImage& image, const YImage& mask, const PixelKindRow& kind,
                               const QRect& part) {
    _deleteTiles();
    _tiles.assign(1, Tile());
    Tile& tile = _tiles.front();
    tile.rect = part;
    _uploadValues(tile, image, kind);
    glActiveTexture(GL_TEXTURE1);
    if (mask.empty()) {
        _uploadNoMask(tile);
    } else {
        const ByteBlock bytes = maskLowBytes(mask, part);
        _upload(tile.mask, GL_NEAREST, GL_R8UI, QRect(0, 0, part.width(), part.height()), GL_RED_INTEGER,
                GL_UNSIGNED_BYTE, reinterpret_cast<const char*>(bytes.get()), part.width(), 1);
    }
    glActiveTexture(GL_TEXTURE0);
}

void FrameTextures::reserveColours() {
    glActiveTexture(GL_TEXTURE0);
    for (Tile& tile : _tiles) {
        Texture& texture = tile.pixels;
        const int w = tile.rect.width(), h = tile.rect.height();
        if (texture.id != 0 && texture.width == w && texture.height == h && texture.internalFormat == GL_RGBA)
            continue;
        _deleteTexture(texture);
        glGenTextures(1, &texture.id);
        texture.width = w;
        texture.height = h;
        texture.internalFormat = GL_RGBA;
        glBindTexture(GL_TEXTURE_2D, texture.id);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, w, h, 0, GL_BGRA, GL_UNSIGNED_BYTE, nullptr);
    }
}

void FrameTextures::uploadColours(const YImage& colours, bool partial, int left, int top) {
    glEnable(GL_TEXTURE_2D);
    glClearDepth(1);
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LEQUAL);
    glActiveTexture(GL_TEXTURE0);
    const QRect coloured(left, top, colours.width(), colours.height());
    for (Tile& tile : _tiles) {
        const QRect part = tile.rect & coloured;
        if (part.isEmpty()) continue;
        const QRect source = part.translated(-left, -top);
        if (partial && tile.pixels.id != 0) {
            glBindTexture(GL_TEXTURE_2D, tile.pixels.id);
            UnpackRows unpack(gl(), colours.width());
            const char* first = colours.cdata() + (static_cast<std::size_t>(source.y()) * colours.width() +
                                                   static_cast<std::size_t>(source.x())) *
                                                      4;
            glTexSubImage2D(GL_TEXTURE_2D, 0, part.x() - tile.rect.x(), part.y() - tile.rect.y(),
                            part.width(), part.height(), GL_BGRA, GL_UNSIGNED_BYTE, first);
        } else {
            _upload(tile.pixels, GL_LINEAR, GL_RGBA, source, GL_BGRA, GL_UNSIGNED_BYTE, colours.cdata(),
                    colours.width(), 4);
        }
    }
    glDisable(GL_TEXTURE_2D);
    glDisable(GL_DEPTH_TEST);
}

}  // namespace ostrel

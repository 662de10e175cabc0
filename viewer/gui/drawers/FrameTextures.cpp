#include "drawers/FrameTextures.h"

#include <QElapsedTimer>

#include <algorithm>
#include <cstdint>
#include <iostream>

namespace ostrel {

using halvren::imglib::YImage;

namespace frame_textures {

// The one byte a tile without a mask of its frame's shape gets.
const std::uint8_t kNoMask = 0;

}  // namespace frame_textures

void FrameTextures::useContext(QOpenGLContext* context) {
    useGlFunctionsOf(context);
    if (context) glGetIntegerv(GL_MAX_TEXTURE_SIZE, &_maxTextureSize);
}

void FrameTextures::release() {
    _deleteTiles();
    _tiles.clear();
}

void FrameTextures::_deleteTexture(Texture& texture) {
    if (texture.id != 0) glDeleteTextures(1, &texture.id);
    texture = Texture();
}

void FrameTextures::_deleteTiles() {
    for (Tile& tile : _tiles) {
        _deleteTexture(tile.pixels);
        _deleteTexture(tile.mask);
    }
    _maskOnCard = YImage();
}

void FrameTextures::layOut(int width, int height) {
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

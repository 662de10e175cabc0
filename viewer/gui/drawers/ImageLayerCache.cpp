#include "drawers/ImageLayerCache.h"

#include <algorithm>

namespace ostrel {

void ImageLayerCache::release() {
    for (Layer& layer : _layers) {
        if (layer.framebuffer != 0) glDeleteFramebuffers(1, &layer.framebuffer);
        if (layer.texture != 0) glDeleteTextures(1, &layer.texture);
        layer = Layer();
    }
    _nextBand = -1;
}

// The layer's framebuffer at width x height, bound for drawing; false (and
// fallback bound, both layers freed) when the driver refuses it.
bool ImageLayerCache::_prepare(Layer& layer, int width, int height, GLuint fallback) {
    if (layer.framebuffer == 0 || layer.width != width || layer.height != height) {
        if (layer.framebuffer != 0) glDeleteFramebuffers(1, &layer.framebuffer);
        if (layer.texture != 0) glDeleteTextures(1, &layer.texture);
        layer = Layer();
        glGenTextures(1, &layer.texture);
        glBindTexture(GL_TEXTURE_2D, layer.texture);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        glBindTexture(GL_TEXTURE_2D, 0);
        glGenFramebuffers(1, &layer.framebuffer);
        glBindFramebuffer(GL_FRAMEBUFFER, layer.framebuffer);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, layer.texture, 0);
        layer.width = width;
        layer.height = height;
    }
    glBindFramebuffer(GL_FRAMEBUFFER, layer.framebuffer);
    if (glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE) return true;
    glBindFramebuffer(GL_FRAMEBUFFER, fallback);
    release();
    return false;
}

void ImageLayerCache::_blit(const Layer& layer, GLuint target) {
    glBindFramebuffer(GL_READ_FRAMEBUFFER, layer.framebuffer);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, target);
    glBlitFramebuffer(0, 0, layer.width, layer.height, 0, 0, layer.width, layer.height, GL_COLOR_BUFFER_BIT,
                      GL_NEAREST);
    glBindFramebuffer(GL_FRAMEBUFFER, target);
}

// Drawn into the front layer when the frame, its colours, the viewport or
// the size changed since it was last drawn (what bands of a new frame were
// drawn is left), then copied into target pixel for pixel (the same pixels
// as drawing the tiles there).
ImageLayerCache::Shown ImageLayerCache::show(const Key& key, GLuint target, const DrawTiles& draw) {
    Layer& front = _layers[_front];
    Shown shown = Shown::Kept;
    if (!front.valid || !(front.key == key)) {
        _nextBand = -1;
        front.valid = false;
        if (!_prepare(front, key.width, key.height, target)) return Shown::Refused;
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
        draw();
        front.valid = true;
        front.key = key;
        ++_renders;
        shown = Shown::Drawn;
    }
    _blit(front, target);
    return shown;
}

bool ImageLayerCache::showAsItIs(int width, int height, GLuint target) {
    const Layer& front = _layers[_front];
    if (!front.valid || front.width != width || front.height != height) return false;
    _blit(front, target);
    return true;
}

void ImageLayerCache::beginBands(const Key& key) {
    _bandsKey = key;
    _nextBand = 0;
}

ImageLayerCache::Band ImageLayerCache::drawBand(const Key& key, GLuint target, const DrawBand& draw) {
    const int W = key.width, H = key.height;
    if (_nextBand < 0 || !(key == _bandsKey) || W <= 0 || H <= 0) {
        _nextBand = -1;
        return Band::GaveUp;
    }
    // Bands of about a quarter megapixel.
    const int rows = std::max(16, (1 << 18) / W);
    const int top = _nextBand * rows;
    Layer& back = _layers[1 - _front];
    if (_nextBand == 0) back.valid = false;
    if (!_prepare(back, W, H, target)) return Band::GaveUp;
    draw(top, rows);
    // The band is drawn now, in this turn, not when the frame is shown.
    glFinish();
    glBindFramebuffer(GL_FRAMEBUFFER, target);
    if (top + rows < H) {
        ++_nextBand;
        return Band::More;
    }
    back.valid = true;
    back.key = _bandsKey;
    _front = 1 - _front;
    ++_renders;
    _nextBand = -1;
    return Band::Whole;
}

}  // namespace ostrel

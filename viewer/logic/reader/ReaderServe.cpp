#include "reader/ReaderServe.h"

#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <boost/interprocess/permissions.hpp>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <halvren/YException.h>
#include <halvren/YProcessIdentity.h>
#include <halvren/YShmNameGuard.h>
#include <yimage/YImage.h>
#include <yimage/YImageSeries.h>
#include <yimage/YPixelMask.h>
#include <yimage/YShmYImage.h>

#include "reader/ReaderProtocol.h"
#include "reader/SeriesRun.h"

namespace ostrel {

using halvren::imglib::YImage;
using halvren::imglib::YShmImage;
using namespace reader;
namespace bip = boost::interprocess;

namespace {

// The largest request: a path, with room to spare.
constexpr std::size_t REQUEST_BYTES = 65536;
// Segments are made in whole mebibytes, with room for the metadata.
constexpr std::uint64_t MEBIBYTE = std::uint64_t(1) << 20;
// No frame and metadata are larger than this.
constexpr std::uint64_t LARGEST_SEGMENT = std::uint64_t(1) << 36;

// The frames a reader hands over. The pixels stay where the series decoded
// them, in this process's heap, and the viewer copies them from there
// (process_vm_readv: one copy, no shared pages to make); the metadata goes
// into a segment of the reader's own, kept from frame to frame and made
// anew, larger, when a frame does not fit. A viewer that may not read this
// process's memory asks for the pixels in the segment too. The viewer has
// copied a frame before it sends its next request, so the one before is let
// go then: its block goes back to the heap's pool of released blocks, where
// the next frame's decode finds it. A viewer that copies into memory it has
// never used asks for the pages it has copied to be given back as it goes
// (GiveBack): its next pieces then land on pages the system has just had
// back, which cost far less than pages it has to find and clear (in a
// virtual machine above all), and only the frame's own pages go.
class FrameSender {
public:
    FrameSender() = default;
    FrameSender(const FrameSender&) = delete;
    FrameSender& operator=(const FrameSender&) = delete;
    ~FrameSender() { remove(); }

    void put(const YImage& image, bool pixelsInSegment, ReaderReply& reply, std::string& name) {
        _destroyObject();
        // A tree (with the pixel mask in it) is sent once: the frames of a
        // series share theirs, and the viewer keeps the copy it took. The
        // shared all-zero mask is not sent at all.
        const void* root = &std::as_const(image.optionalData().neXus()).root();
        const YImage mask = halvren::imglib::ownPixelMask(image);
        const bool zero = !mask.empty() && mask.cdata() == _zeroMaskOf(image).cdata();
        const auto& pixels = image.imageData();
        const bool inReader = !pixelsInSegment && pixels.filter() == halvren::image::YCompression::NONE &&
                              pixels.shape().size() == 2 && image.cdata() != nullptr;
        YImage out;
        if (inReader) {
            out.optionalData() = image.optionalData();
        } else {
            out = image;
        }
        std::uint32_t flags = zero ? std::uint32_t(ZERO_MASK) : 0u;
        if (_kept && root == _lastRoot && zero == _lastZero) {
            flags |= SAME_TREE;
            out.optionalData().neXus().clear();
        } else if (zero) {
            out.optionalData().set_pixel_mask(boost::none);
        }
        std::uint64_t need = out.imageData().usedBytes() + MEBIBYTE;
        if (!(flags & SAME_TREE)) need += 1024 * std::uint64_t(out.optionalData().neXus().size());
        for (;;) {
            if (!_segment || _segment->get_size() < need) _make(need);
            try {
                _object = _segment->construct<YShmImage>(FRAME_OBJECT)(
                    out, YShmImage::Alloc(_segment->get_segment_manager()));
                break;
            } catch (const bip::bad_alloc&) {
                // Too small for the metadata: made anew, twice as large.
                need = std::max(need, std::uint64_t(_segment->get_size())) * 2;
                if (need > LARGEST_SEGMENT) throw std::bad_alloc();
            }
        }
        _kept = std::make_unique<YImage::OptionalData>(image.optionalData());
        _lastRoot = root;
        _lastZero = zero;
        if (inReader) {
            _held.emplace(pixels);
            _givenBack = 0;
            flags |= PIXELS_IN_READER;
            reply.width = image.width();
            reply.height = image.height();
            reply.type = image.type();
            reply.typeBits = image.typeBits();
            reply.pixels = reinterpret_cast<std::uintptr_t>(_held->cdata());
            reply.pixelBytes = pixels.usedBytes();
        }
        reply.frame = flags;
        name = _name;
    }

    // The frame handed over last is let go: the viewer has copied it.
    void release() noexcept {
        _held.reset();
        _givenBack = 0;
    }

    // The pixels of the frame held are copied up to byte `copied`: the
    // whole pages among them that hold nothing but its pixels are given
    // back. Nothing when no frame is held, or when another image shares
    // its block (it would read zeros).
    void giveBack(std::uint64_t copied) noexcept {
        if (!_held || _held->empty() || !_held->ownData()) return;
        const std::uint64_t page = std::uint64_t(::sysconf(_SC_PAGESIZE));
        const auto begin = reinterpret_cast<std::uintptr_t>(_held->cdata());
        const std::uint64_t end = begin + std::min<std::uint64_t>(copied, _held->usedBytes());
        const std::uint64_t from = std::max<std::uint64_t>(_givenBack, (begin + page - 1) / page * page);
        const std::uint64_t to = end / page * page;
        if (to <= from) return;
        ::madvise(reinterpret_cast<void*>(std::uintptr_t(from)), std::size_t(to - from), MADV_DONTNEED);
        _givenBack = to;
    }

    void remove() noexcept {
        _object = nullptr;
        _segment.reset();
        if (!_name.empty()) halvren::shm::YShmNameGuard::removeSharedMemory(_name);
        _name.clear();
    }

private:
    void _destroyObject() noexcept {
        if (_segment && _object) _segment->destroy<YShmImage>(FRAME_OBJECT);
        _object = nullptr;
    }

    void _make(std::uint64_t bytes) {
        remove();
        bytes = (bytes + MEBIBYTE - 1) / MEBIBYTE * MEBIBYTE;
        _name = segmentName(halvren::shm::thisProcess(), ++_generation);
        bip::permissions ownerOnly;
        ownerOnly.set_permissions(0600);
        // A name left by a killed reader of the same identity cannot be:
        // the identity holds the start time.
        _segment = std::make_unique<halvren::image::YShmSegment>(bip::create_only, _name.c_str(),
                                                                 std::size_t(bytes), nullptr, ownerOnly);
        populatePages(_segment->get_address(), _segment->get_size(), MADV_POPULATE_WRITE);
    }

    // The all-zero mask the library shares between the images of this size.
    const YImage& _zeroMaskOf(const YImage& image) {
        if (_zero.width() != image.width() || _zero.height() != image.height()) {
            YImage like(image.width(), image.height(), halvren::datatypes::UINT, 1, halvren::image::unfilled);
            halvren::imglib::settlePixelMask(like);
            _zero = halvren::imglib::ownPixelMask(like);
        }
        return _zero;
    }

    std::unique_ptr<halvren::image::YShmSegment> _segment;
    std::string _name;
    std::uint32_t _generation = 0;
    YShmImage* _object = nullptr;
    // The metadata of the frame sent last, kept so that its tree's address
    // names that tree until the next frame is compared with it.
    std::unique_ptr<YImage::OptionalData> _kept;
    const void* _lastRoot = nullptr;
    bool _lastZero = false;
    YImage _zero;
    // The pixels the viewer copies from this process, and the end of those
    // given back (an address; 0: none).
    std::optional<YImage::ImageData> _held;
    std::uint64_t _givenBack = 0;
};

void noteSeries(const halvren::imglib::YImageSeries& series, ReaderReply& reply) {
    reply.empty = series.empty() ? 1 : 0;
    reply.first = reply.empty ? -1 : series.first();
    reply.last = reply.empty ? -1 : series.last();
}

std::string pathOf(const halvren::imglib::YImageSeries& series, std::int32_t index) {
    try {
        return series.pathToImage(static_cast<unsigned>(index));
    } catch (const halvren::YRuntimeException&) {
        return std::string();  // a stack has no paths
    }
}

}  // namespace

void serveReader(int socket) {
    halvren::imglib::YImageSeries series(0u);
    SeriesRun run;
    FrameSender frames;
    std::string buffer(REQUEST_BYTES, '\0');
    for (;;) {
        ssize_t got;
        while ((got = ::recv(socket, buffer.data(), buffer.size(), MSG_TRUNC)) < 0 && errno == EINTR) {
        }
        if (got <= 0) break;  // the viewer has closed its end
        ReaderReply reply{};
        reply.first = reply.last = -1;
        std::string text, segment;
        try {
            ReaderRequest request{};
            if (std::size_t(got) < sizeof request || std::size_t(got) > buffer.size())
                throw halvren::YBadParameterException("A reader request of " + std::to_string(got) +
                                                      " bytes");
            std::memcpy(&request, buffer.data(), sizeof request);
            // The frame handed over last stays held while the viewer copies it.
            if (request.call == ReaderCall::GiveBack)
                frames.giveBack((std::uint64_t(request.index) + 1) * HANDOVER_PIECE);
            else
                frames.release();
            switch (request.call) {
                case ReaderCall::Open: {
                    const std::string path(buffer.data() + sizeof request, std::size_t(got) - sizeof request);
                    reply.index = series.open(path);
                    text = pathOf(series, reply.index);
                    run.forget();
                    run.changed(series);
                    break;
                }
                case ReaderCall::Read: {
                    reply.index = static_cast<std::int32_t>(request.index);
                    // A number past the table's end re-reads it first.
                    const int first = series.empty() ? -1 : series.first();
                    const int last = series.empty() ? -1 : series.last();
                    const YImage image = series.at(request.index);
                    text = pathOf(series, reply.index);
                    frames.put(image, (request.flags & PIXELS_IN_SEGMENT) != 0, reply, segment);
                    if (first != series.first() || last != series.last()) reply.newRun = run.changed(series);
                    break;
                }
                case ReaderCall::Update:
                    series.update();
                    reply.newRun = run.changed(series);
                    break;
                case ReaderCall::GiveBack:
                    break;
                default:
                    throw halvren::YBadParameterException("An unknown reader request");
            }
            noteSeries(series, reply);
        } catch (...) {
            reply.failure = failureOf(std::current_exception(), text);
            segment.clear();
            try {
                noteSeries(series, reply);
            } catch (...) {
                reply.first = reply.last = -1;
            }
        }
        if (text.size() > REQUEST_BYTES) text.resize(REQUEST_BYTES);
        reply.segmentBytes = std::uint32_t(segment.size());
        reply.textBytes = std::uint32_t(text.size());
        const std::string bytes = record(&reply, sizeof reply, segment, text);
        ssize_t sent;
        while ((sent = ::send(socket, bytes.data(), bytes.size(), MSG_NOSIGNAL)) < 0 && errno == EINTR) {
        }
        if (sent != ssize_t(bytes.size())) break;
    }
    frames.remove();
    std::cout.flush();
    std::cerr.flush();
    // No destructors and no exit handlers: the library's caches and HDF5's
    // state go with the process.
    std::_Exit(0);
}

}  // namespace ostrel

#include "reader/ReaderProcess.h"

#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>
#include <utility>
#include <vector>

#include <halvren/YShmNameGuard.h>
#include <halvren/YShmSegmentCheck.h>
#include <yimage/YPixelMask.h>
#include <yimage/YShmYImage.h>

#include "reader/ReaderHost.h"
#include "reader/ReaderProtocol.h"

namespace ostrel {

using halvren::imglib::YImage;
using halvren::imglib::YShmImage;
using namespace reader;
namespace bip = boost::interprocess;

namespace {

// How often a wait looks at the caller's cancel flag.
constexpr int CANCEL_SLICE_MS = 20;
// The largest answer: a header, a segment's name and a text.
constexpr std::size_t REPLY_BYTES = sizeof(ReaderReply) + 2 * 65536 + 256;

// What became of a reader, said after "the reader process (process N) ".
std::string endOf(int status) {
    if (status == -1) return "ended without a status";
    if (WIFSIGNALED(status)) {
        const int sig = WTERMSIG(status);
        const char* name = ::sigabbrev_np(sig);
        return "was ended by signal " + std::to_string(sig) + (name ? std::string(" (SIG") + name + ")" : "");
    }
    if (WIFEXITED(status)) return "ended with exit status " + std::to_string(WEXITSTATUS(status));
    return "ended";
}

// A failure's text that names the file it concerns.
std::string named(const char* verb, const std::string& path, const std::string& text) {
    return text.find(path) == std::string::npos ? std::string("Cannot ") + verb + " " + path + ": " + text
                                                : text;
}

// Whether most pages of the block are not in memory: a block the heap has
// just mapped, each page of which is still to be found and cleared.
bool neverUsed(const char* block, std::uint64_t bytes) {
    const std::uintptr_t page = std::uintptr_t(::sysconf(_SC_PAGESIZE));
    const std::uintptr_t begin = reinterpret_cast<std::uintptr_t>(block) / page * page;
    const std::uintptr_t end = (reinterpret_cast<std::uintptr_t>(block) + bytes + page - 1) / page * page;
    std::vector<unsigned char> resident((end - begin) / page);
    if (resident.empty() || ::mincore(reinterpret_cast<void*>(begin), end - begin, resident.data()) != 0)
        return false;
    std::size_t in = 0;
    for (const unsigned char r : resident) in += r & 1u;
    return in * 2 < resident.size();
}

// A reader that went with its helper (killed, or replaced): nothing the
// file did, so the call is made once more, of a new reader.
class WentWithHelper : public halvren::YImageCorruptedException {
public:
    using halvren::YImageCorruptedException::YImageCorruptedException;
};

// f(), and once more when its reader went with the helper; a reader that
// goes with a helper again is told.
template <class F>
auto onceMoreIfHelperWent(F f) {
    try {
        return f();
    } catch (const WentWithHelper&) {
    }
    return f();
}

bool crashed(int status) {
    if (status == -1 || !WIFSIGNALED(status)) return false;
    const int sig = WTERMSIG(status);
    return sig == SIGSEGV || sig == SIGBUS || sig == SIGABRT || sig == SIGFPE || sig == SIGILL;
}

}  // namespace

// One reader process: its socket, its pid, and the viewer's mapping of its
// segment with the NeXus tree of its frames.
class ReaderProcess::Connection {
public:
    // "Cannot open <path>" or "Cannot read <path>": the start of every
    // message of this connection's failures.
    Connection(const std::string& path, bool pixelsInSegment) : _path(path) {
        try {
            _reader = ReaderHost::startReader();
            _socket = _reader.socket;
            _pid = _reader.pid;
        } catch (const halvren::YException& e) {
            throw halvren::YImageCorruptedException("Cannot open " + path + ": " + e.what());
        }
        _pixelsInSegment = pixelsInSegment || !mayReadMemoryOf(_pid, _reader.probe);
    }
    ~Connection() { _end(); }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    bool ended() const noexcept { return _socket < 0; }

    // One request and its answer. `doing` says what the reader was doing in
    // the messages ("reading frame 4"); `verb` is "open" or "read".
    ReaderReply call(ReaderCall kind, std::uint32_t index, const std::string& path, const char* verb,
                     const std::string& doing, const std::atomic<bool>* cancel, std::string& segment,
                     std::string& text) {
        const std::string failed = std::string("Cannot ") + verb + " " + _path + ": ";
        const ReaderRequest request{kind, index, _pixelsInSegment ? std::uint32_t(PIXELS_IN_SEGMENT) : 0u};
        const std::string bytes = record(&request, sizeof request, path);
        std::int64_t limitMs = ReaderHost::timeLimit().count();
        if (limitMs <= 0) limitMs = ReaderHost::DEFAULT_TIME_LIMIT.count();
        const auto limit = std::chrono::milliseconds(limitMs);
        const auto deadline = std::chrono::steady_clock::now() + limit;
        bool sent = false;
        while (!sent) {
            const ssize_t n = ::send(_socket, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n == ssize_t(bytes.size()))
                sent = true;
            else if (n < 0 && errno == EINTR)
                continue;
            else
                _died(failed, doing);
        }
        std::string reply(REPLY_BYTES, '\0');
        for (;;) {
            if (cancel && cancel->load()) {
                _end();
                throw ReadCancelled("The read of " + _path + " was cancelled");
            }
            // Rounded up: the limit has passed only once left is 0.
            const auto left =
                std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                _end();
                throw halvren::YImageCorruptedException(
                    failed + doing + " took more than " + secondsText(limit) +
                    " s in the reader process, which was stopped; the file is damaged or too large to read "
                    "(time limit: OSTREL_READER_TIME_LIMIT)");
            }
            pollfd p{_socket, POLLIN, 0};
            const int ready = ::poll(&p, 1, int(std::min<std::int64_t>(left.count(), CANCEL_SLICE_MS)));
            if (ready < 0 && errno != EINTR) _died(failed, doing);
            if (ready <= 0) continue;
            const ssize_t got = ::recv(_socket, reply.data(), reply.size(), MSG_TRUNC);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) _died(failed, doing);
            ReaderReply header{};
            if (std::size_t(got) < sizeof header || std::size_t(got) > reply.size()) _broken(failed, doing);
            std::memcpy(&header, reply.data(), sizeof header);
            if (sizeof header + std::uint64_t(header.segmentBytes) + header.textBytes != std::uint64_t(got))
                _broken(failed, doing);
            segment.assign(reply, sizeof header, header.segmentBytes);
            text.assign(reply, sizeof header + header.segmentBytes, header.textBytes);
            return header;
        }
    }

    // The frame of an answer: the metadata taken out of the reader's
    // segment, the pixels copied from the reader's memory (or out of the
    // segment too).
    YImage take(const std::string& segment, const ReaderReply& reply, const std::string& doing,
                const std::atomic<bool>* cancel) {
        const std::string failed = "Cannot read " + _path + ": ";
        const std::uint32_t flags = reply.frame;
        int copyError = 0;
        // A failure of a call made while the pixels are copied, passed on as
        // it is.
        std::exception_ptr callFailure;
        try {
            if (bool(flags & PIXELS_IN_READER) == _pixelsInSegment)
                throw halvren::YRuntimeException("its pixels are not where they were asked for");
            if (!_mapping || segment != _mapped) {
                _mapping.reset();
                _mapped.clear();
                if (segmentMaker(segment) == 0)
                    throw halvren::YRuntimeException("the segment's name \"" + segment +
                                                     "\" is not a reader's");
                // Only this user's objects, checked before and after, as the
                // name may be taken between the check and the open; a
                // damaged segment is refused before Boost reads it.
                halvren::shm::YShmNameGuard::checkSharedMemoryOwner(segment);
                _mappedBytes = halvren::shm::checkSegmentObject(segment);
                if (_mappedBytes == 0)
                    throw halvren::YRuntimeException("its segment " + segment + " is gone");
                _mapping =
                    std::make_unique<halvren::image::YShmSegment>(bip::open_read_only, segment.c_str());
                halvren::shm::YShmNameGuard::checkSharedMemoryOwner(segment);
                populatePages(_mapping->get_address(), _mapping->get_size(), MADV_POPULATE_READ);
                _mapped = segment;
            }
            // Each frame: the reader is idle now, so the whole segment is
            // checked as it stands, and the frame found by the check.
            const halvren::shm::YShmSegmentCheck checked(_mapping->get_address(), _mappedBytes, segment);
            if (!checked.locksFree()) throw halvren::YRuntimeException("its segment's locks are held");
            const YShmImage* shm = checked.find<YShmImage>(FRAME_OBJECT);
            if (!shm) throw halvren::YRuntimeException("its segment holds no frame");
            checked.checkImage(shm->imageData());
            YImage image = shm->image();
            if (flags & PIXELS_IN_READER) {
                if (!image.imageData().empty())
                    throw halvren::YRuntimeException("its segment holds pixels it was not asked for");
                // Extents, type and length checked before anything is
                // allocated; the reader waits for its next request
                // meanwhile.
                const std::uint64_t bytes = framePixelBytes(reply);
                YImage pixels(int(reply.width), int(reply.height), halvren::datatypes::Type(reply.type),
                              reply.typeBits / 8, halvren::image::unfilled);
                copyError = neverUsed(pixels.data(), bytes)
                                ? _handOver(reply.pixels, pixels.data(), bytes, doing, cancel, callFailure)
                                : copyFromReader(_pid, reply.pixels, pixels.data(), bytes);
                if (copyError != 0)
                    throw halvren::YRuntimeException("its pixels cannot be read from it: " +
                                                     std::string(std::strerror(copyError)));
                pixels.optionalData() = std::move(image.optionalData());
                image = std::move(pixels);
            }
            if (flags & SAME_TREE) {
                if (!_tree) throw halvren::YRuntimeException("a frame without metadata came first");
                image.optionalData().neXus() = *_tree;
            } else {
                // The shared all-zero mask of the frame's size, as the
                // series in this process would have given it.
                if (flags & ZERO_MASK) halvren::imglib::settlePixelMask(image);
                _tree = std::make_unique<YImage::OptionalData::Tree>(image.optionalData().neXus());
            }
            return image;
        } catch (const std::bad_alloc&) {
            throw;
        } catch (const std::exception& e) {
            if (callFailure) std::rethrow_exception(callFailure);
            // Killed since it replied: said as any other end of a reader.
            if (copyError == ESRCH) _died(failed, doing);
            _end();
            throw halvren::YImageCorruptedException(
                failed + "the reader process handed over a damaged frame (" + doing + "): " + e.what());
        }
    }

private:
    // The pixels copied into memory this process has never used, piece by
    // piece, the reader giving back the pages of each piece copied: the
    // next pieces land on them (reader/ReaderServe.cpp says why). The copy's
    // errno, or ECANCELED with the failure of a call in `failure`.
    int _handOver(std::uint64_t from, char* to, std::uint64_t bytes, const std::string& doing,
                  const std::atomic<bool>* cancel, std::exception_ptr& failure) {
        const std::uint64_t pieces = (bytes + HANDOVER_PIECE - 1) / HANDOVER_PIECE;
        for (std::uint64_t k = 0; k < pieces; ++k) {
            const std::uint64_t at = k * HANDOVER_PIECE;
            const int error = copyFromReader(_pid, from + at, to + at, std::min(HANDOVER_PIECE, bytes - at));
            if (error != 0) return error;
            if (k + 1 == pieces) break;  // no piece left to land on the pages
            try {
                std::string segment, text;
                call(ReaderCall::GiveBack, std::uint32_t(k), std::string(), "read", doing, cancel, segment,
                     text);
            } catch (...) {
                failure = std::current_exception();
                return ECANCELED;
            }
        }
        return 0;
    }

    // The reader is gone: its status says how.
    [[noreturn]] void _died(const std::string& failed, const std::string& doing) {
        const pid_t pid = _pid;
        const int status = _end(true);
        const std::string what = failed + "the reader process (process " + std::to_string(pid) + ") ";
        if (status == -1 && !ReaderHost::current(_reader))
            throw WentWithHelper(what + "ended with the viewer's reader helper, which has gone, while " +
                                 doing);
        throw halvren::YImageCorruptedException(
            what + endOf(status) + " while " + doing +
            (crashed(status) ? "; the file is damaged: reading it crashes the HDF5 library" : ""));
    }

    [[noreturn]] void _broken(const std::string& failed, const std::string& doing) {
        _end();
        throw halvren::YImageCorruptedException(failed + "the reader process gave a malformed answer while " +
                                                doing);
    }

    // Ends the reader; with `status`, waits for its wait status and gives
    // it (else -1 at once: a view's close or give-up never waits on the
    // helper).
    int _end(bool status = false) noexcept {
        _mapping.reset();
        _mapped.clear();
        _tree.reset();
        if (_socket < 0) return -1;
        ::close(_socket);
        _socket = -1;
        return ReaderHost::endReader(_reader, status);
    }

    const std::string _path;
    ReaderHost::Reader _reader;
    int _socket = -1;
    pid_t _pid = 0;
    bool _pixelsInSegment = false;
    std::unique_ptr<halvren::image::YShmSegment> _mapping;
    std::size_t _mappedBytes = 0;
    std::string _mapped;
    std::unique_ptr<YImage::OptionalData::Tree> _tree;
};

namespace {

// A new reader with the series of path open in it, and the answer to the
// open; a series that does not open ends the reader and throws.
std::unique_ptr<ReaderProcess::Connection> openedReader(const std::string& path, bool pixelsInSegment,
                                                        const char* doing, const std::atomic<bool>* cancel,
                                                        ReaderReply& reply, std::string& text) {
    auto fresh = std::make_unique<ReaderProcess::Connection>(path, pixelsInSegment);
    std::string segment;
    reply = fresh->call(ReaderCall::Open, 0, path, "open", doing, cancel, segment, text);
    // A file refused says which.
    if (reply.failure != Failure::None) throwFailure(reply.failure, named("open", path, text));
    return fresh;
}

}  // namespace

std::atomic<bool> ReaderProcess::_pixelsInSegment{false};

ReaderProcess::ReaderProcess() = default;
ReaderProcess::~ReaderProcess() = default;

int ReaderProcess::open(const std::string& path, const std::atomic<bool>* cancel) {
    ReaderReply reply{};
    std::string text;
    _connection = onceMoreIfHelperWent(
        [&] { return openedReader(path, _pixelsInSegment, "opening the series", cancel, reply, text); });
    _path = path;
    _imagePath = text;
    _newRun = false;
    _first = reply.first;
    _last = reply.last;
    _empty = reply.empty != 0;
    return reply.index;
}

void ReaderProcess::_ensureStarted(const std::atomic<bool>* cancel) {
    if (_connection && !_connection->ended()) return;
    _connection.reset();
    if (_path.empty()) throw halvren::YRuntimeException("No series is open");
    ReaderReply reply{};
    std::string text;
    _connection = openedReader(_path, _pixelsInSegment, "opening the series again", cancel, reply, text);
    // The new reader knows nothing of the run before: a series that came
    // back shorter, or with another first number, is told here.
    const bool another = !_empty && (reply.empty != 0 || reply.first != _first || reply.last < _last);
    _newRun = _newRun || another;
    _first = reply.first;
    _last = reply.last;
    _empty = reply.empty != 0;
}

YImage ReaderProcess::at(unsigned index, const std::atomic<bool>* cancel) {
    return onceMoreIfHelperWent([&] {
        _ensureStarted(cancel);
        const std::string doing = "reading frame " + std::to_string(index);
        std::string segment, text;
        const ReaderReply reply =
            _connection->call(ReaderCall::Read, index, std::string(), "read", doing, cancel, segment, text);
        _noteSeries(reply, text);
        return _connection->take(segment, reply, doing, cancel);
    });
}

void ReaderProcess::update(const std::atomic<bool>* cancel) {
    onceMoreIfHelperWent([&] {
        _ensureStarted(cancel);
        std::string segment, text;
        const ReaderReply reply = _connection->call(ReaderCall::Update, 0, std::string(), "read",
                                                    "re-reading the series", cancel, segment, text);
        _noteSeries(reply, text);
    });
}

void ReaderProcess::_noteSeries(const reader::ReaderReply& reply, const std::string& text) {
    _first = reply.first;
    _last = reply.last;
    _empty = reply.empty != 0;
    _newRun = _newRun || reply.newRun != 0;
    if (reply.failure != Failure::None) throwFailure(reply.failure, named("read", _path, text));
}

}  // namespace ostrel

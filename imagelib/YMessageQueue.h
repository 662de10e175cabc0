#pragma once
// A two-way channel between two processes on one machine, known to both by a
// name: text messages (at most 4096 bytes, up to 100 waiting per direction)
// and one object at a time per direction (an image, a drawing list or a
// pixel list) through shared memory. The first process to open a name is its
// main side and creates the shared objects; the second opens them.

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <yimage/YArray.h>
#include <yimage/YDrawingList.h>
#include <yimage/YImage.h>
#include <yimage/YImageExport.h>
#include <yimage/YMessageQueueException.h>
#include <yimage/YPixel.h>

namespace halvren::imglib {

class YIMAGE_EXPORT YMessageQueue {
public:
    using DrawingList = YDrawingList<std::allocator<char>>;
    using PixelList = YArray<YPixel, std::allocator<char>>;

    YMessageQueue();
    explicit YMessageQueue(const char* name);
    ~YMessageQueue();
    YMessageQueue(const YMessageQueue&) = delete;
    YMessageQueue& operator=(const YMessageQueue&) = delete;

    // Opens the channel, closing the one open before. The name is checked
    // as every name of shared objects is (shm::YShmNameGuard::checkedName):
    // "/", "..", NUL and other control characters, and more than 200 bytes
    // are refused with YMessageQueueException, leaving the open channel as it
    // was.
    void open(const char* name);
    void open(const std::string& name);
    // Opens the channel as its main side only (a server): a channel that
    // another server serves, or whose maker by open() has a client of its
    // own, is refused with YMessageQueueException "YMessageQueue <name> is
    // served already by process N.", its ends left untouched (its client
    // keeps its end). A channel that a client made by open() before any
    // server came is taken over: the client becomes this server's client,
    // with no call of its own, and what it sent meanwhile is received here,
    // in order. What a killed server left is replaced by the next server
    // alone: until one has opened it, open() of that channel is refused at
    // once with YPeerGoneException "YMessageQueue <name>: the other end
    // (process N) is gone." and leaves it as it is (what a killed main side
    // of open() left is replaced by the next open(), which becomes the main
    // side).
    void openMainSide(const std::string& name);
    // open() and close() may be called while other threads of the process
    // wait in a transfer on this object: those transfers end with
    // YMessageQueueException "YMessageQueue <name> was closed while waiting."
    // and the channel changes only after they have left.
    void close();
    // Ends the transfers of this process that wait on this object when it is
    // called, with YMessageQueueException "YMessageQueue <name>: the wait
    // was interrupted."; the channel stays open. Safe from any thread.
    void interruptWaits();

    // Every failure is a YMessageQueueException. An object of another kind
    // than the one asked for is refused and dropped. A process killed at any
    // point leaves the channel usable: a text is in it whole or not at all,
    // and an object whose transfer a dead process left half done is dropped,
    // its receiver told with a YPeerGoneException. Only objects of the
    // current user are used.
    //
    // A channel joins its main side and one client (a process that opens
    // it after the main side): while the client lives and keeps its end
    // open, another process that opens the channel is refused with a
    // YMessageQueueException; once the client is gone the next is accepted.
    //
    // The other end: the client's is the main side; the main side's is the
    // client it last received from (none before the first, and again after
    // that one was found gone). A wait on the other end ends with
    // YPeerGoneException once that process has ended or closed its end, and
    // so does a send to it; a main side without one waits for the next
    // client. What the main side sends goes to that client alone: a later
    // client never receives it.
    //
    // The receives wait at most `timeout` when one is given (none: as long
    // as the other end lives), then throw YTimeoutException; the time counts
    // until the first byte of the message or object is there.
    using Timeout = std::optional<std::chrono::nanoseconds>;
    void send(const std::string& text);
    std::string receive(Timeout timeout = std::nullopt);
    void send(const YImage& image);
    void send(const DrawingList& list);
    void send(const PixelList& pixels);
    // Each replaces the argument's content with the object the peer sent.
    void receive(YImage& image, Timeout timeout = std::nullopt);
    void receive(DrawingList& list, Timeout timeout = std::nullopt);
    void receive(PixelList& pixels, Timeout timeout = std::nullopt);

    // Removes the channels of this user that nobody holds any more: what a
    // killed or crashed main side left in shared memory and in the lock
    // directory, found by its lock files there. Channels in use and objects
    // of other users are left alone; nothing is thrown. Returns the names of
    // the channels removed. The channel `kept` is left too: a server about to
    // open it replaces what it holds (openMainSide).
    static std::vector<std::string> removeUnusedChannels(const std::string& kept = std::string());

    class YMessageQueuePrivate;

private:
    void _open(const std::string& name, bool mainSideOnly);

    YMessageQueuePrivate* _d;
};

}  // namespace halvren::imglib

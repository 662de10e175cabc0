#pragma once
// A two-way channel between two processes on one machine, known to both by a
// name: text messages (at most 4096 bytes, up to 100 waiting per direction)
// and one object at a time per direction (an image, a drawing list or a
// pixel list) through shared memory. The first process to open a name is its
// main side and creates the shared objects; the second opens them.

#include <memory>
#include <string>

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
    // open() and close() may be called while other threads of the process
    // wait in a transfer on this object: those transfers end with
    // YMessageQueueException "YMessageQueue <name> was closed while waiting."
    // and the channel changes only after they have left.
    void close();
    // Ends the transfers of this process that wait on this object when it is
    // called, with YMessageQueueException "YMessageQueue <name>: the wait
    // was interrupted."; the channel stays open. Safe from any thread.
    void interruptWaits();

    // Blocking, without time-out; every failure is a YMessageQueueException.
    // An object of another kind than the one asked for is refused and dropped.
    // A process killed at any point leaves the channel usable: a text is in
    // it whole or not at all, and an object whose transfer a dead process
    // left half done is dropped, its receiver told with a
    // YMessageQueueException. Only objects of the current user are used.
    void send(const std::string& text);
    std::string receive();
    void send(const YImage& image);
    void send(const DrawingList& list);
    void send(const PixelList& pixels);
    // Each replaces the argument's content with the object the peer sent.
    void receive(YImage& image);
    void receive(DrawingList& list);
    void receive(PixelList& pixels);

    class YMessageQueuePrivate;

private:
    YMessageQueuePrivate* _d;
};

}  // namespace halvren::imglib

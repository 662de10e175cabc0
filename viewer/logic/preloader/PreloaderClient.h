#pragma once
// The viewer's end of the preloader channel. The channel is named after the
// process ("PRELOADER_" + pid) and opened once per process, shared by every
// client (every view's loader) that lives at the same time. A channel that
// cannot be opened leaves the client without one, after a warning.
//
// get supplies no image and put sends nothing: the viewer reads its images
// itself.

#include <cstdint>
#include <memory>
#include <string>

#include <yimage/YImage.h>

namespace halvren::imglib {
class YMessageQueue;
}

namespace ostrel {

class PreloaderClient {
public:
    // "PRELOADER_" followed by the id of this process in decimal.
    static std::string messageQueueId();
    // Closes the process's channel for good, removing its objects and lock
    // files, when the program ends: clients made later get no channel.
    static void closeProcessChannel();

    PreloaderClient();
    ~PreloaderClient();
    PreloaderClient(const PreloaderClient&) = delete;
    PreloaderClient& operator=(const PreloaderClient&) = delete;

    // Switching off also forgets the default metadata.
    void setEnabled(bool enabled);
    void setDefaultOptData(const halvren::imglib::YImage::OptionalData& optData);
    halvren::imglib::YImage::OptionalData defaultOptData() const;

    // Always false, leaving the image as it was: the caller reads the image.
    bool get(halvren::imglib::YImage& image, std::uint32_t index, const std::string& path);
    // Sends nothing.
    void put(std::uint32_t index, const std::string& path);

    // Whether the process's channel is open for this client.
    bool hasChannel() const noexcept { return bool(_queue); }

private:
    std::shared_ptr<halvren::imglib::YMessageQueue> _queue;
    bool _enabled = false;
    halvren::imglib::YImage::OptionalData _defaultOptData;
};

}  // namespace ostrel

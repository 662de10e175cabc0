#include "preloader/PreloaderClient.h"

#include <unistd.h>

#include <exception>
#include <iostream>
#include <mutex>

#include <yimage/YMessageQueue.h>

using halvren::imglib::YImage;
using halvren::imglib::YMessageQueue;

namespace ostrel {

namespace {

// The process's channel: opened by the first client, closed when the last
// one is gone or by closeProcessChannel(). Two channels of one name in one
// process would become the two sides of one channel, so every client takes
// this one.
std::mutex channelMutex;
std::weak_ptr<YMessageQueue> sharedChannel;
bool channelClosed = false;

std::shared_ptr<YMessageQueue> processChannel() {
    std::lock_guard<std::mutex> lock(channelMutex);
    if (channelClosed) return nullptr;
    std::shared_ptr<YMessageQueue> queue = sharedChannel.lock();
    if (queue) return queue;
    const std::string id = PreloaderClient::messageQueueId();
    try {
        queue = std::make_shared<YMessageQueue>(id.c_str());
    } catch (const std::exception& e) {
        std::cerr << "PreloaderClient: cannot open the channel " << id
                  << ", the preloader is not used: " << e.what() << std::endl;
        return nullptr;
    }
    sharedChannel = queue;
    return queue;
}

}  // namespace

std::string PreloaderClient::messageQueueId() { return "PRELOADER_" + std::to_string(::getpid()); }

PreloaderClient::PreloaderClient() : _queue(processChannel()) {}

void PreloaderClient::closeProcessChannel() {
    std::shared_ptr<YMessageQueue> queue;
    {
        std::lock_guard<std::mutex> lock(channelMutex);
        channelClosed = true;
        queue = sharedChannel.lock();
    }
    if (queue) queue->close();
}

PreloaderClient::~PreloaderClient() = default;

void PreloaderClient::setEnabled(bool enabled) {
    _enabled = enabled;
    if (!enabled) _defaultOptData.clear();
}

void PreloaderClient::setDefaultOptData(const YImage::OptionalData& optData) { _defaultOptData = optData; }

YImage::OptionalData PreloaderClient::defaultOptData() const { return _defaultOptData; }

bool PreloaderClient::get(YImage& /*image*/, std::uint32_t /*index*/, const std::string& /*path*/) {
    return false;
}

void PreloaderClient::put(std::uint32_t /*index*/, const std::string& /*path*/) {}

}  // namespace ostrel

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
// one is gone. Two channels of one name in one process would become the two
// sides of one channel, so every client takes this one.
std::shared_ptr<YMessageQueue> processChannel() {
    static std::mutex mutex;
    static std::weak_ptr<YMessageQueue> shared;
    std::lock_guard<std::mutex> lock(mutex);
    std::shared_ptr<YMessageQueue> queue = shared.lock();
    if (queue) return queue;
    const std::string id = PreloaderClient::messageQueueId();
    try {
        queue = std::make_shared<YMessageQueue>(id.c_str());
    } catch (const std::exception& e) {
        std::cerr << "PreloaderClient: cannot open the channel " << id
                  << ", the preloader is not used: " << e.what() << std::endl;
        return nullptr;
    }
    shared = queue;
    return queue;
}

}  // namespace

std::string PreloaderClient::messageQueueId() { return "PRELOADER_" + std::to_string(::getpid()); }

PreloaderClient::PreloaderClient() : _queue(processChannel()) {}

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

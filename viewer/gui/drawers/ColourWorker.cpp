/*
 * Colours frames on a runner's thread and passes the results back through one mutex-guarded
 * HandOver. request() only stores two closures with copies of the job; postPart and postWhole give
 * them to the runner, each at most once. A closure computes without the lock, stores its result
 * unless a newer one is there, and queues an arrival signal to the worker's own thread, where
 * takeWhole or takePart moves the colours out. The closures carry their own request number and
 * never read _request, which therefore needs no lock.
 */
#include "drawers/ColourWorker.h"

#include <exception>
#include <iostream>
#include <utility>

#include <yimage/YColorMap.h>
#include <yimage/YColorTable.h>

#include "model/NewestJobRunner.h"

namespace ostrel {

using halvren::imglib::YColorMap;
using halvren::imglib::YColorTable;
using halvren::imglib::YImage;
using halvren::imglib::YRect;

ColourJob::ColourJob(const YImage& image, const YImage& mask, const ContrastData& c,
                     std::shared_ptr<const YColorTable> table, bool saturated, bool defective)
    : image(image),
      mask(mask),
      foreground(c.foreground),
      background(c.background),
      logForeground(c.logForeground()),
      table(std::move(table)),
      highlightDefective(defective) {
    const auto saturation = image.optionalData().saturation_value();
    // Needs both the wish and a known saturation value. With a value of 65535 the cutoff is 65535;
    // otherwise it is the largest int, which no int pixel exceeds.
    highlightSaturated = saturated && saturation.has_value();
    cutoff = highlightSaturated ? *saturation : 2147483647;
}

YImage ColourJob::colours(const YRect& rect) const {
    return YColorMap::rgb(image, foreground, background, logForeground, *table, "ARGB",
                          mask.empty() ? nullptr : &mask, &rect, cutoff, highlightDefective,
                          highlightSaturated);
}

ColourWorker::ColourWorker()
    : _runner(std::make_unique<NewestJobRunner>()), _handOver(std::make_shared<HandOver>()) {}

// _runner is declared first and would by itself be destroyed last, after _handOver and the
// closures; reset here, its jobs end while the object is still whole.
ColourWorker::~ColourWorker() { _runner.reset(); }

quint64 ColourWorker::request(const ColourJob& job) {
    const quint64 request = ++_request;
    _whole = [this, request, job, handOver = _handOver] {
        // Stays empty when colouring throws and is still handed over, so a failed request also
        // ends with a signal.
        YImage colours;
        try {
            colours = job.colours(YRect(0, 0, job.image.width(), job.image.height()));
        } catch (const std::exception& e) {
            std::cerr << "Colouring the image: " << e.what() << std::endl;
        }
        {
            std::lock_guard<std::mutex> lock(handOver->mutex);
            if (request < handOver->request) return;
            handOver->request = request;
            handOver->whole = true;
            handOver->colours = std::move(colours);
        }
        // The worker outlives its jobs (its destructor waits for them).
        QMetaObject::invokeMethod(
            this, [this, request] { emit wholeArrived(request); }, Qt::QueuedConnection);
    };
    _part = [this, request, job, handOver = _handOver](QRect part) {
        _runner->post([this, request, job, part, handOver] {
            YImage colours;
            try {
                colours = job.colours(YRect(part.x(), part.y(), part.width(), part.height()));
            } catch (const std::exception&) {
                // The whole frame's colouring reports it.
            }
            {
                std::lock_guard<std::mutex> lock(handOver->mutex);
                // Once the whole or a part of request 8 is stored, a late part of 7 ends here
                // without a signal.
                if (request < handOver->request || request < handOver->partRequest) return;
                handOver->partRequest = request;
                handOver->part = std::move(colours);
                handOver->partRect = part;
            }
            QMetaObject::invokeMethod(
                this, [this, request] { emit partArrived(request); }, Qt::QueuedConnection);
        });
    };
    return request;
}

void ColourWorker::postPart(const QRect& part) {
    if (!_part) return;
    // Emptied before the call, so a second postPart does nothing; _whole stays, and unposted()
    // remains true.
    std::exchange(_part, nullptr)(part);
}

void ColourWorker::postWhole() {
    _part = nullptr;
    if (!_whole) return;
    _runner->post(std::exchange(_whole, nullptr));
}

void ColourWorker::wait() { _runner->wait(); }

bool ColourWorker::takeWhole(YImage& colours) {
    std::lock_guard<std::mutex> lock(_handOver->mutex);
    if (!_handOver->whole || _handOver->request != _request) return false;
    colours = std::move(_handOver->colours);
    _handOver->colours = YImage();
    _handOver->whole = false;
    // The whole frame covers the part, so one not yet taken is dropped and takePart then returns
    // false.
    _handOver->part = YImage();
    return true;
}

bool ColourWorker::takePart(YImage& colours, QRect& rect) {
    std::lock_guard<std::mutex> lock(_handOver->mutex);
    // Before the first request both numbers are 0 and match; the empty part then makes the answer
    // false.
    if (_handOver->partRequest != _request || _handOver->part.empty()) return false;
    colours = std::move(_handOver->part);
    _handOver->part = YImage();
    rect = _handOver->partRect;
    return true;
}

}  // namespace ostrel

#pragma once
// Both directions of a message queue busy at once, for the tests that damage
// a channel in use: one thread sends an image over and over, another takes
// what comes and compares it with what the other end sends, until stop().
// Every failure is kept by kind; the test process and its peer use it alike.

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>

#include <yimage/YMessageQueue.h>
#include "msq_support.h"

namespace msqtest {

// side x side 32-bit pixels, pixel i holding killImagePixel(i).
inline halvren::imglib::YImage patternImage(unsigned side) {
    halvren::imglib::YImage image(static_cast<int>(side), static_cast<int>(side), halvren::datatypes::UINT,
                                  4);
    auto* p = reinterpret_cast<unsigned*>(image.data());
    for (unsigned long long i = 0; i < image.size(); ++i) p[i] = killImagePixel(i);
    return image;
}

class Exchange {
public:
    // Sends `image` and expects the same from the other end.
    Exchange(halvren::imglib::YMessageQueue& queue, const halvren::imglib::YImage& image)
        : _queue(queue), _image(image), _expected(describeImage(image)) {
        _sender = std::thread([this] {
            _run([this] {
                _queue.send(_image);
                ++sent;
            });
        });
        _taker = std::thread([this] {
            halvren::imglib::YImage got;
            _run([&] {
                _queue.receive(got);
                ++taken;
                if (describeImage(got) != _expected) ++wrong;
            });
        });
    }
    ~Exchange() { stop(); }
    Exchange(const Exchange&) = delete;
    Exchange& operator=(const Exchange&) = delete;

    // Ends both threads: their waits are interrupted until they have left
    // (bounded: a thread that will not leave is waited for at most 60 s).
    void stop() {
        _stopping = true;
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (_left.load() != 2 && std::chrono::steady_clock::now() < limit) {
            _queue.interruptWaits();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        if (_sender.joinable()) _sender.join();
        if (_taker.joinable()) _taker.join();
    }

    // "sent S taken T wrong W refused R cut C other O", O followed by the
    // first failure that was no YMessageQueueException.
    std::string counts() const {
        std::lock_guard<std::mutex> lock(_mutex);
        return "sent " + std::to_string(sent) + " taken " + std::to_string(taken) + " wrong " +
               std::to_string(wrong) + " refused " + std::to_string(refused) + " cut " +
               std::to_string(cutWhile) + " other " + std::to_string(other) +
               (_firstOther.empty() ? "" : " " + _firstOther);
    }

    std::atomic<int> sent{0}, taken{0}, wrong{0};
    // Transfers refused with a YMessageQueueException (those that ended a
    // wait because of stop() aside); among them, those that met a cut while
    // they copied; and failures of any other kind.
    std::atomic<int> refused{0}, cutWhile{0}, other{0};

private:
    template <class Step>
    void _run(Step step) {
        while (!_stopping) {
            try {
                step();
            } catch (const halvren::imglib::YMessageQueueException& e) {
                const std::string what = e.what();
                if (what.find("the wait was interrupted") != std::string::npos) continue;
                ++refused;
                if (what.find(" was cut while ") != std::string::npos) ++cutWhile;
            } catch (const std::exception& e) {
                std::lock_guard<std::mutex> lock(_mutex);
                if (other++ == 0) _firstOther = e.what();
            }
        }
        ++_left;
    }

    halvren::imglib::YMessageQueue& _queue;
    const halvren::imglib::YImage& _image;
    const std::string _expected;
    std::atomic<bool> _stopping{false};
    std::atomic<int> _left{0};
    mutable std::mutex _mutex;
    std::string _firstOther;
    std::thread _sender, _taker;
};

}  // namespace msqtest

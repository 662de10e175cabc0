#include "loader/ReadAhead.h"

#include <exception>
#include <utility>

namespace ostrel {

namespace {
struct Waiting {
    std::mutex lock;
    std::shared_ptr<ReadAhead> read;
};
Waiting& waiting() {
    static Waiting* const w = new Waiting;  // never destroyed: a task may claim during the program's end
    return *w;
}
}  // namespace

ReadAhead::ReadAhead(std::string path)
    : _path(std::move(path)), _thread([this] {
          // A failure is the task's to find and report again: nothing leaves
          // this thread.
          try {
              _result.index = _result.series.open(_path, &_cancel);
              _result.image = _result.series.at(static_cast<unsigned>(_result.index), &_cancel);
              _result.read = true;
          } catch (...) {
              _result.read = false;
          }
      }) {}

ReadAhead::~ReadAhead() {
    _cancel = true;
    result();
}

ReadAhead::Result& ReadAhead::result() {
    std::call_once(_joined, [this] { _thread.join(); });
    return _result;
}

void ReadAhead::start(const std::string& path) {
    std::shared_ptr<ReadAhead> read;
    try {
        read = std::make_shared<ReadAhead>(path);
    } catch (const std::exception&) {
        return;  // no thread or memory for it now: the task reads the file itself
    }
    std::shared_ptr<ReadAhead> old;
    {
        const std::lock_guard<std::mutex> guard(waiting().lock);
        old = std::exchange(waiting().read, std::move(read));
    }
}

std::shared_ptr<ReadAhead> ReadAhead::claim(const std::string& path) {
    const std::lock_guard<std::mutex> guard(waiting().lock);
    if (!waiting().read || waiting().read->_path != path) return nullptr;
    return std::exchange(waiting().read, nullptr);
}

void ReadAhead::drop() {
    std::shared_ptr<ReadAhead> old;
    {
        const std::lock_guard<std::mutex> guard(waiting().lock);
        old = std::exchange(waiting().read, nullptr);
    }
}

}  // namespace ostrel

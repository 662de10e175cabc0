// A program that reads an HDF5 series as the viewer's loader does (a
// LoaderSeries, in a reader process), driven line by line on its standard
// input, so that a test can kill it, its helper or its reader from outside:
//   open <path>   opens the series; prints "opened <index>" or "error <text>"
//   read <n>      reads frame n; prints "read <width> <height>" or "error <text>"
//   pids          prints "pids <helper> <reader>" (0 for none)
// It ends at the end of its input.
#include <unistd.h>

#include <iostream>
#include <string>

#include "ReaderTestKit.h"
#include "reader/LoaderSeries.h"
#include "reader/ReaderHost.h"

int main() {
    ostrel::ReaderHost::start(ostrel::ReaderHost::DEFAULT_TIME_LIMIT);
    ostrel::LoaderSeries series;
    for (std::string word; std::cin >> word;) {
        try {
            if (word == "open") {
                std::string path;
                std::cin >> path;
                std::cout << "opened " << series.open(path) << std::endl;
            } else if (word == "read") {
                unsigned n = 0;
                std::cin >> n;
                const auto image = series.at(n);
                std::cout << "read " << image.width() << " " << image.height() << std::endl;
            } else if (word == "pids") {
                const auto readers = ostrel::test::readersOf();
                std::cout << "pids " << ostrel::test::helperOf() << " "
                          << (readers.empty() ? 0 : readers.front()) << std::endl;
            }
        } catch (const std::exception& e) {
            std::cout << "error " << e.what() << std::endl;
        }
    }
    ostrel::ReaderHost::stop();
    return 0;
}

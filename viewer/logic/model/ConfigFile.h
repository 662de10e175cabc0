#pragma once
// A handle on a configuration file: its path and a character given at
// construction.

#include <string>

namespace ostrel {

class ConfigFile {
public:
    ConfigFile(const std::string& fileName, char character);

    bool fail() const { return _fail; }
    std::string fileName() const { return _fileName; }

private:
    std::string _fileName;
    [[maybe_unused]] char _character;  // stored; nothing reads it
    bool _fail = false;
};

}  // namespace ostrel

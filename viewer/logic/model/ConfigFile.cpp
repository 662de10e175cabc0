/*
 * Stores the path and character; construction opens no file.
 */
#include "model/ConfigFile.h"

namespace ostrel {

ConfigFile::ConfigFile(const std::string& fileName, char character)
    : _fileName(fileName), _character(character) {}

}  // namespace ostrel

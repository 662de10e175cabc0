#pragma once
// numpy oracles for the logic tests: frames go to raw files in a private
// temporary folder, /usr/bin/python3 runs a script on them and prints its
// answer, which the test reads back.

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <yimage/YImage.h>

namespace ostrel::test {

class PythonOracle {
public:
    PythonOracle() {
        static std::atomic<int> serial{0};
        _dir = std::filesystem::temp_directory_path() /
               ("ostrel_oracle_" + std::to_string(::getpid()) + "_" + std::to_string(serial++));
        std::filesystem::create_directories(_dir);
    }
    ~PythonOracle() {
        std::error_code ignored;
        std::filesystem::remove_all(_dir, ignored);
    }
    PythonOracle(const PythonOracle&) = delete;
    PythonOracle& operator=(const PythonOracle&) = delete;

    // The pixels of image as a raw file (row by row, x fastest); its path.
    std::string write(const std::string& name, const halvren::imglib::YImage& image) const {
        const std::string path = (_dir / name).string();
        std::ofstream out(path, std::ios::binary);
        out.write(image.data(), std::streamsize(image.size() * (image.typeBits() / 8)));
        return path;
    }

    // Runs script with the arguments; its standard output, split at blanks.
    // A failing script fails the test.
    std::vector<std::string> run(const std::string& script, const std::vector<std::string>& args) const {
        const std::string scriptPath = (_dir / "oracle.py").string();
        std::ofstream(scriptPath) << script;
        std::string command = "/usr/bin/python3 " + scriptPath;
        for (const std::string& a : args) command += " '" + a + "'";
        std::vector<std::string> words;
        FILE* pipe = ::popen(command.c_str(), "r");
        if (!pipe) {
            ADD_FAILURE() << "cannot run " << command;
            return words;
        }
        std::string output;
        char buffer[4096];
        std::size_t got;
        while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, got);
        const int status = ::pclose(pipe);
        EXPECT_EQ(status, 0) << command;
        std::istringstream in(output);
        for (std::string w; in >> w;) words.push_back(w);
        return words;
    }

private:
    std::filesystem::path _dir;
};

// The numpy dtype of an element type.
inline std::string dtypeOf(const halvren::imglib::YImage& image) {
    using namespace halvren::datatypes;
    const std::uint32_t bytes = image.typeBits() / 8;
    switch (image.type()) {
        case BOOL:
            return "bool";
        case CHAR:
            return "int8";
        case INT:
            return "int" + std::to_string(8 * bytes);
        case UINT:
            return "uint" + std::to_string(8 * bytes);
        default:
            return "float" + std::to_string(8 * bytes);
    }
}

}  // namespace ostrel::test

/*
 * Runs an outside command on a text by way of a temporary file and returns what it printed.
 */
#include "nexus_support.h"

#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace nexustest {

std::string runOnText(const std::string& command, const std::string& text, int& exitCode) {
    std::string path = (std::filesystem::temp_directory_path() / "halvren-nexus-XXXXXX").string();
    // mkstemp fills in the X's within path itself, so from here on path names the file just
    // created.
    const int fd = ::mkstemp(path.data());
    if (fd < 0) throw std::runtime_error("mkstemp failed");
    ::close(fd);
    {
        std::ofstream out(path, std::ios::binary);
        out << text;
    }
    std::string output;
    FILE* pipe = ::popen((command + " '" + path + "'").c_str(), "r");
    if (!pipe) {
        std::filesystem::remove(path);
        throw std::runtime_error("popen failed");
    }
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) output.append(buf, n);
    const int status = ::pclose(pipe);
    // Only a normal exit has an exit code; a command ended by a signal gives -1.
    exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::filesystem::remove(path);
    return output;
}

}  // namespace nexustest

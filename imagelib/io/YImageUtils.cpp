#include <yimage/YImageUtils.h>

#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <vector>

#include <halvren/YException.h>

namespace halvren::imglib::utils {

namespace {
bool isDigit(char c) { return c >= '0' && c <= '9'; }

std::string currentDirectory() {
    std::vector<char> buffer(1024);
    for (;;) {
        if (::getcwd(buffer.data(), buffer.size()) != nullptr) return std::string(buffer.data());
        if (errno != ERANGE || buffer.size() > (1u << 20))
            throw YNoFileAccessException(std::string("Error: cannot read the current directory: ") +
                                         std::strerror(errno));
        buffer.resize(buffer.size() * 2);
    }
}

void replaceAll(std::string& s, const std::string& what, const std::string& with) {
    for (std::size_t p = s.find(what); p != std::string::npos; p = s.find(what, p))
        s.replace(p, what.size(), with);
}
}  // namespace

boost::optional<std::string> findDate(const char* text, std::size_t length) {
    static const char* const months[] = {"jan/", "feb/", "mar/", "apr/", "may/", "jun/",
                                         "jul/", "aug/", "sep/", "oct/", "nov/", "dec/"};
    std::size_t p = 0;
    while (p < length) {
        if (length - p < 12 || !isDigit(text[p]) || !isDigit(text[p + 1]) || !isDigit(text[p + 2]) ||
            !isDigit(text[p + 3]) || (text[p + 4] != '-' && text[p + 4] != '/')) {
            ++p;
            continue;
        }
        std::size_t d;
        if (isDigit(text[p + 5]) && isDigit(text[p + 6]) && (text[p + 7] == '-' || text[p + 7] == '/')) {
            d = p + 8;
        } else {
            char month[4];
            for (int i = 0; i < 4; ++i)
                month[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[p + 5 + i])));
            bool found = false;
            for (const char* m : months) found = found || std::memcmp(month, m, 4) == 0;
            if (!found) {
                p += 6;
                continue;
            }
            d = p + 9;
        }
        if (!(isDigit(text[d]) && isDigit(text[d + 1]) && (text[d + 2] == 'T' || text[d + 2] == ' '))) {
            p = d + 1;
            continue;
        }
        std::size_t end = p;
        while (end < length && text[end] != '\n' && end - p < 1023) ++end;
        std::string date(text + p, end - p);
        if (!date.empty() && date.back() == '\r') date.pop_back();
        return date;
    }
    return boost::none;
}

void normalizePath(std::string& path) {
    if (path.empty()) return;
    if (path[0] != '/') path = currentDirectory() + "/" + path;
    const std::string given = path;
    replaceAll(path, "//", "/");
    // A trailing "/." or "/.." is a directory step like any other.
    const auto endsWith = [&](const char* tail) {
        const std::size_t n = std::strlen(tail);
        return path.size() >= n && path.compare(path.size() - n, n, tail) == 0;
    };
    if (endsWith("/.") || endsWith("/..")) path += '/';
    replaceAll(path, "/./", "/");
    for (std::size_t p = path.find("/../"); p != std::string::npos; p = path.find("/../")) {
        if (p == 0) throw YNoFileAccessException("Error: " + given + " is not a valid path");
        const std::size_t prev = path.rfind('/', p - 1);
        path.replace(prev, p + 4 - prev, "/");
    }
    if (path.size() > 1 && path.back() == '/') path.pop_back();
}

void parseFileName(std::string& path, std::string& extension, std::string& base, std::string& directory) {
    normalizePath(path);
    extension.clear();
    base.clear();
    directory.clear();
    if (path.empty() || path == "/") return;
    const std::size_t slash = path.rfind('/');
    directory = path.substr(0, slash);
    const std::string name = path.substr(slash + 1);
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos) {
        base = name;
    } else {
        base = name.substr(0, dot);
        extension = name.substr(dot + 1);
    }
}

}  // namespace halvren::imglib::utils

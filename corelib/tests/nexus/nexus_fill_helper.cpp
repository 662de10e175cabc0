// Fills a heap NeXus tree from commands on standard input and prints its XML
// form, so that trees built through other layers (the Python module) can be
// compared with one built by the library's own calls. One command a line,
// words separated by single spaces:
//   group <path>                      newPath(path, GROUP)
//   data <path>                       newPath(path, DATA), empty value
//   attr <path>                       addAttribute of the group or data set
//                                     above path (absolute), empty value
//   data|attr <path> int <v>          ... setValue(int)
//   data|attr <path> float <v>        ... setValue(float)
//   data|attr <path> text [<s>]       ... setValue(string); an absent word is ""
//   data|attr <path> ints [<v>...]    ... setValue(first int, n), n may be 0
//   data|attr <path> floats <v>...    ... setValue(first float, n)
//   data|attr <path> texts <s>...     ... setValue(first string, n)
//   erase <path>                      root().eraseChild(path)
#include <cstdio>
#include <exception>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

#include <halvren/YNeXusTree.h>

using namespace halvren;
using namespace halvren::nexus;
using Node = YNeXusNode;

namespace {
std::vector<std::string> words(const std::string& line) {
    std::vector<std::string> out;
    std::size_t at = 0;
    while (at <= line.size()) {
        std::size_t space = line.find(' ', at);
        if (space == std::string::npos) space = line.size();
        out.push_back(line.substr(at, space - at));
        at = space + 1;
    }
    return out;
}

void fill(YAbstractNeXusData<std::allocator<char>>& node, const std::vector<std::string>& w) {
    if (w.size() < 3) return;
    const std::string& kind = w[2];
    const std::vector<std::string> rest(w.begin() + 3, w.end());
    if (kind == "int") {
        node.setValue(std::stoi(rest.at(0)));
    } else if (kind == "float") {
        node.setValue(std::stof(rest.at(0)));
    } else if (kind == "text") {
        node.setValue(rest.empty() ? std::string() : rest[0]);
    } else if (kind == "ints") {
        std::vector<int> v;
        for (const auto& s : rest) v.push_back(std::stoi(s));
        const int none = 0;
        node.setValue(v.empty() ? none : v[0], static_cast<std::uint32_t>(v.size()));
    } else if (kind == "floats") {
        std::vector<float> v;
        for (const auto& s : rest) v.push_back(std::stof(s));
        if (v.empty()) throw std::runtime_error("floats without values");
        node.setValue(v[0], static_cast<std::uint32_t>(v.size()));
    } else if (kind == "texts") {
        node.setValue(rest.at(0), static_cast<std::uint32_t>(rest.size()));
    } else {
        throw std::runtime_error("unknown value kind " + kind);
    }
}
}  // namespace

int main() {
    try {
        YNeXusTree tree;
        std::string line;
        while (std::getline(std::cin, line)) {
            if (line.empty()) continue;
            const std::vector<std::string> w = words(line);
            if (w.size() < 2) throw std::runtime_error("bad command: " + line);
            if (w[0] == "group") {
                tree.newPath(w[1], GROUP);
            } else if (w[0] == "data") {
                fill(tree.newPath(w[1], DATA).asAbstractData(), w);
            } else if (w[0] == "attr") {
                const std::size_t slash = w[1].rfind('/');
                const std::string parent = slash == 0 ? "/" : w[1].substr(0, slash),
                                  name = w[1].substr(slash + 1);
                Node& owner = tree.at(parent);
                YNeXusAttribute* a = owner.type() == DATA
                                         ? owner.asData().addAttribute(name, datatypes::NONE, 0)
                                         : owner.asGroup().addAttribute(name, datatypes::NONE, 0);
                fill(*a, w);
            } else if (w[0] == "erase") {
                tree.root().eraseChild(w[1]);
            } else {
                throw std::runtime_error("bad command: " + line);
            }
        }
        const std::string xml = tree.toXml();
        std::fwrite(xml.data(), 1, xml.size(), stdout);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}

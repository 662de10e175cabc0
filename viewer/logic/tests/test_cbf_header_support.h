#pragma once
// Files and peers of the CBF header rewrite tests: a private temporary
// directory, whole-file reads and writes, CBF files from our writer and from
// fabio, and the reading back of rewritten files by fabio and pycbf in a
// /usr/bin/python3 process of their own.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <yimage/YImage.h>
#include <yimage/YImageWriter.h>

#include "PythonOracle.h"

namespace ostrel::test {

namespace fs = std::filesystem;

class TempDir {
public:
    explicit TempDir(const std::string& tag) {
        static std::atomic<int> serial{0};
        std::string pattern =
            (fs::temp_directory_path() / ("ostrel_" + tag + "_" + std::to_string(::getpid()) + "_" +
                                          std::to_string(serial++) + "_XXXXXX"))
                .string();
        if (!::mkdtemp(pattern.data())) throw std::runtime_error("cannot make a temporary directory");
        _path = pattern;
    }
    ~TempDir() {
        std::error_code ignored;
        fs::permissions(_path, fs::perms::owner_all, fs::perm_options::add, ignored);
        fs::remove_all(_path, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const fs::path& path() const { return _path; }
    std::string file(const std::string& name) const { return (_path / name).string(); }
    // The names in the directory, sorted.
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& entry : fs::directory_iterator(_path))
            out.push_back(entry.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }

private:
    fs::path _path;
};

inline std::string readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void writeBytes(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
}

// A small frame of varied counts (so that the byte offset section holds all
// kinds of bytes, ';' and '#' and line ends among them) with its header.
inline halvren::imglib::YImage testFrame(int seed, const halvren::imglib::YImageOptionalData& header) {
    halvren::imglib::YImage image(24, 16, 0);
    auto* p = reinterpret_cast<std::int32_t*>(image.data());
    std::uint32_t state = 2463534242u + static_cast<std::uint32_t>(seed);
    for (std::size_t i = 0; i < image.size(); ++i) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        p[i] = static_cast<std::int32_t>(state % 300) + (i % 7 == 0 ? 20000 : 0) - (i % 97 == 0 ? 100000 : 0);
    }
    image.setOptionalData(header);
    return image;
}

inline void writeOurCbf(const std::string& path, int seed,
                        const halvren::imglib::YImageOptionalData& header) {
    halvren::imglib::YImageWriter::write(testFrame(seed, header), path, halvren::imglib::YImageWriter::CBF);
}

// fabio writes one CBF file per (path, header lines) pair, header lines
// joined by CR LF; the pixels are random counts of a seed.
inline void writeFabioCbfs(const std::vector<std::pair<std::string, std::string>>& files) {
    static const char* script = R"(
import sys, fabio, numpy as np
from fabio.cbfimage import CbfImage
lines = open(sys.argv[1], encoding='latin-1').read().split('\n')
for k, line in enumerate(l for l in lines if l):
    path, header = line.split('\t')
    data = np.random.default_rng(k).integers(-5, 70000, size=(16, 24)).astype(np.int32)
    img = CbfImage(data=data, header={'_array_data.header_convention': '"PILATUS_1.2"',
                                      '_array_data.header_contents': header.replace('|', '\r\n')})
    img.write(path)
print('ok')
)";
    PythonOracle oracle;
    std::ostringstream list;
    for (const auto& [path, header] : files) list << path << '\t' << header << '\n';
    const std::string listPath = oracle.write("files.txt", halvren::imglib::YImage());
    writeBytes(listPath, list.str());
    EXPECT_EQ(oracle.run(script, {listPath}), std::vector<std::string>{"ok"});
}

// fabio and pycbf read each rewritten file beside its original: the pixels
// are equal, the Content-MD5 matches the binary section, pycbf reads the
// file with its digest check, and the header text of both readers holds each
// expected line. Checks are (original, rewritten, expected lines).
struct PeerCheck {
    std::string original;
    std::string rewritten;
    std::vector<std::string> lines;
};

inline void checkWithPeers(const std::vector<PeerCheck>& checks) {
    static const char* script = R"(
import sys, base64, hashlib, fabio, numpy as np, pycbf
def pycbf_read(path):
    h = pycbf.cbf_handle_struct()
    h.read_file(path.encode(), pycbf.MSG_DIGEST)
    h.find_category(b'array_data')
    h.find_column(b'header_contents')
    header = h.get_value()
    header = header.decode('latin-1') if isinstance(header, bytes) else header
    h.find_column(b'data')
    p = h.get_integerarrayparameters_wdims_fs()
    data = np.frombuffer(h.get_integerarray_as_string(), dtype=np.int32).reshape(p[10], p[9])
    return header, data
def md5_ok(path):
    raw = open(path, 'rb').read()
    at = raw.index(b'\x0c\x1a\x04\xd5') + 4
    size = int(raw.split(b'X-Binary-Size: ')[1].split(b'\r\n')[0])
    digest = raw.split(b'Content-MD5: ')[1].split(b'\r\n')[0]
    return base64.b64encode(hashlib.md5(raw[at:at + size]).digest()) == digest
bad = []
for line in open(sys.argv[1], encoding='latin-1').read().split('\n'):
    if not line: continue
    original, rewritten, *expected = line.split('\t')
    old = fabio.open(original)
    new = fabio.open(rewritten)
    text = new.header.get('_array_data.header_contents', '')
    ptext, pdata = pycbf_read(rewritten)
    if not np.array_equal(old.data, new.data): bad.append(rewritten + ':fabio-pixels')
    if not np.array_equal(old.data, pdata): bad.append(rewritten + ':pycbf-pixels')
    if not md5_ok(rewritten): bad.append(rewritten + ':md5')
    for e in expected:
        if e not in text.splitlines(): bad.append(rewritten + ':fabio-missing:' + e.replace(' ', '_'))
        if e not in ptext.splitlines(): bad.append(rewritten + ':pycbf-missing:' + e.replace(' ', '_'))
print(' '.join(bad) if bad else 'ok')
)";
    PythonOracle oracle;
    std::ostringstream list;
    for (const PeerCheck& c : checks) {
        list << c.original << '\t' << c.rewritten;
        for (const std::string& l : c.lines) list << '\t' << l;
        list << '\n';
    }
    const std::string listPath = oracle.write("checks.txt", halvren::imglib::YImage());
    writeBytes(listPath, list.str());
    EXPECT_EQ(oracle.run(script, {listPath}), std::vector<std::string>{"ok"});
}

}  // namespace ostrel::test

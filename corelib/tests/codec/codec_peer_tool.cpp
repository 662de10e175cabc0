// Command-line face of the codec for the peer checks, which run in a Python
// process of their own. Files hold raw bytes.
//
//   codec_peer_tool encode <filter> <in> <out>         YCompression::encode (filter -1..2)
//   codec_peer_tool decode <filter> <in> <out> <size>  YCompression::decode into size bytes
//   codec_peer_tool lz4 <blockSize> <in> <out>         YCompression::lz4Encode
//   codec_peer_tool stream <kernel> <e> <in> <out>     bitshuffle/LZ4 stream without header,
//                                                      kernel 0 scalar, 1 SSE2, 2 AVX2
//   codec_peer_tool unstream <kernel> <e> <in> <out> <elements>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include <halvren/YCompression.h>
#include <halvren/YException.h>
#include "YBitshuffle_p.h"

using halvren::image::YCompression;

namespace {

// Runs one codec operation per process: main picks the mode from the first argument, reads the
// whole input file into memory, sizes an output buffer, calls the codec and writes the bytes that
// count as result. Errors travel as exceptions to the handlers at the end of main, which print
// them to stderr. The exit code tells the caller what happened: 0 done, 1 failed, 2 wrong usage, 3
// kernel not available.
std::vector<char> readAll(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    if (!f) throw std::runtime_error("cannot read " + path);
    return std::vector<char>(std::istreambuf_iterator<char>(f), {});
}

// The single check after the write also catches a failed open, since the stream's fail bit stays
// set.
void writeAll(const std::string& path, const char* p, std::size_t n) {
    std::ofstream f(path, std::ios::binary);
    f.write(p, static_cast<std::streamsize>(n));
    if (!f) throw std::runtime_error("cannot write " + path);
}

}  // namespace

int main(int argc, char** argv) {
    try {
        const std::vector<std::string> a(argv + 1, argv + argc);
        // Both modes share this branch, but a[1] is the filter for encode and the block size for
        // lz4.
        if (a.size() >= 4 && (a[0] == "encode" || a[0] == "lz4")) {
            const std::vector<char> in = readAll(a[2]);
            const auto n = static_cast<std::uint32_t>(in.size());
            const auto filter =
                a[0] == "lz4" ? YCompression::LZ4 : static_cast<YCompression::FILTER>(std::stoi(a[1]));
            // The added n keeps the capacity at n or more whatever the bound gives; encode refuses
            // less.
            std::vector<char> out(YCompression::compressionBound(filter, n) + n);
            // Goes in as the capacity and comes back as the number of bytes written.
            std::uint32_t size = static_cast<std::uint32_t>(out.size());
            if (a[0] == "lz4")
                YCompression::lz4Encode(in.data(), n, out.data(), size, std::stoul(a[1]));
            else
                YCompression::encode(filter, in.data(), n, out.data(), size);
            writeAll(a[3], out.data(), size);
        } else if (a.size() >= 5 && a[0] == "decode") {
            const std::vector<char> in = readAll(a[2]);
            std::vector<char> out(std::stoul(a[4]));
            std::uint32_t size = static_cast<std::uint32_t>(out.size());
            YCompression::decode(static_cast<YCompression::FILTER>(std::stoi(a[1])), in.data(),
                                 static_cast<std::uint32_t>(in.size()), out.data(), size);
            writeAll(a[3], out.data(), size);
        } else if (a.size() >= 5 && (a[0] == "stream" || a[0] == "unstream")) {
            using namespace halvren::codec;
            setActiveKernel(static_cast<Kernel>(std::stoi(a[1])));
            // Reading the kernel back shows whether the request took effect; otherwise a peer
            // check would pass on a different kernel than it named.
            if (activeKernel() != static_cast<Kernel>(std::stoi(a[1]))) {
                std::cerr << "kernel not available on this processor\n";
                return 3;
            }
            const std::size_t e = std::stoul(a[2]);
            const std::vector<char> in = readAll(a[3]);
            // The stream has no header to carry the block size, so both directions derive it from
            // e; e = 4 gives 2048 elements.
            const std::size_t block = bitshuffleBlockSize(e);
            if (a[0] == "stream") {
                // Counts whole elements: 10 bytes with e = 4 give 2, and the last 2 bytes are left
                // out.
                const std::uint64_t n = in.size() / e;
                std::vector<char> out(bitshuffleLz4Bound(n, e, block));
                const StreamResult r = bitshuffleLz4Compress(in.data(), n, e, block, out.data(), out.size());
                if (r.status != StreamStatus::Ok) throw std::runtime_error("stream compression failed");
                writeAll(a[4], out.data(), r.bytes);
            } else {
                // The branch guarantees five arguments only. at() turns a missing count into an
                // exception and exit code 1.
                const std::uint64_t n = std::stoull(a.at(5));
                std::vector<char> out(n * e);
                const StreamResult r = bitshuffleLz4Decompress(in.data(), in.size(), n, e, block, out.data());
                if (r.status != StreamStatus::Ok) throw std::runtime_error("stream decompression failed");
                // Writes the whole buffer, because r.bytes counts the stream bytes read here, not
                // the decoded ones.
                writeAll(a[4], out.data(), out.size());
            }
        } else {
            std::cerr << "usage: see the head of codec_peer_tool.cpp\n";
            return 2;
        }
    } catch (const halvren::YException& e) {
        // The type name lets the caller tell kinds of codec errors apart; its spelling depends on
        // the compiler.
        std::cerr << typeid(e).name() << ": " << e.what() << '\n';
        return 1;
    } catch (const std::exception& e) {
        // Also reached by arguments that stoi or stoul cannot parse.
        std::cerr << e.what() << '\n';
        return 1;
    }
    return 0;
}

/*
 * Packs replies for the sockets, carries exceptions across them as a kind and a text, copies
 * pixels out of another process and looks after the names of shared-memory segments. A reader that
 * catches an exception turns it into a Failure with failureOf, sends that through record, and
 * throwFailure raises the matching exception from it on the receiving end. For frames left in the
 * reader's heap, framePixelBytes checks the announced size and copyFromReader fetches the bytes.
 * Segment names are built and parsed by a matching pair of functions, which the clean-up of
 * leftovers relies on. Nothing here keeps state between calls.
 */
#include "reader/ReaderProtocol.h"

#include <dirent.h>
#include <sys/mman.h>
#include <sys/uio.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <new>

#include <halvren/YCheckedSize.h>
#include <halvren/YDataTypes.h>
#include <halvren/YException.h>
#include <halvren/YProcessIdentity.h>
#include <halvren/YShmNameGuard.h>
#include <halvren/YThreadPool.h>

namespace ostrel::reader {

std::string record(const void* header, std::size_t headerBytes, const std::string& tail1,
                   const std::string& tail2) {
    // The length is passed explicitly because the header is raw memory: a zero byte in it must not
    // end the string.
    std::string bytes(static_cast<const char*>(header), headerBytes);
    bytes += tail1;
    bytes += tail2;
    return bytes;
}

// Rethrows the exception so that the catch clauses sort it by type. Whatever matches no listed
// kind becomes Other, so only its text survives the trip and throwFailure raises a plain
// YException for it.
Failure failureOf(const std::exception_ptr& error, std::string& text) {
    try {
        std::rethrow_exception(error);
    } catch (const halvren::YNoFileAccessException& e) {
        text = e.what();
        return Failure::NoFileAccess;
    } catch (const halvren::YImageCorruptedException& e) {
        text = e.what();
        return Failure::ImageCorrupted;
    } catch (const halvren::YUnknownFormatException& e) {
        text = e.what();
        return Failure::UnknownFormat;
    } catch (const halvren::YOutOfRangeException& e) {
        text = e.what();
        return Failure::OutOfRange;
    } catch (const halvren::YRuntimeException& e) {
        text = e.what();
        return Failure::Runtime;
    } catch (const halvren::YBadParameterException& e) {
        text = e.what();
        return Failure::BadParameter;
    } catch (const halvren::YNotImplementedException& e) {
        text = e.what();
        return Failure::NotImplemented;
    } catch (const halvren::YTimeoutException& e) {
        text = e.what();
        return Failure::Timeout;
    } catch (const std::bad_alloc&) {
        // std::bad_alloc is itself a std::exception, so this clause has to stay above the general
        // one or NoMemory would never be reported.
        text = "Not enough memory to read the image";
        return Failure::NoMemory;
    } catch (const std::exception& e) {
        text = e.what();
        return Failure::Other;
    } catch (...) {
        text = "Unknown failure";
        return Failure::Other;
    }
}

void throwFailure(Failure failure, const std::string& text) {
    switch (failure) {
        case Failure::NoFileAccess:
            throw halvren::YNoFileAccessException(text);
        case Failure::ImageCorrupted:
            throw halvren::YImageCorruptedException(text);
        case Failure::UnknownFormat:
            throw halvren::YUnknownFormatException(text);
        case Failure::OutOfRange:
            throw halvren::YOutOfRangeException(text);
        case Failure::Runtime:
            throw halvren::YRuntimeException(text);
        case Failure::BadParameter:
            throw halvren::YBadParameterException(text);
        case Failure::NotImplemented:
            throw halvren::YNotImplementedException(text);
        case Failure::Timeout:
            // A reply carries only the kind and the text, so the exception's first argument is 0.0
            // here, whatever the original held.
            throw halvren::YTimeoutException(0.0, text);
        case Failure::NoMemory:
            throw std::bad_alloc();
        case Failure::None:
        case Failure::Other:
            break;
    }
    // Reached for None and Other, and also for a number outside the enum, which a record could
    // hold; the function therefore throws in every case, as [[noreturn]] demands.
    throw halvren::YException(text);
}

std::string secondsText(std::chrono::milliseconds time) {
    char text[32];
    const auto [end, error] =
        std::to_chars(text, text + sizeof text, double(time.count()) / 1000.0, std::chars_format::fixed, 3);
    // Should the conversion fail, whole seconds are used. That text has no point, and the test for
    // one below keeps "10" from being stripped to "1".
    std::string result = error == std::errc() ? std::string(text, end) : std::to_string(time.count() / 1000);
    if (result.find('.') != std::string::npos) {
        while (result.back() == '0') result.pop_back();
        // 250 ms gives "0.250" and then "0.25"; 10000 ms gives "10.000", then "10." and, with the
        // point dropped here, "10".
        if (result.back() == '.') result.pop_back();
    }
    return result;
}

std::uint64_t framePixelBytes(const ReaderReply& reply) {
    using namespace halvren::datatypes;
    if (reply.type < NONE || reply.type > FLOAT || reply.typeBits == 0 || reply.typeBits > 64 ||
        reply.typeBits % 8 != 0)
        throw halvren::YRuntimeException("its frame has the pixel type " + std::to_string(reply.type) +
                                         " of " + std::to_string(reply.typeBits) + " bits");
    constexpr std::uint32_t largestExtent = 0x7fffffff;
    // The product of two 32-bit extents always fits 64 bits, so only the multiplication by the
    // bytes per pixel needs the overflow check. A frame of 1000 x 1000 pixels of 32 bits must
    // announce exactly 4000000 bytes, while 16384 x 8192 of 32 bits comes to 2^29 bytes and is
    // refused.
    const auto bytes = halvren::checkedMul(std::uint64_t(reply.width) * reply.height, reply.typeBits / 8);
    if (reply.width == 0 || reply.height == 0 || reply.width > largestExtent ||
        reply.height > largestExtent || !bytes || *bytes != reply.pixelBytes ||
        *bytes >= (std::uint64_t(1) << 29))
        throw halvren::YRuntimeException("its frame of " + std::to_string(reply.width) + " x " +
                                         std::to_string(reply.height) + " pixels of " +
                                         std::to_string(reply.typeBits) + " bits has " +
                                         std::to_string(reply.pixelBytes) + " bytes");
    return *bytes;
}

namespace {
// The word mayReadMemoryOf reads: every copy of this program has it.
const std::uint64_t SAME_IN_EVERY_READER = 0x6f7374726572656eULL;
}  // namespace

std::uint64_t memoryProbe() noexcept { return reinterpret_cast<std::uintptr_t>(&SAME_IN_EVERY_READER); }

bool mayReadMemoryOf(int pid, std::uint64_t probe) noexcept {
    std::uint64_t word = 0;
    iovec local{&word, sizeof word};
    iovec remote{reinterpret_cast<void*>(std::uintptr_t(probe)), sizeof word};
    // The value is compared as well as the count: a read that succeeds at an address holding
    // something else must not pass for access to a reader.
    return ::process_vm_readv(pid, &local, 1, &remote, 1, 0) == ssize_t(sizeof word) &&
           word == SAME_IN_EVERY_READER;
}

int copyFromReader(int pid, std::uint64_t from, char* to, std::uint64_t bytes) noexcept {
    constexpr std::uint64_t piece = HANDOVER_PIECE;
    std::atomic<int> failure{0};
    const auto copy = [&](std::size_t k) {
        // The last piece takes what is left: 10 MiB are copied as pieces of 4, 4 and 2 MiB.
        const std::uint64_t at = k * piece, n = std::min(piece, bytes - at);
        iovec local{to + at, std::size_t(n)};
        iovec remote{reinterpret_cast<void*>(std::uintptr_t(from + at)), std::size_t(n)};
        const ssize_t got = ::process_vm_readv(pid, &local, 1, &remote, 1, 0);
        // A short read sets no errno, hence EFAULT. A failed piece does not stop the others, so on
        // an error the target may be partly filled, and with several failures the one stored last
        // is returned.
        if (got != ssize_t(n)) failure = got < 0 ? errno : EFAULT;
    };
    const std::size_t pieces = std::size_t((bytes + piece - 1) / piece);
    try {
        halvren::parallelFor(pieces, copy);
    } catch (...) {
        // No thread to spare: the pieces one after the other.
        failure = 0;
        // Starts again from the first piece, including any already copied; the failure was cleared
        // above so that only this pass decides the result.
        for (std::size_t k = 0; k < pieces; ++k) copy(k);
    }
    return failure.load();
}

std::string segmentName(std::uint64_t identity, std::uint32_t generation) {
    char text[64];
    // Padding to 16 digits puts the underscore at a fixed place, where segmentMaker looks for it:
    // identity 0x1234abcd with generation 3 gives "000000001234abcd_3" after the prefix.
    std::snprintf(text, sizeof text, "%016llx_%u", static_cast<unsigned long long>(identity), generation);
    return SEGMENT_PREFIX + std::string(text);
}

std::uint64_t segmentMaker(const std::string& name) {
    const std::size_t prefix = std::strlen(SEGMENT_PREFIX);
    // 18 is the shortest tail possible: 16 digits, the underscore and one digit of generation.
    // Checking the size first also keeps the index of the underscore within the name.
    if (name.size() < prefix + 18 || name.compare(0, prefix, SEGMENT_PREFIX) != 0 || name[prefix + 16] != '_')
        return 0;
    std::uint64_t identity = 0;
    const char* begin = name.data() + prefix;
    const auto [end, error] = std::from_chars(begin, begin + 16, identity, 16);
    // from_chars stops quietly at the first character that is no hexadecimal digit, so the end
    // must be compared to be sure that all 16 were read.
    if (error != std::errc() || end != begin + 16) return 0;
    for (std::size_t k = prefix + 17; k < name.size(); ++k)
        if (name[k] < '0' || name[k] > '9') return 0;
    return identity;
}

void populatePages(void* address, std::size_t bytes, int advice) noexcept {
    // A multiple of the page size, since madvise takes only page-aligned starts; the address
    // passed in must be aligned too.
    constexpr std::size_t piece = std::size_t(4) << 20;
    auto* begin = static_cast<char*>(address);
    try {
        halvren::parallelFor((bytes + piece - 1) / piece, [&](std::size_t k) {
            ::madvise(begin + k * piece, std::min(piece, bytes - k * piece), advice);
        });
    } catch (...) {
        // Advice only: the copy faults the pages in.
    }
}

void removeLeftSegments(int pid) noexcept {
    DIR* dir = ::opendir("/dev/shm");
    if (!dir) return;
    while (const struct dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        const std::uint64_t maker = segmentMaker(name);
        if (maker == 0) continue;
        // The low 32 bits of an identity are compared with the pid: 0x0000abcd00001234 belongs to
        // pid 0x1234, or 4660. The liveness test below gets the whole identity, not just this
        // half.
        if (pid > 0 && std::uint32_t(maker) != std::uint32_t(pid)) continue;
        // Another user's object is left alone there.
        if (!halvren::shm::processAlive(maker)) halvren::shm::YShmNameGuard::removeSharedMemory(name);
    }
    ::closedir(dir);
}

}  // namespace ostrel::reader

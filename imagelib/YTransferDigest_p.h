#pragma once
// The digest of the bytes a message-queue transfer leaves in its data
// segment, for the receiver to tell that nobody changed them since (random
// damage, not a forger: this is no cryptographic digest). The pixel bytes of
// an image are digested in the copies that already move them, into the
// segment and out of it; the few other bytes (headers, shape, metadata) in a
// pass of their own.

#include <cstddef>
#include <cstdint>
#include <optional>

#include <yimage/YImageExport.h>

namespace halvren::imglib::detail {

// The digest of n bytes: pieces of 2 MiB on the library's worker threads,
// their digests digested in their order, so that it is the same whatever the
// number of threads.
YIMAGE_EXPORT std::uint64_t transferDigest(const unsigned char* p, std::size_t n);

// Copies n bytes from `from` to `to` (which do not overlap) and returns
// transferDigest of them, taken from the words the copy loaded: what it
// returns is the digest of what it wrote, whoever writes into `from`
// meanwhile.
YIMAGE_EXPORT std::uint64_t copyWithDigest(unsigned char* to, const unsigned char* from, std::size_t n);

struct SharedMapping;
// The same where `to` or `from` lies in a mapping of a shared object that
// may be cut short meanwhile (YSegmentGuard_p.h): null when it was.
std::optional<std::uint64_t> copyWithDigest(unsigned char* to, const unsigned char* from, std::size_t n,
                                            const SharedMapping& mapping);

}  // namespace halvren::imglib::detail

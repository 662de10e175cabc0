// An outside program linked against the installed libYImage alone: reads the
// CBF named on its command line and prints its size, element bits and the sum
// of its 32-bit pixels.
#include <yimage/YImage.h>
#include <yimage/YReadImage.h>

#include <halvren/YException.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    try {
        halvren::imglib::YImage image;
        halvren::imglib::readImage(image, argv[1]);
        if (image.typeBits() != 32) return 3;
        const std::int64_t count = std::int64_t(image.width()) * image.height();
        std::int64_t sum = 0;
        for (std::int64_t i = 0; i < count; ++i) {
            std::int32_t v;
            std::memcpy(&v, image.cdata() + 4 * i, sizeof v);
            sum += v;
        }
        std::printf("%d %d %u %lld\n", image.width(), image.height(), image.typeBits(), (long long)sum);
        return 0;
    } catch (const halvren::YException& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}

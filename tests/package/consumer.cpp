/*
 * Converts three ints to doubles, then asks for an unsupported conversion; success means
 * YNotImplementedException arrived, and its text is printed with the second value, -2.
 */
#include <halvren/YBasicImage.h>
#include <halvren/YException.h>

#include <cstdio>

int main() {
    using namespace halvren;
    const int px[] = {1, -2, 3};
    image::YHeapImage img(px, 3u);
    const image::YHeapImage f = img.asType(datatypes::FLOAT, 64);
    try {
        img.asType(datatypes::UINT, 24);
    } catch (const YNotImplementedException& e) {
        std::printf("%s; %g\n", e.what(), reinterpret_cast<const double*>(f.cdata())[1]);
        return 0;
    }
    return 1;
}

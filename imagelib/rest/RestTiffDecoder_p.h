#pragma once
// Decodes one TIFF image held in memory into a pixel store. Private to the
// detector clients: the library's TIFF reader takes this place once it reads
// from memory (YTifReader on a YBasicImageData).

#include <string>

#include "YBasicImage.h"
#include "YBasicImageData.h"

namespace halvren::imglib::detail {

// The first image of the TIFF bytes, one sample per pixel, 8 to 64 bits
// (unsigned, signed or IEEE float), in strips of any compression libtiff
// decodes. Failures throw YImageCorruptedException "Image <name> is corrupted. "
// followed by the reason.
image::YHeapImage decodeTiff(const image::YImageData& bytes, const std::string& name);

}  // namespace halvren::imglib::detail

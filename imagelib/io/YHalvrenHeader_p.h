#pragma once
// The "#" header lines of acquisition values (CBF header contents, the text in
// our TIFF header blocks): the parser that reads them into metadata and the
// writer that produces them, rewriting the lines of a raw header in place.

#include <cstddef>
#include <string>

#include <yimage/YBasicImageOptionalData.h>

namespace halvren::imglib::detail {

// Parses the lines of text[0, n) into metadata: every key met sets its field,
// the collection date is set from the first date of the text (cleared when
// there is none), mode_register is set to 0. Never throws for the text.
YIMAGE_EXPORT void parseHalvrenHeader(const char* text, std::size_t n, YImageOptionalData& metadata);

// The header text of a record (taken by value: fields are cleared in the copy
// as their lines are written).
YIMAGE_EXPORT std::string setHalvrenHeader(YImageOptionalData metadata);

}  // namespace halvren::imglib::detail

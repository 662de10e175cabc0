#pragma once
// Which file names are HDF5 files, by the one table of formats that also
// chooses the readers and the writer: what the image series opens as an HDF5
// master file and what the viewer saves with the HDF5 writer.

#include <string>
#include <string_view>

#include <yimage/YImageExport.h>

namespace halvren::imglib {

// Whether a file-name ending, without its dot, names an HDF5 file: "h5" or
// "hdf5" in any case.
YIMAGE_EXPORT bool isHdf5Ending(std::string_view ending);

// Whether YImageSeries::open opens the name as an HDF5 master file: the
// ending of the normalised name's last part (the text after its last ".")
// is an HDF5 ending. A name that cannot be normalised (a ".." above the
// root) is none.
YIMAGE_EXPORT bool isHdf5FileName(const std::string& fileName);

}  // namespace halvren::imglib

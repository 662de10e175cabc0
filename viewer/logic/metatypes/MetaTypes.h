#pragma once
// The library types that travel in queued signals between the viewer's
// threads, registered once under their full names.
#include <yimage/YImage.h>
#include <QMetaType>

Q_DECLARE_METATYPE(halvren::imglib::YImage)
Q_DECLARE_METATYPE(halvren::imglib::YImage::ImageData)
Q_DECLARE_METATYPE(halvren::imglib::YImage::OptionalData)

namespace ostrel {

// Registers the types above as "halvren::imglib::YImage",
// "halvren::imglib::YImage::ImageData" and "halvren::imglib::YImage::OptionalData".
// Safe to call from any thread, any number of times.
void registerMetaTypes();

}  // namespace ostrel

/*
 * Hands the image types to Qt's runtime type system from one static initializer.
 */
#include "metatypes/MetaTypes.h"

namespace ostrel {

void registerMetaTypes() {
    // A concurrent first caller blocks here until the registrations finish.
    static const bool registered = [] {
        qRegisterMetaType<halvren::imglib::YImage>("halvren::imglib::YImage");
        qRegisterMetaType<halvren::imglib::YImage::ImageData>("halvren::imglib::YImage::ImageData");
        qRegisterMetaType<halvren::imglib::YImage::OptionalData>("halvren::imglib::YImage::OptionalData");
        return true;
    }();
    (void)registered;
}

}  // namespace ostrel

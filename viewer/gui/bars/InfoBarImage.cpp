#include "InfoBarImage.h"

namespace ostrel {

InfoBarImage::InfoBarImage(int syncClass, SubWindow* subWindow) : InfoBar(syncClass, subWindow) {}
void InfoBarImage::setText() {}
void InfoBarImage::reset() {}
halvren::imglib::YImageOptionalData InfoBarImage::apply() { return halvren::imglib::YImageOptionalData(); }
void InfoBarImage::writeHeaderToAllImages() {}
void InfoBarImage::_newImageSlot() {}

}  // namespace ostrel

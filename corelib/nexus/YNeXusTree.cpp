// The heap form of the NeXus tree and its XML form.
#include "YNeXusTree_impl.h"

template class halvren::nexus::YBasicNeXusTree<std::allocator<char>>;

// The heap form of the NeXus node classes.
#include "YNeXus_impl.h"

using YHeapAlloc = std::allocator<char>;
Y_NEXUS_INSTANTIATE_FORM(YHeapAlloc)
Y_NEXUS_INSTANTIATE_COPIES(YHeapAlloc, YHeapAlloc)
#define Y_INST(T) Y_NEXUS_VALUE_INSTANCES(YHeapAlloc, T)
Y_ALL_TYPES(Y_INST)
#undef Y_INST

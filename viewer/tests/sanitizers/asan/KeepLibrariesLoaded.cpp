// Loaded first (LD_PRELOAD) into the programs of the AddressSanitizer run.
// Mesa's OpenGL loader unloads its driver when the process ends, before
// LeakSanitizer looks at the heap: the pointers the driver kept in its own
// data are gone with it, so what it allocated for the life of the process
// looks lost, and its frames, in a library no longer mapped, carry no name a
// suppression could match. Here dlclose does nothing: every library stays
// mapped until the process ends, its data is searched for pointers like any
// other, and a finding inside it names its library. Built without
// instrumentation and without the sanitizer's runtime; the runtime must let
// this library come before it (verify_asan_link_order=0).

extern "C" int dlclose(void*) { return 0; }

#pragma once
// The Boost.Interprocess settings of the library, fixed for every program
// that includes its headers, whatever its build passes. Locks of Boost in
// shared memory (a segment's allocator and index, a queue's mutex) cannot
// tell a dead holder: a process killed while holding one would hang every
// other user of the segment for good. With these, a lock not obtained within
// 5 s fails instead (the library reports it as YTimeoutException; the segment
// must then be made anew). They change inline code of Boost, so all parts of
// a program must see the same ones: this header comes before any header of
// Boost.Interprocess, and a build that included one first without them is
// refused.

#if defined(BOOST_INTERPROCESS_DETAIL_WORKAROUND_HPP) && \
    !defined(BOOST_INTERPROCESS_ENABLE_TIMEOUT_WHEN_LOCKING)
#error \
    "Boost.Interprocess was included before the Halvren headers without BOOST_INTERPROCESS_ENABLE_TIMEOUT_WHEN_LOCKING: include the Halvren headers first, or define BOOST_INTERPROCESS_ENABLE_TIMEOUT_WHEN_LOCKING and BOOST_INTERPROCESS_TIMEOUT_WHEN_LOCKING_DURATION_MS=5000 for the whole build"
#endif
#ifndef BOOST_INTERPROCESS_ENABLE_TIMEOUT_WHEN_LOCKING
#define BOOST_INTERPROCESS_ENABLE_TIMEOUT_WHEN_LOCKING
#endif
#ifndef BOOST_INTERPROCESS_TIMEOUT_WHEN_LOCKING_DURATION_MS
#define BOOST_INTERPROCESS_TIMEOUT_WHEN_LOCKING_DURATION_MS 5000
#elif BOOST_INTERPROCESS_TIMEOUT_WHEN_LOCKING_DURATION_MS != 5000
#error \
    "BOOST_INTERPROCESS_TIMEOUT_WHEN_LOCKING_DURATION_MS must be 5000 in a program that uses the Halvren headers"
#endif

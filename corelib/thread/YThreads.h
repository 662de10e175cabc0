#pragma once
// How many threads the libraries may use at once, for the whole process.
//
// The number counts the calling thread: 1 means that every call does its work
// on the caller's thread alone. It starts as the number of processors the
// process may run on (its affinity mask), unless the environment variable
// HALVREN_NUM_THREADS holds a decimal number from 1 to maxNumThreads(); any
// other value there is ignored with a warning on stderr.

#include <halvren/YExport.h>

namespace halvren {

// The current number of threads (at least 1).
HALVREN_EXPORT unsigned numThreads() noexcept;

// Sets the number of threads; YOutOfRangeException unless 1 <= n <=
// maxNumThreads(). Workers beyond the new number end once their current task
// is done (this call waits for them). Must not be called from a task running
// in the pool (YRuntimeException).
HALVREN_EXPORT void setNumThreads(int n);

// The largest number accepted.
constexpr unsigned maxNumThreads() noexcept { return 1024; }

}  // namespace halvren

// Splits the rows of a picture operation into bands run in parallel.
#pragma once
#include <functional>

namespace brindlex {

// Runs band(first, end) over [0, rows) in bands: one band per 32 rows, at
// least one and at most allowedThreads (read as the call starts), each band ⌈rows / bands⌉
// rows long (the last ending at rows); returns when every band is done.
// Bands run on a process-wide pool and on the calling thread, which works
// through its own bands while it waits, so a caller that is itself a pool
// worker (of this pool or any other) cannot deadlock. band must not throw.
void parallelRows(int rows, const std::function<void(int first, int end)>& band);

// The number of bands parallelRows uses for rows.
int rowBands(int rows);
// The threads bands may run on now: allowedThreads.
int rowProcessors();

}  // namespace brindlex

#include "support/Peaks.h"

#include <windows.h>
// psapi.h uses the types of windows.h without including it.
#include <psapi.h>

namespace atualizar::test::peaks {

// Windows keeps a peak working set that cannot be reset: the watch looks at the working set
// itself instead. It has no per-process bound of file sizes.

qint64 startMemoryWatch() {
    return residentMemory();
}

qint64 residentMemory() {
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof counters;
    return ::GetProcessMemoryInfo(::GetCurrentProcess(), &counters, sizeof counters)
               ? static_cast<qint64>(counters.WorkingSetSize)
               : -1;
}

qint64 peakMemory() {
    return -1;
}

bool beginFileBound(qint64) {
    return true; // nothing to set: the largest file is looked at instead
}

void endFileBound() {}

int refusedWrites() {
    return 0;
}

} // namespace atualizar::test::peaks

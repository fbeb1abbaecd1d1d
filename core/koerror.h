// Error records and the per-thread current error list.
// (Placeholder until the error-list layer lands: only the memory mark exists.)
#pragma once

class KoErrorKeeper {
public:
    static void addMemoryError();
};

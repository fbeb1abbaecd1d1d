// Declarations of the hooks of trchooks.def.
#pragma once

#include "trace/trcodbc.h"

// Expands trchooks.def into prototypes, the first two macros with C linkage and the internal ones
// without, then undefines the macros so that trchooks.cpp can define them anew with bodies.
#define TRACE_HOOK(f, id, params, args, ...) extern "C" unsigned short TraceSQL##f params;
#define TRACE_HOOK_W(f, id, params, args, ...) extern "C" unsigned short TraceSQL##f params;
#define TRACE_HOOK_INTERNAL(f, id, params, args, ...) unsigned short TraceSQL##f params;
#define TRACE_HOOK_W_INTERNAL(f, id, params, args, ...) unsigned short TraceSQL##f params;
#include "trace/trchooks.def"
#undef TRACE_HOOK
#undef TRACE_HOOK_W
#undef TRACE_HOOK_INTERNAL
#undef TRACE_HOOK_W_INTERNAL

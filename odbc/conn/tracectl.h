// The driver manager's trace settings, read from the section [ODBC] of
// .odbc.ini whenever a connection object is made.  Only read: the driver
// never loads the library that TraceDll names.
#pragma once

struct KoTraceSettings {
    unsigned short extTrace = 0;     // Trace: "1" 1, "2" 2, else 0
    char traceFile[256] = {};        // TraceFile
    char traceDll[256] = {};         // TraceDll (kept for display only)
    unsigned short traceOption = 0;  // TraceOptions: "1".."3", else 3 with Trace 2, else 0
};

// Rereads the settings (process-wide, under a lock).
void SetTraceOption();
// A copy of the settings last read.
KoTraceSettings getTraceSettings();

// Abstract client socket: a byte pipe opened to a host and port, written,
// read, closed and reset, with an optional traffic log of every transfer.
//
// The log goes to a trace output the owner lends (setSink), or else to a new
// file "N.out" in the current directory, created 0600 without following a
// symbolic link.  Each logged transfer is a header line and a dump of 16
// bytes per line in hexadecimal, ASCII and EBCDIC.  Logging never fails a
// transfer: its write results are ignored.  Secrets in the data are masked by
// the owner's dump filter before they reach the log.
#pragma once

#include <cstdint>

#include "core/koobject.h"
#include "core/kotypes.h"

class KoTracing;

enum KoProtocolType : int {
    KO_PROTOCOL_TCP = 0,
    KO_PROTOCOL_TLS = 2,
    KO_PROTOCOL_TLS_PACKETS = 3,
    KO_PROTOCOL_NONE = 4
};

// Statuses of every pipe operation.
enum : int {
    KO_PIPE_OK = 0,
    KO_PIPE_FAILED = -1,        // error posted
    KO_PIPE_TIMEOUT = -2,       // nothing posted; the caller reports it
    KO_PIPE_PEEK_TIMEOUT = -3,  // a read with the flag set found nothing; nothing posted
    KO_PIPE_LOST = -13,         // posted as a network error; the pipe is not connected
    KO_PIPE_UNDERFLOW = -233
};

// Log options (bits).
enum : int {
    KO_SOCKLOG_NO_READS = 2,   // nor the socket-buffer messages
    KO_SOCKLOG_NO_WRITES = 4,
    KO_SOCKLOG_TIMESTAMP = 8
};

// Logging value bit: header lines only, no data dump.
enum : unsigned short { KO_SOCKLOG_HEADERS_ONLY = 2 };

// Kinds of logged events (logDataStream).
enum KoSockLogKind : int {
    KO_SOCKLOG_SENT = 0,
    KO_SOCKLOG_RECEIVED = 1,
    KO_SOCKLOG_RCVBUF_CHANGED = 2,
    KO_SOCKLOG_RCVBUF_FAILED = 3,
    KO_SOCKLOG_RCVBUF_IS = 4,
    KO_SOCKLOG_SNDBUF_CHANGED = 5,
    KO_SOCKLOG_SNDBUF_FAILED = 6,
    KO_SOCKLOG_SNDBUF_IS = 7,
    KO_SOCKLOG_RCVBUF_DESIRED = 8,
    KO_SOCKLOG_SNDBUF_DESIRED = 9
};

// Returns the bytes to dump in place of data (same length), or null to dump
// data itself.  The result must stay valid until the next call.
typedef const unsigned char* (*KoSockDumpFilter)(void* context, const unsigned char* data, unsigned long length);

// Writes the 27-character time stamp text and a NUL into out.
typedef void (*KoSockClock)(char* out);

class KoSock : public KoObject {
public:
    KoSock();
    // Copies every field but the filter; with take non-zero the log file moves
    // to the new object, which alone closes it, else the copy logs to the same
    // file through a descriptor of its own.
    KoSock(KoSock* from, int take);
    KoSock(const KoSock&) = delete;
    KoSock& operator=(const KoSock&) = delete;
    ~KoSock() override;

    // A new pipe of the kind (0 TCP, 2 TLS, 3 TLS in packets), or null: for
    // other kinds, for kinds not built into this library, and out of memory
    // (the memory error posted).  Defined with the concrete pipes.
    static KoSock* createSocket(KoProtocolType kind);

    virtual int openPipe(unsigned short port, const KoWChar* hostW, const unsigned char* host,
                         const KoWChar* service)
    {
        return openPipe(port, hostW, host, service, 0);
    }
    virtual int openPipe(unsigned short port, const KoWChar* hostW, const unsigned char* host,
                         const KoWChar* service, int flag) = 0;
    virtual int closePipe() = 0;
    // Sends all length bytes; flag asks for out-of-band data where supported.
    virtual int writePipe(const unsigned char* data, unsigned long length, int flag) = 0;
    // Receives up to size bytes; flag selects the pipe's own read wait.
    virtual int readPipe(unsigned char* buffer, unsigned long size, unsigned long* received, int flag) = 0;
    // Drops the connection without reporting.
    virtual void reset() = 0;

    // 0 switches logging off and closes the file; any other value switches it
    // on and, without a sink, opens a new log file unless one is open.
    // Non-zero when that file cannot be created (error posted).
    int setLogging(unsigned short value);
    unsigned short isLogging() const { return logging; }
    // The sink is borrowed; set it before setLogging.
    void setSink(KoTracing* output) { sink = output; }
    KoTracing* getSink() const { return sink; }
    void setLogOptions(int options) { logOptions = options; }
    int getLogOptions() const { return logOptions; }
    void setDumpFilter(KoSockDumpFilter filter, void* context)
    {
        dumpFilter = filter;
        dumpContext = context;
    }
    void setClock(KoSockClock source) { clock = source != nullptr ? source : defaultClock(); }

    void write(const void* data, unsigned long length);
    void logDataStream(const unsigned char* data, unsigned long length, int kind, long other);
    void logMessage(const char* text, int stamp);
    void logMessageWithNum(const char* text, long number, int stamp);

    static unsigned char KoEbcdicToAscii(unsigned char byte);

    void setTimeout(int milliseconds) { timeout = milliseconds; }
    int getTimeout() const { return timeout; }
    void setReportErrors(int on) { reportErrors = on; }
    int getReportErrors() const { return reportErrors; }
    int isConnected() const { return connected; }
    KoProtocolType getProtocolKind() const { return protocolKind; }
    int getLogFile() const { return logFile; }

protected:
    static KoSockClock defaultClock();
    void closeLogFile();
    int openLogFile();
    void writeStamp();
    void dump(const unsigned char* data, unsigned long length);

    int logFile = -1;  // -1: none (0 is a valid descriptor)
    unsigned short logging = 0;
    KoTracing* sink = nullptr;
    int logOptions = KO_SOCKLOG_TIMESTAMP;
    KoSockDumpFilter dumpFilter = nullptr;
    void* dumpContext = nullptr;
    int timeout = 0;  // ms; 0 none
    int reportErrors = 1;
    int connected = 0;
    KoProtocolType protocolKind = KO_PROTOCOL_NONE;
    KoSockClock clock = nullptr;
};

// The column header written after the socket-buffer messages.
extern const char kKoSockColumnHeader[];

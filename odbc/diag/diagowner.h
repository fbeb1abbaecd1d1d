// What the diagnostics read of the connection that owns a list: the diagnostic
// layer sits below the connection, so the connection implements this.
#pragma once

#include "core/kotypes.h"

class BaseDiagOwner {
public:
    // Driver resource text n, terminated, at most size units (empty when none).
    virtual void diagResourceTextW(unsigned short n, KoWChar* buffer, unsigned long size) = 0;
    // Server component named in the second bracket of service messages; null or empty when none.
    virtual const KoWChar* diagServerComponentW() const = 0;
    // Data source name; null or empty when none.
    virtual const KoWChar* diagDataSourceNameW() const = 0;
    // WORKAROUNDS bit 0x02000000: cut messages are not reported as cut.
    virtual bool diagSuppressTruncation() const = 0;
    // The environment asked for ODBC 2 behaviour.
    virtual bool diagOdbc2Environment() const = 0;

protected:
    ~BaseDiagOwner() = default;
};

// Driver resource texts that name the driver in messages.
enum : unsigned short { KO_RES_DRIVER_NAME = 20101, KO_RES_DRIVER_NAME_LONG = 20112 };

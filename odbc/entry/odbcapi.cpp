// Exported entry points of the driver.
#include "core/kotypes.h"

extern "C" {

KO_EXPORT const char* getFileVersionString()
{
    return "4.62.0601 (B3758, U3829)";
}

KO_EXPORT const char* getCompanyNameString()
{
    return "Orvane";
}

} // extern "C"

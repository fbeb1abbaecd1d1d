// The service connection's keys for browse connect: one row per key with
// its alias, label, kind, choices, default, length, browse step and whether
// it is required.
#pragma once

#include "odbc/conn/connbrowse.h"

const unsigned short kCloudSetupInfoCount = 33;
extern const KoSetupInfoW kCloudSetupInfo[kCloudSetupInfoCount];

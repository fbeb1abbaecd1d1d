// The driver's version text: its getFileVersionString export and the
// SQL_DRIVER_VER answer.
#pragma once

#define KO_FILE_VERSION_TEXT "4.62.0601 (B3758, U3829)"

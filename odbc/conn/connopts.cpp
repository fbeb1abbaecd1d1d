/*
 * Expands the option list into a constant array in the order of the OPT_ ids, so an id indexes its
 * own row.
 */
#include "odbc/conn/connopts.h"

#include "core/komsgno.h"

const KoConnOption koConnOptions[KO_OPTION_COUNT] = {
#define KO_OPTION_ROW(name, alias, def, kind, flags, low, high, msg, fb) \
    {#name, alias, def, K_##kind, flags, low, high, msg, static_cast<std::int64_t>(fb)},
    KO_CONN_OPTIONS(KO_OPTION_ROW)
#undef KO_OPTION_ROW
};

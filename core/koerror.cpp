#include "core/koerror.h"

void KoErrorKeeper::addMemoryError() {}

// The measuring pass over a temporary-file sink: a converter that cannot
// compute its output length converts the whole value once into tmpSink,
// learns the length from it and continues from tmpSource over the spooled
// data.  oldSource receives the previous source; tmpSink becomes the
// converter's spool sink.  0, or 1 with the error posted and the converter
// as it was.
#pragma once

#include "core/kostream.h"
#include "platform/tmpsink.h"

int calculateSinkBytes(KoDataConverter* converter, KoTmpFileSink* tmpSink, KoTmpFileSource* tmpSource,
                       KoDataSource** oldSource);

/*
 * Runs a converter's whole conversion once into a temporary-file sink to learn the output length,
 * then lets the converter continue from the spooled bytes. Failures up to getDataSource are rolled
 * back with endSpool; after that the converter has been switched over and is adjusted field by
 * field.
 */
#include "platform/tmpmeasure.h"

int calculateSinkBytes(KoDataConverter* converter, KoTmpFileSink* tmpSink, KoTmpFileSource* tmpSource,
                       KoDataSource** oldSource)
{
    KoSpoolState saved;
    if (converter->beginSpool(tmpSink, &saved) != 0)
        return 1;
    if (converter->resetSink() != 0 || converter->convert() != 0) {
        converter->endSpool(saved);
        return 1;
    }
    const std::int64_t measured = converter->spooledOutputLength(tmpSink->total, saved);
    if (tmpSink->getDataSource(tmpSource) != 0) {
        converter->endSpool(saved);
        return 1;
    }
    *oldSource = converter->source;
    converter->source = nullptr;
    // The spooled data stay in tmpSink, which lives as long as the converter.
    KoDataSink* previousSpool = converter->spoolSink;
    // An earlier spool sink is deleted unless it is marked keep or is tmpSink itself.
    if (previousSpool != nullptr && previousSpool != tmpSink && !previousSpool->keep)
        delete previousSpool;
    converter->spoolSink = tmpSink;
    converter->sink = saved.sink;
    if (converter->resumeFromSpool(tmpSource, saved) != 0) {
        if (converter->sink == tmpSink)
            converter->sink = saved.sink;
        if (converter->source == nullptr)
            converter->source = tmpSource;
        return 1;
    }
    converter->remainingOutput = measured;
    return 0;
}

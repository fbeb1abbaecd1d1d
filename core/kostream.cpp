// Base contracts of data sources, sinks and converters.
#include "core/kostream.h"

#include "core/koerror.h"
#include "core/komsgno.h"

int postStreamConversionFailed()
{
    KoError* e = addError(KO_MSG_CONVERSION_FAILED);
    e->setSqlState("HY000");
    e->setOdbcErrorNumber(60);
    return 1;
}

KoDataConverter::~KoDataConverter()
{
    replaceSource(nullptr);
    replaceSink(nullptr);
    if (spoolSink != nullptr && spoolSink != sink && !spoolSink->keep)
        delete spoolSink;
    spoolSink = nullptr;
}

int KoDataConverter::beginSpool(KoDataSink*, KoSpoolState*)
{
    return postStreamConversionFailed();
}

int KoDataConverter::resumeFromSpool(KoDataSource*, const KoSpoolState&)
{
    return postStreamConversionFailed();
}

void KoDataConverter::replaceSource(KoDataSource* newSource)
{
    // Passing the current source again must not delete it, as the same pointer is stored right
    // back. sourceBorrowed stays as it was and so applies to the new source too.
    if (source != nullptr && source != newSource && !sourceBorrowed)
        delete source;
    source = newSource;
}

void KoDataConverter::replaceSink(KoDataSink* newSink)
{
    // A sink that is also the spool sink is left alone, because the destructor deletes that one in
    // its own step and would otherwise free it twice.
    if (sink != nullptr && sink != newSink && !sink->keep && sink != spoolSink)
        delete sink;
    sink = newSink;
}

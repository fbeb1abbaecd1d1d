/* A translation library for the loader's tests: both entry points, copying. */
#include <string.h>

__attribute__((visibility("default"))) int SQLDataSourceToDriver(unsigned option, short type, void* in, int inLength, void* out, int outMax, int* outLength,
                          unsigned char* message, short messageMax, short* messageLength)
{
    (void)option; (void)type; (void)message; (void)messageMax;
    int n = inLength < outMax ? inLength : outMax;
    if (in != out)
        memmove(out, in, (size_t)n);
    *outLength = n;
    *messageLength = 0;
    return 1;
}

__attribute__((visibility("default"))) int SQLDriverToDataSource(unsigned option, short type, void* in, int inLength, void* out, int outMax, int* outLength,
                          unsigned char* message, short messageMax, short* messageLength)
{
    return SQLDataSourceToDriver(option, type, in, inLength, out, outMax, outLength, message, messageMax,
                                 messageLength);
}

/* A translation library for the connection's tests.  The option picks what
   it does: 0 copies, 1 upper-cases a-z towards the driver and lower-cases
   A-Z towards the data source, 2 copies but returns a message, 3 drops the
   last byte, 4 refuses without a message. */
#include <string.h>

/* Both exported entry points forward to run(), with toDriver 1 or 0 for the direction, and ignore
   the type argument. run() first copies as much input as fits, then alters the result by option;
   an option without a branch, such as 0, leaves the plain copy. It returns 1 with the byte count
   in outLength, or 0 for a refusal. */
static int run(int toDriver, unsigned option, void* in, int inLength, void* out, int outMax, int* outLength,
               unsigned char* message, short messageMax, short* messageLength)
{
    /* The smaller length bounds the copy and the case loop: 10 bytes in with outMax 4 give n = 4. */
    int n = inLength < outMax ? inLength : outMax;
    unsigned char* o = (unsigned char*)out;
    /* A call in place needs no copy, and memmove also allows buffers that partly overlap. */
    if (in != out)
        memmove(out, in, (size_t)n);
    *messageLength = 0;
    if (option == 1) {
        for (int i = 0; i < n; ++i) {
            /* ASCII cases lie 32 apart, so 'a' (97) becomes 'A' (65); other bytes pass unchanged. */
            if (toDriver && o[i] >= 'a' && o[i] <= 'z')
                o[i] = (unsigned char)(o[i] - 32);
            else if (!toDriver && o[i] >= 'A' && o[i] <= 'Z')
                o[i] = (unsigned char)(o[i] + 32);
        }
    } else if (option == 2) {
        static const char text[] = "no mapping for this text";
        short k = (short)(sizeof text - 1);
        if (k > messageMax - 1)
            k = (short)(messageMax - 1);
        memcpy(message, text, (size_t)k);
        message[k] = 0;
        *messageLength = k;
    } else if (option == 3 && n > 0) {
        /* Only the reported length shrinks, the byte itself stays in out. The test for n > 0 keeps
           an empty text from reporting -1. */
        --n;
    } else if (option == 4) {
        *outLength = 0;
        /* The message length is already 0 here, so the caller sees a failure with no text. */
        return 0;
    }
    *outLength = n;
    return 1;
}

__attribute__((visibility("default"))) int SQLDataSourceToDriver(unsigned option, short type, void* in, int inLength,
                                                                 void* out, int outMax, int* outLength,
                                                                 unsigned char* message, short messageMax,
                                                                 short* messageLength)
{
    (void)type;
    return run(1, option, in, inLength, out, outMax, outLength, message, messageMax, messageLength);
}

__attribute__((visibility("default"))) int SQLDriverToDataSource(unsigned option, short type, void* in, int inLength,
                                                                 void* out, int outMax, int* outLength,
                                                                 unsigned char* message, short messageMax,
                                                                 short* messageLength)
{
    (void)type;
    return run(0, option, in, inLength, out, outMax, outLength, message, messageMax, messageLength);
}

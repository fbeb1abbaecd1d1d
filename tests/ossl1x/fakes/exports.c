/* A library exporting the OpenSSL names of one version's rows (as stubs that
   are never called): FAKE_OSSL_102 the 1.0.2 rows, FAKE_OSSL_111 the 1.1.1
   rows and no 3.0-only one, FAKE_OSSL_none a single name. */
#pragma GCC visibility push(default)

/* Weak, so that a recording definition of the same name wins. */
#define STUB(n) \
    __attribute__((weak)) void n(void) {}
#define X(name, flags) FAKE_##flags(name)

#if defined(FAKE_OSSL_102)
#define FAKE_0x1(n) STUB(n)
#define FAKE_0x2(n)
#define FAKE_0x3(n) STUB(n)
#define FAKE_0x4(n)
#define FAKE_0x6(n)
#define FAKE_0x7(n) STUB(n)
#elif defined(FAKE_OSSL_111)
#define FAKE_0x1(n)
#define FAKE_0x2(n) STUB(n)
#define FAKE_0x3(n) STUB(n)
#define FAKE_0x4(n)
#define FAKE_0x6(n) STUB(n)
#define FAKE_0x7(n) STUB(n)
#else
#define FAKE_0x1(n)
#define FAKE_0x2(n)
#define FAKE_0x3(n)
#define FAKE_0x4(n)
#define FAKE_0x6(n)
#define FAKE_0x7(n)
STUB(ERR_get_error)
#endif

#include "names.inc"

/* The 1.0.2 stand-in's recording functions: what was cleaned up and which
   options were set, as lines in fake_ossl_log. */
#pragma GCC visibility push(default)
#include <stdio.h>
#include <string.h>

char fake_ossl_log[4096];

static void record(const char* what, const void* p, long value)
{
    size_t used = strlen(fake_ossl_log);
    snprintf(fake_ossl_log + used, sizeof fake_ossl_log - used, "%s %p %ld\n", what, p, value);
}

int EVP_CIPHER_CTX_cleanup(void* ctx)
{
    record("EVP_CIPHER_CTX_cleanup", ctx, 0);
    return 1;
}

void EVP_CIPHER_CTX_init(void* ctx)
{
    record("EVP_CIPHER_CTX_init", ctx, 0);
}

void HMAC_CTX_cleanup(void* ctx)
{
    record("HMAC_CTX_cleanup", ctx, 0);
}

void HMAC_CTX_init(void* ctx)
{
    record("HMAC_CTX_init", ctx, 0);
}

long SSL_CTX_ctrl(void* ctx, int cmd, long larg, void* parg)
{
    record("SSL_CTX_ctrl", ctx, larg);
    return larg;
}

int SSL_library_init(void)
{
    record("SSL_library_init", NULL, 0);
    return 1;
}

static int methodTag;

const void* SSLv23_client_method(void)
{
    return &methodTag;
}

/* The 1.0.2 stand-in's recording functions: what was cleaned up and which
   options were set, as lines in fake_ossl_log. */
#pragma GCC visibility push(default)
#include <stdio.h>
#include <string.h>

/* Appends one text line per recorded call to a shared, zero-terminated buffer, which a test finds
   by its exported name and compares with the lines it expects. A line holds the function's name,
   one pointer and one number, and the lines keep the order of the calls. The functions do no real
   work and return fixed or echoed values. */
char fake_ossl_log[4096];

static void record(const char* what, const void* p, long value)
{
    /* The end of the text is searched anew on each call, so writing 0 to the first byte restarts
       the log; a full buffer cuts the line short. */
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

/* The crypto library's calls that differ in 1.0.2. */
int BIO_set(void* bio, void* method)
{
    /* Logs only whether a method was given, as 1 or 0. */
    record("BIO_set", bio, (long)(method != NULL));
    return 1;
}

int BIO_free(void* bio)
{
    record("BIO_free", bio, 0);
    return 1;
}

void EVP_cleanup(void)
{
    record("EVP_cleanup", NULL, 0);
}

void OPENSSL_add_all_algorithms_conf(void)
{
    record("OPENSSL_add_all_algorithms_conf", NULL, 0);
}

void CRYPTO_set_id_callback(unsigned long (*f)(void))
{
    record("CRYPTO_set_id_callback", (void*)f, 0);
}

void CRYPTO_set_locking_callback(void (*f)(int, int, const char*, int))
{
    record("CRYPTO_set_locking_callback", (void*)f, 0);
}

int RAND_load_file(const char* file, long count)
{
    record("RAND_load_file", NULL, count);
    /* Zero bytes loaded is what sends a seeding caller on to RAND_poll. */
    return 0;
}

int RAND_poll(void)
{
    record("RAND_poll", NULL, 0);
    return 1;
}

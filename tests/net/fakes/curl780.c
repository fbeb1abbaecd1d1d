/* A libcurl of the least version the driver names (7.80): the global set-up,
   easy, list, share and version functions it had, answering nothing, and none that came later
   (curl_easy_header came with 7.84).  The binding test binds it. */
#include <stddef.h>

/* The build hides symbols by default; a stand-in library exports them. */
#pragma GCC visibility push(default)

void* curl_easy_init(void)
{
    return NULL;
}

int curl_easy_setopt(void* handle, int option, ...)
{
    (void)handle;
    (void)option;
    return 2; /* CURLE_FAILED_INIT */
}

int curl_easy_perform(void* handle)
{
    (void)handle;
    return 2;
}

int curl_easy_getinfo(void* handle, int info, ...)
{
    (void)handle;
    (void)info;
    return 2;
}

void curl_easy_cleanup(void* handle)
{
    (void)handle;
}

const char* curl_easy_strerror(int code)
{
    (void)code;
    return "fake libcurl 7.80";
}

void* curl_slist_append(void* list, const char* text)
{
    (void)list;
    (void)text;
    return NULL;
}

void curl_slist_free_all(void* list)
{
    (void)list;
}

void* curl_share_init(void)
{
    return NULL;
}

int curl_share_setopt(void* share, int option, ...)
{
    (void)share;
    (void)option;
    return 1; /* CURLSHE_BAD_OPTION */
}

int curl_share_cleanup(void* share)
{
    (void)share;
    return 0;
}

void* curl_version_info(int age)
{
    (void)age;
    return NULL;
}

int curl_global_init(long flags)
{
    (void)flags;
    return 0;
}
#pragma GCC visibility pop

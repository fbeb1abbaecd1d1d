// The system libcurl, bound by name at its first use.
#pragma once

#include <curl/curl.h>

#include <cstddef>

#include "net/kolibbind.h"

// The system libcurl that the service client calls, bound by name at its
// first use in a scope of its own.  The driver does not name libcurl among
// its needed libraries: a driver manager's symbol look-ups in the driver
// (hundreds at every connect, most of them failing) then never walk
// libcurl's dependencies.  A call costs a load and a test of the resolved
// function beside the call itself, about what the linker's table would.
class KoCurlLibrary : public UtlLibCallMapper {
public:
    static const char kDefaultName[];
    // The Debian package that holds it.
    static const char kPackage[];

    // Binds the library once per process: 0, or 1 with the errors posted
    // (the next call tries again).  name null: the system's libcurl.
    int bind(const char* name = nullptr);
    bool bound() const { return __atomic_load_n(&bound_, __ATOMIC_ACQUIRE) != 0; }

    // Binds first: a handle is where every use of the library starts.
    CURL* curl_easy_init()
    {
        if (!bound() && bind() != 0)
            return nullptr;
        auto f = fn<CURL* (*)()>(CURLLIB_curl_easy_init);
        return f != nullptr ? f() : nullptr;
    }
    template <class T>
    CURLcode curl_easy_setopt(CURL* handle, CURLoption option, T value) const
    {
        auto f = fn<CURLcode (*)(CURL*, CURLoption, ...)>(CURLLIB_curl_easy_setopt);
        return f != nullptr ? f(handle, option, value) : CURLE_FAILED_INIT;
    }
    CURLcode curl_easy_perform(CURL* handle) const
    {
        auto f = fn<CURLcode (*)(CURL*)>(CURLLIB_curl_easy_perform);
        return f != nullptr ? f(handle) : CURLE_FAILED_INIT;
    }
    template <class T>
    CURLcode curl_easy_getinfo(CURL* handle, CURLINFO info, T* out) const
    {
        auto f = fn<CURLcode (*)(CURL*, CURLINFO, ...)>(CURLLIB_curl_easy_getinfo);
        return f != nullptr ? f(handle, info, out) : CURLE_FAILED_INIT;
    }
    void curl_easy_cleanup(CURL* handle) const
    {
        auto f = fn<void (*)(CURL*)>(CURLLIB_curl_easy_cleanup);
        if (f != nullptr)
            f(handle);
    }
    const char* curl_easy_strerror(CURLcode code) const
    {
        auto f = fn<const char* (*)(CURLcode)>(CURLLIB_curl_easy_strerror);
        return f != nullptr ? f(code) : "libcurl is not loaded";
    }
    curl_slist* curl_slist_append(curl_slist* list, const char* text) const
    {
        auto f = fn<curl_slist* (*)(curl_slist*, const char*)>(CURLLIB_curl_slist_append);
        return f != nullptr ? f(list, text) : nullptr;
    }
    void curl_slist_free_all(curl_slist* list) const
    {
        auto f = fn<void (*)(curl_slist*)>(CURLLIB_curl_slist_free_all);
        if (f != nullptr)
            f(list);
    }

    CURLSH* curl_share_init() const
    {
        auto f = fn<CURLSH* (*)()>(CURLLIB_curl_share_init);
        return f != nullptr ? f() : nullptr;
    }
    template <class T>
    CURLSHcode curl_share_setopt(CURLSH* share, CURLSHoption option, T value) const
    {
        auto f = fn<CURLSHcode (*)(CURLSH*, CURLSHoption, ...)>(CURLLIB_curl_share_setopt);
        return f != nullptr ? f(share, option, value) : CURLSHE_NOT_BUILT_IN;
    }
    CURLSHcode curl_share_cleanup(CURLSH* share) const
    {
        auto f = fn<CURLSHcode (*)(CURLSH*)>(CURLLIB_curl_share_cleanup);
        return f != nullptr ? f(share) : CURLSHE_NOT_BUILT_IN;
    }
    curl_version_info_data* curl_version_info(CURLversion age) const
    {
        auto f = fn<curl_version_info_data* (*)(CURLversion)>(CURLLIB_curl_version_info);
        return f != nullptr ? f(age) : nullptr;
    }

    // For tests: puts f in a slot's place, binding first, and gives back
    // what was there (null when the library cannot be bound).  Not for a
    // process whose other threads use the library.
    void* replaceForTest(unsigned slot, void* f);

private:
    template <class F>
    F fn(unsigned slot) const
    {
        return reinterpret_cast<F>(functions_[slot]);
    }

    // Copied from the shared table once it is resolved, before bound_ is
    // set: a caller that saw the library bound reads them without a lock.
    void* functions_[CURLLIB_COUNT] = {};
    int bound_ = 0;
};

// The process's binding of the system libcurl (never released).
extern KoCurlLibrary koCurlLib;

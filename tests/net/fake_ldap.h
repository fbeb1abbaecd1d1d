// The LDAP stand-in (fakes/ldap.c) opened by a test: the script it follows
// and the log it keeps, reached through its exports.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

#include "core/koerror.h"

class FakeLdap {
public:
    FakeLdap() = default;
    FakeLdap(const FakeLdap&) = delete;
    FakeLdap& operator=(const FakeLdap&) = delete;
    ~FakeLdap() { closeFake(); }

    // Opens the stand-in at path, finds its exports and clears its script and
    // log; "" or what went wrong.
    std::string openFake(const char* path)
    {
        handle_ = dlopen(path, RTLD_NOW);
        if (handle_ == nullptr) {
            const char* why = dlerror();
            return why != nullptr ? why : "the stand-in does not open";
        }
        log = exported<char*>("fake_ldap_log");
        live = exported<int*>("fake_ldap_live");
        failOption = exported<int*>("fake_ldap_fail_option");
        optionResult = exported<int*>("fake_ldap_option_result");
        initResult = exported<int*>("fake_ldap_init_result");
        bindResult = exported<int*>("fake_ldap_bind_result");
        searchResult = exported<int*>("fake_ldap_search_result");
        add = exported<void (*)(int, const char*, const char*, int)>("fake_ldap_add");
        auto reset = exported<void (*)()>("fake_ldap_reset");
        if (!(log && live && failOption && optionResult && initResult && bindResult && searchResult && add && reset))
            return "an export of the stand-in is missing";
        reset();
        return "";
    }

    void closeFake()
    {
        if (handle_ != nullptr)
            dlclose(handle_);
        handle_ = nullptr;
    }

    char* log = nullptr;
    int* live = nullptr;
    int* failOption = nullptr;
    int* optionResult = nullptr;
    int* initResult = nullptr;
    int* bindResult = nullptr;
    int* searchResult = nullptr;
    void (*add)(int entry, const char* attr, const char* value, int length) = nullptr;

private:
    template <class T>
    T exported(const char* name)
    {
        return reinterpret_cast<T>(dlsym(handle_, name));
    }

    void* handle_ = nullptr;
};

#ifdef KO_FAKE_LDAP
// A fixture over Base (a GoogleTest fixture) with the stand-in of the test
// program open, and the catalogue giving texts, for each test.
template <class Base, KoCatalogueLookup Texts>
class FakeLdapTest : public Base, protected FakeLdap {
protected:
    void SetUp() override
    {
        ASSERT_EQ(openFake(KO_FAKE_LDAP), "");
        koSetCatalogueLookup(Texts);
    }
    void TearDown() override
    {
        koSetCatalogueLookup(nullptr);
        closeFake();
    }
};
#endif

// Installs an error list as the calling thread's current list for one scope,
// so a test reads what the code under test posted and no record outlives it.
#pragma once

#include <string>
#include <vector>

#include "core/koerror.h"

class ErrorListScope {
public:
    explicit ErrorListScope(unsigned keepAll = 1) : list_(nullptr, keepAll) { KoErrorKeeper::setErrorList(&list_); }
    ~ErrorListScope() { KoErrorKeeper::giveUpErrorList(); }
    ErrorListScope(const ErrorListScope&) = delete;
    ErrorListScope& operator=(const ErrorListScope&) = delete;

    KoErrorList& list() { return list_; }
    KoSize count() const { return list_.getCount(); }
    unsigned short lastNumber() { return KoErrorKeeper::getLastErrorNumber(); }
    // The records' numbers, oldest first.
    std::vector<unsigned short> numbers()
    {
        std::vector<unsigned short> got;
        for (KoSize i = 0; i < list_.getCount(); ++i)
            got.push_back(list_.getErrorAt(i)->getMessageNumber());
        return got;
    }
    // The last record's 8-bit text, or "" without one.
    std::string lastText()
    {
        KoError* e = list_.getLastError();
        if (e == nullptr)
            return "";
        const unsigned char* t = e->getErrorText();
        return t != nullptr ? reinterpret_cast<const char*>(t) : "";
    }

private:
    KoErrorList list_;
};

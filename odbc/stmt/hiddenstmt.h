// A statement the driver makes for its own queries (the column-size probe,
// a procedure's parameter description): never in the connection's list,
// so no application call reaches it, and posting on its owner's
// diagnostics.  Reset and destroyed with its holder.
#pragma once

#include "odbc/conn/baseconn.h"
#include "odbc/stmt/basestmt.h"
#include "odbc/stmt/stmthooks.h"

class HiddenStatement {
public:
    HiddenStatement() = default;
    HiddenStatement(const HiddenStatement&) = delete;
    HiddenStatement& operator=(const HiddenStatement&) = delete;
    ~HiddenStatement()
    {
        if (statement == nullptr)
            return;
        statement->resetToAllocated(1, 0);
        statement->errorList = own;
        BaseStatement::deleteOwn(statement);
    }

    // ownersFunction: the records it posts carry the owner's function
    // number.  0, or 1 posted.
    int make(BaseStatement* owner, bool ownersFunction)
    {
        BaseStatement* made = nullptr;
        if (BaseStatement::allocOwn(owner, &made) != 0)
            return 1;
        if (made->hooks->initialize() != 0) {
            BaseStatement::deleteOwn(made);
            return 1;
        }
        own = made->errorList;
        made->errorList = owner->errorList;
        // It serves its owner's run: the wide page the owner's run set too.
        made->setOwnWidePage(owner->ownWidePage());
        if (ownersFunction)
            made->runInCallOf(owner);
        statement = made;
        return 0;
    }

    BaseStatement* statement = nullptr;

private:
    BaseErrorList* own = nullptr;
};

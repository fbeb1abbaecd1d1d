// A test statement is a hooks object, made with the framework statement it
// serves through koNewStatement, as a service's is: the statement owns it.
#pragma once

#include <new>
#include <utility>

#include "odbc/stmt/basestmt.h"
#include "odbc/stmt/stmthooks.h"

namespace test_statement_hooks {
// The hooks koNewStatement takes next (creation is single-threaded in tests).
inline thread_local BaseStatementHooks* pending = nullptr;
inline BaseStatementHooks* takePending(BaseStatementSite*)
{
    BaseStatementHooks* made = pending;
    pending = nullptr;
    return made;
}

// Hooks with an attached() member set their connection up through it once
// the statement exists (a constructor cannot reach the connection yet).
template <class Hooks>
auto callAttached(Hooks* hooks, int) -> decltype(hooks->attached(), void())
{
    hooks->attached();
}
template <class Hooks>
void callAttached(Hooks*, long)
{
}
}  // namespace test_statement_hooks

// A new statement of connection served by a Hooks made from args; the
// hooks, or null (nothing left behind) when the statement cannot be made.
// Free it through the statement (dropTestStatement or SQLFreeStmt(SQL_DROP)).
template <class Hooks, class... Args>
Hooks* newTestStatement(BaseConnection* connection, Args&&... args)
{
    auto* hooks = new Hooks(std::forward<Args>(args)...);
    test_statement_hooks::pending = hooks;
    if (koNewStatement(connection, test_statement_hooks::takePending) == nullptr) {
        if (test_statement_hooks::pending != nullptr)
            delete hooks;  // the statement itself could not be made
        test_statement_hooks::pending = nullptr;
        return nullptr;
    }
    test_statement_hooks::callAttached(hooks, 0);
    return hooks;
}

// Deletes the statement that hooks serve, and with it the hooks.
inline void dropTestStatement(BaseStatementHooks* hooks)
{
    if (hooks != nullptr)
        delete hooks->framework();
}

// A new statement of connection served by the framework's own hooks.
inline BaseStatement* newPlainStatement(BaseConnection* connection)
{
    return koNewStatement(connection, [](BaseStatementSite*) -> BaseStatementHooks* {
        return new (std::nothrow) BaseStatementHooks;
    });
}

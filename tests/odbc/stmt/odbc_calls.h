// The ODBC statement functions a statement's hooks may replace as a whole,
// one per exported function: X(name, (parameters), (arguments)), for test
// hooks objects that override them all.
#pragma once

#include <sql.h>
#include <sqlext.h>

// Expands a caller's macro X once for each listed function, so one definition of X can generate a
// whole set of overrides. The parentheses around both lists keep their commas inside a single
// macro argument, and let X paste them straight after the name: SQLFetchScroll yields (SQLSMALLINT
// o, SQLLEN off) for a declaration and (o, off) for a forwarding call. The names and their order
// must therefore agree between the two lists of an entry. X supplies the return type itself, and
// the statement handle is not among the parameters. Every line but the last needs its trailing
// backslash.
#define KO_STATEMENT_ODBC_CALLS(X)                                                                                    \
    X(SQLBindCol, (SQLUSMALLINT c, SQLSMALLINT t, SQLPOINTER v, SQLLEN n, SQLLEN* i), (c, t, v, n, i))                \
    X(SQLBindParameter,                                                                                               \
      (SQLUSMALLINT p, SQLSMALLINT io, SQLSMALLINT c, SQLSMALLINT t, SQLULEN size, SQLSMALLINT d,                     \
       SQLPOINTER v, SQLLEN n, SQLLEN* i),                                                                            \
      (p, io, c, t, size, d, v, n, i))                                                                                \
    X(SQLBulkOperations, (SQLSMALLINT op), (op))                                                                      \
    X(SQLCancel, (), ())                                                                                              \
    X(SQLCloseCursor, (), ())                                                                                         \
    X(SQLColAttributeW,                                                                                               \
      (SQLUSMALLINT c, SQLUSMALLINT f, SQLPOINTER v, SQLSMALLINT n, SQLSMALLINT* l, SQLLEN* num),                     \
      (c, f, v, n, l, num))                                                                                           \
    X(SQLColumnPrivilegesW,                                                                                           \
      (SQLWCHAR* c, SQLSMALLINT l1, SQLWCHAR* s, SQLSMALLINT l2, SQLWCHAR* t, SQLSMALLINT l3, SQLWCHAR* col,          \
       SQLSMALLINT l4),                                                                                               \
      (c, l1, s, l2, t, l3, col, l4))                                                                                 \
    X(SQLColumnsW,                                                                                                    \
      (SQLWCHAR* c, SQLSMALLINT l1, SQLWCHAR* s, SQLSMALLINT l2, SQLWCHAR* t, SQLSMALLINT l3, SQLWCHAR* col,          \
       SQLSMALLINT l4),                                                                                               \
      (c, l1, s, l2, t, l3, col, l4))                                                                                 \
    X(SQLDescribeColW,                                                                                                \
      (SQLUSMALLINT c, SQLWCHAR* name, SQLSMALLINT n, SQLSMALLINT* l, SQLSMALLINT* t, SQLULEN* size,                  \
       SQLSMALLINT* d, SQLSMALLINT* nullable),                                                                        \
      (c, name, n, l, t, size, d, nullable))                                                                          \
    X(SQLDescribeParam, (SQLUSMALLINT p, SQLSMALLINT* t, SQLULEN* size, SQLSMALLINT* d, SQLSMALLINT* nullable),       \
      (p, t, size, d, nullable))                                                                                      \
    X(SQLExecDirectW, (SQLWCHAR* text, SQLINTEGER n), (text, n))                                                      \
    X(SQLExecute, (), ())                                                                                             \
    X(SQLExtendedFetch, (SQLUSMALLINT o, SQLLEN off, SQLULEN* rows, SQLUSMALLINT* status),                            \
      (o, off, rows, status))                                                                                         \
    X(SQLFetchScroll, (SQLSMALLINT o, SQLLEN off), (o, off))                                                          \
    X(SQLFetch, (), ())                                                                                               \
    X(SQLForeignKeysW,                                                                                                \
      (SQLWCHAR* pc, SQLSMALLINT l1, SQLWCHAR* ps, SQLSMALLINT l2, SQLWCHAR* pt, SQLSMALLINT l3,                      \
       SQLWCHAR* fc, SQLSMALLINT l4, SQLWCHAR* fs, SQLSMALLINT l5, SQLWCHAR* ft, SQLSMALLINT l6),                     \
      (pc, l1, ps, l2, pt, l3, fc, l4, fs, l5, ft, l6))                                                               \
    X(SQLFreeStmt, (SQLUSMALLINT option), (option))                                                                   \
    X(SQLGetData, (SQLUSMALLINT c, SQLSMALLINT t, SQLPOINTER v, SQLLEN n, SQLLEN* i), (c, t, v, n, i))                \
    X(SQLGetCursorNameW, (SQLWCHAR* name, SQLSMALLINT n, SQLSMALLINT* l), (name, n, l))                               \
    X(SQLGetStmtAttrW, (SQLINTEGER a, SQLPOINTER v, SQLINTEGER n, SQLINTEGER* l), (a, v, n, l))                       \
    X(SQLGetTypeInfo, (SQLSMALLINT t), (t))                                                                           \
    X(SQLMoreResults, (), ())                                                                                         \
    X(SQLNumParams, (SQLSMALLINT* n), (n))                                                                            \
    X(SQLNumResultCols, (SQLSMALLINT* n), (n))                                                                        \
    X(SQLParamData, (SQLPOINTER* v), (v))                                                                             \
    X(SQLPrepareW, (SQLWCHAR* text, SQLINTEGER n), (text, n))                                                         \
    X(SQLPrimaryKeysW, (SQLWCHAR* c, SQLSMALLINT l1, SQLWCHAR* s, SQLSMALLINT l2, SQLWCHAR* t, SQLSMALLINT l3),       \
      (c, l1, s, l2, t, l3))                                                                                          \
    X(SQLProcedureColumnsW,                                                                                           \
      (SQLWCHAR* c, SQLSMALLINT l1, SQLWCHAR* s, SQLSMALLINT l2, SQLWCHAR* p, SQLSMALLINT l3, SQLWCHAR* col,          \
       SQLSMALLINT l4),                                                                                               \
      (c, l1, s, l2, p, l3, col, l4))                                                                                 \
    X(SQLProceduresW, (SQLWCHAR* c, SQLSMALLINT l1, SQLWCHAR* s, SQLSMALLINT l2, SQLWCHAR* p, SQLSMALLINT l3),        \
      (c, l1, s, l2, p, l3))                                                                                          \
    X(SQLPutData, (SQLPOINTER v, SQLLEN n), (v, n))                                                                   \
    X(SQLRowCount, (SQLLEN* n), (n))                                                                                  \
    X(SQLSetCursorNameW, (SQLWCHAR* name, SQLSMALLINT n), (name, n))                                                  \
    X(SQLSetPos, (SQLSETPOSIROW r, SQLUSMALLINT op, SQLUSMALLINT lock), (r, op, lock))                                \
    X(SQLSetScrollOptions, (SQLUSMALLINT c, SQLLEN k, SQLUSMALLINT r), (c, k, r))                                     \
    X(SQLSetStmtAttrW, (SQLINTEGER a, SQLPOINTER v, SQLINTEGER n), (a, v, n))                                         \
    X(SQLSpecialColumnsW,                                                                                             \
      (SQLUSMALLINT type, SQLWCHAR* c, SQLSMALLINT l1, SQLWCHAR* s, SQLSMALLINT l2, SQLWCHAR* t,                      \
       SQLSMALLINT l3, SQLUSMALLINT scope, SQLUSMALLINT nullable),                                                    \
      (type, c, l1, s, l2, t, l3, scope, nullable))                                                                   \
    X(SQLStatisticsW,                                                                                                 \
      (SQLWCHAR* c, SQLSMALLINT l1, SQLWCHAR* s, SQLSMALLINT l2, SQLWCHAR* t, SQLSMALLINT l3,                         \
       SQLUSMALLINT unique, SQLUSMALLINT reserved),                                                                   \
      (c, l1, s, l2, t, l3, unique, reserved))                                                                        \
    X(SQLTablePrivilegesW,                                                                                            \
      (SQLWCHAR* c, SQLSMALLINT l1, SQLWCHAR* s, SQLSMALLINT l2, SQLWCHAR* t, SQLSMALLINT l3),                        \
      (c, l1, s, l2, t, l3))                                                                                          \
    X(SQLTablesW,                                                                                                     \
      (SQLWCHAR* c, SQLSMALLINT l1, SQLWCHAR* s, SQLSMALLINT l2, SQLWCHAR* t, SQLSMALLINT l3, SQLWCHAR* type,         \
       SQLSMALLINT l4),                                                                                               \
      (c, l1, s, l2, t, l3, type, l4))

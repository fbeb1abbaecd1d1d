/* The first connect of a fresh process, as a short-lived program makes it: the
 * manager loads the driver, which connects with the string in argv[1], runs
 * SELECT 1, reads the value, disconnects and exits.  It links the driver
 * manager only, so the loader's work for the driver's libraries is all the
 * driver's.  Exit status 0 when the value came back, 1 otherwise (the
 * diagnostic on stderr).  bench_query's firstconnect pass runs it. */
#include <sql.h>
#include <sqlext.h>
#include <stdio.h>

static void report(SQLSMALLINT type, SQLHANDLE h)
{
    SQLCHAR state[6] = {0}, text[512] = {0};
    SQLINTEGER native = 0;
    SQLSMALLINT len = 0;
    if (SQL_SUCCEEDED(SQLGetDiagRec(type, h, 1, state, &native, text, sizeof text, &len)))
        fprintf(stderr, "%s %s\n", (const char*)state, (const char*)text);
    else
        fprintf(stderr, "failed without a diagnostic\n");
}

int main(int argc, char** argv)
{
    SQLHENV env = SQL_NULL_HENV;
    SQLHDBC dbc = SQL_NULL_HDBC;
    SQLHSTMT st = SQL_NULL_HSTMT;
    SQLINTEGER one = 0;
    SQLLEN ind = 0;
    int ok = 0;
    if (argc < 2) {
        fprintf(stderr, "usage: bench_first_connect CONNECTION-STRING\n");
        return 2;
    }
    SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
    SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, (SQLPOINTER)SQL_OV_ODBC3, 0);
    SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
    if (!SQL_SUCCEEDED(SQLDriverConnect(dbc, NULL, (SQLCHAR*)argv[1], SQL_NTS, NULL, 0, NULL, SQL_DRIVER_NOPROMPT))) {
        report(SQL_HANDLE_DBC, dbc);
    } else {
        SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st);
        if (SQL_SUCCEEDED(SQLExecDirect(st, (SQLCHAR*)"SELECT 1", SQL_NTS)) && SQL_SUCCEEDED(SQLFetch(st))
            && SQL_SUCCEEDED(SQLGetData(st, 1, SQL_C_SLONG, &one, 0, &ind)) && one == 1)
            ok = 1;
        else
            report(SQL_HANDLE_STMT, st);
        SQLFreeHandle(SQL_HANDLE_STMT, st);
        SQLDisconnect(dbc);
    }
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    SQLFreeHandle(SQL_HANDLE_ENV, env);
    return ok ? 0 : 1;
}

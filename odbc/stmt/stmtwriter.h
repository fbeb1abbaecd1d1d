// The statement layer's steps that are free functions (the entrance, get
// data, positioned changes, the failover replay, hidden statements, the
// bulk loader) write the statement's lasting state through this door; the
// statement's own operations and its engines write it directly.  Nothing
// outside odbc/stmt includes this header: a search for "KoStmtWriter::"
// lists every writer that is not the statement's own.
#pragma once

#include "odbc/stmt/basestmt.h"

struct KoStmtWriter {
    static KoCursorState& cursor(BaseStatement* s) { return s->writeCursor(); }
    static KoExecRun& execRun(BaseStatement* s) { return s->writeExecRun(); }
    static KoPrepFindings& prepFindings(BaseStatement* s) { return s->writePrepFindings(); }
    static KoPositionedState& positioned(BaseStatement* s) { return s->writePositioned(); }
    static KoCallState& call(BaseStatement* s) { return s->writeCall(); }
    static KoStmtNames& names(BaseStatement* s) { return s->writeNames(); }
    static KoFailoverState& failover(BaseStatement* s) { return s->writeFailover(); }
};

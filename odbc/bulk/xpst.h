// The persistence API: plain functions over two opaque handles, a document
// writer and a store of temporary column values.  Internal to the driver.
//
// Results: 0 done, 1 failed (a message posted, except where said), 2 wrong
// state (writer functions).  Every function but XPstInit, XPstTerminate,
// XPstGetErrorMessage and XPstFree first empties the calling thread's
// current error list, so afterwards it holds only what that call posted.
//
// Order for one document: XPstCreate; XPstDescribeColumns once; values
// stored with XPstTmpDataSetNextData (row after row, column after column)
// and written with XPstAppendRowData; then XPstClose or XPstCancel, which
// both destroy the writer.
#pragma once

#include <cstdint>

#include "odbc/bulk/xpstdefs.h"

// Gives the calling thread an error list of its own (for hosts outside an
// ODBC call) and names the message catalogue; 0, or 1 after a memory failure.
int XPstInit(const char* catalogue);
// Takes that list back; 0.
int XPstTerminate();
// The text of the last record of the current list, or the text of message
// 1035 when it is empty (a process-wide buffer).
const char* XPstGetErrorMessage();
// Empties the current list.
void XPstResetErrors();

int XPstCreate(const KoWChar* fileName, std::uint32_t mode, void** writer);
int XPstDescribeColumns(void* writer, const XML_PERSIST_COL_DESC* columns, std::uint32_t count);
int XPstAppendRowData(void* writer, void* values, std::uint32_t rows);
int XPstClose(void* writer);
int XPstCancel(void* writer);

int XPstTmpDataCreate(void** values);
// length -1 stores NULL; 1 without a message when the store refuses it.
int XPstTmpDataSetNextData(void* values, const void* bytes, std::int32_t length);
// 1 without a message when there is nothing to read; the bytes go back with XPstFree.
int XPstTmpDataGetNextData(void* values, void** bytes, std::int32_t* length);
int XPstTmpDataDestroy(void* values);
void XPstFree(void* memory);

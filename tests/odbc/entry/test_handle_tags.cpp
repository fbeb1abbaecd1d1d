// Every handle object carries its kind's tag at the one offset the entry
// points read, and only its own kind's tag.
#include <gtest/gtest.h>

#include "odbc/conn/baseconn.h"
#include "odbc/stmt/basestmt.h"

namespace {

// Allocates one handle of each of four kinds through the ODBC entry points and checks where the
// tag sits and which tag checks it passes. Handles are made parent first (environment, connection,
// then statement and descriptor) and freed in the reverse order. The offset is taken on live
// objects, as the byte distance from the object's start to its handleTag member.
template <class T>
std::size_t tagOffset(const T* object)
{
    return static_cast<std::size_t>(reinterpret_cast<const char*>(&object->handleTag) -
                                    reinterpret_cast<const char*>(object));
}

TEST(HandleTags, EachKindAtTheSameOffset)
{
    SQLHANDLE env = nullptr;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env), SQL_SUCCESS);
    SQLHANDLE dbc = nullptr;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc), SQL_SUCCESS);
    SQLWCHAR text[] = {'H', 'O', 'S', 'T', '=', 'x', 0};
    // The connect is expected to fail, yet the statement and descriptor allocations below must
    // succeed on this same connection handle, so the call cannot be dropped as a leftover.
    ASSERT_EQ(SQLDriverConnectW(dbc, nullptr, text, SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT), SQL_ERROR);
    SQLHANDLE stmt = nullptr;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt), SQL_SUCCESS);
    SQLHANDLE desc = nullptr;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DESC, dbc, &desc), SQL_SUCCESS);

    // A static_cast from void* moves no pointer, so each offset counts from the very address the
    // application holds.
    EXPECT_EQ(tagOffset(static_cast<BaseEnv*>(env)), kHandleTagOffset);
    EXPECT_EQ(tagOffset(static_cast<BaseStubConnection*>(dbc)), kHandleTagOffset);
    EXPECT_EQ(tagOffset(static_cast<BaseStatement*>(stmt)), kHandleTagOffset);
    EXPECT_EQ(tagOffset(static_cast<BaseDescriptor*>(desc)), kHandleTagOffset);

    const struct {
        SQLHANDLE handle;
        std::uint64_t tag;
    } handles[] = {{env, KO_TAG_ENV}, {dbc, KO_TAG_DBC}, {stmt, KO_TAG_STMT}, {desc, KO_TAG_DESC}};
    // Sixteen pairs are tried: the four of a handle with its own tag must match, the other twelve
    // must not.
    for (const auto& h : handles)
        for (const auto& other : handles)
            EXPECT_EQ(koHandleHasTag(h.handle, other.tag), h.tag == other.tag);
    EXPECT_EQ(KO_TAG_DBC, 0x4b1e2c7a91d05f36ULL);
    EXPECT_FALSE(koHandleHasTag(nullptr, KO_TAG_ENV));

    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DESC, desc), SQL_SUCCESS);
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, stmt), SQL_SUCCESS);
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DBC, dbc), SQL_SUCCESS);
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_ENV, env), SQL_SUCCESS);
}

} // namespace

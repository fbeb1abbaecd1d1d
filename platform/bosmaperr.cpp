// The errno map: system errors onto the numbered errors of the file layer.
#include "platform/boslfile.h"

#include <cerrno>
#include <cstring>

#include "core/komsgno.h"
#include "platform/bospost.h"

namespace {

// Numbered errors of the errno values the layer knows; 0 for the rest.
struct ErrnoMessage {
    unsigned err;
    unsigned short msg;
    // Tells bosMapError to pass the file name as the message's argument; otherwise the message is
    // posted without one.
    bool withName;
};

const ErrnoMessage kErrnoMessages[] = {
    {EPERM, KO_MSG_FILE_NOT_PERMITTED, true},
    {ENOENT, KO_MSG_FILE_NOT_FOUND, true},
    {EBADF, KO_MSG_BAD_FILE_HANDLE, false},
    {EAGAIN, KO_MSG_FILE_LOCKED, false},
    {ENOMEM, KO_MSG_FILE_NO_MEMORY, false},
    {EACCES, KO_MSG_FILE_ACCESS_DENIED, true},
    {EEXIST, KO_MSG_FILE_EXISTS, true},
    {EMFILE, KO_MSG_TOO_MANY_OPEN_FILES, false},
    {ENOSPC, KO_MSG_NOTHING_WRITTEN, true},
    {EROFS, KO_MSG_READ_ONLY_FILE_SYSTEM, true},
    {EDEADLK, KO_MSG_FILE_LOCK_DEADLOCK, true},
    {ENOLCK, KO_MSG_NO_FILE_LOCKS, false},
};

// The result points into the constant table, so nobody frees it. Null sends the caller to the
// general message.
const ErrnoMessage* findErrno(unsigned err)
{
    for (const ErrnoMessage& m : kErrnoMessages)
        if (m.err == err)
            return &m;
    return nullptr;
}

} // namespace

// A known error becomes one message of its own. For the rest, the number is posted first and the
// system's text is then appended to that record, so the order must stay. ENOENT names the file,
// EBADF does not.
void bosMapError(unsigned err, const char* name)
{
    if (name == nullptr)
        name = "";
    const ErrnoMessage* m = findErrno(err);
    if (m != nullptr) {
        if (m->withName)
            bosPostArg(m->msg, name);
        else
            bosPost(m->msg);
        return;
    }
    bosPostNum(KO_MSG_OS_ERROR, static_cast<long>(err));
    const char* text = std::strerror(static_cast<int>(err));
    if (*name != 0)
        bosAppendMsg(KO_MSG_OS_ERROR_FILE, text, name);
    else if (err != EIO)
        bosAppendText(text);
}

// Works like the 8-bit form but keeps the name in UTF-16 up to the error record. A null name needs
// no replacement here, because bosPostArg takes it as empty and the general branch tests for it.
// An EIO without a name leaves only the number.
void bosMapError(unsigned err, const KoWChar* name)
{
    const ErrnoMessage* m = findErrno(err);
    if (m != nullptr) {
        if (m->withName)
            bosPostArg(m->msg, name);
        else
            bosPost(m->msg);
        return;
    }
    bosPostNum(KO_MSG_OS_ERROR, static_cast<long>(err));
    const char* text = std::strerror(static_cast<int>(err));
    if (name != nullptr && name[0] != 0)
        bosAppendMsgW(KO_MSG_OS_ERROR_FILE, text, name);
    else if (err != EIO)
        bosAppendText(text);
}

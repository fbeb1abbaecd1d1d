// The errno map: system errors onto the numbered errors of the file layer.
#include "platform/boslfile.h"

#include <cerrno>
#include <cstring>

#include "platform/bospost.h"

namespace {

// Numbered errors of the errno values the layer knows; 0 for the rest.
struct ErrnoMessage {
    unsigned err;
    unsigned short msg;
    bool withName;
};

const ErrnoMessage kErrnoMessages[] = {
    {EPERM, 1519, true},   {ENOENT, 1509, true},   {EBADF, 1507, false}, {EAGAIN, 1512, false},
    {ENOMEM, 1503, false}, {EACCES, 1508, true},   {EEXIST, 1520, true}, {EMFILE, 30045, false},
    {ENOSPC, 1506, true},  {EROFS, 30049, true},   {EDEADLK, 1521, true}, {ENOLCK, 1514, false},
};

const ErrnoMessage* findErrno(unsigned err)
{
    for (const ErrnoMessage& m : kErrnoMessages)
        if (m.err == err)
            return &m;
    return nullptr;
}

} // namespace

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
    bosPostNum(30041, static_cast<long>(err));
    const char* text = std::strerror(static_cast<int>(err));
    if (*name != 0)
        bosAppendMsg(30050, text, name);
    else if (err != EIO)
        bosAppendText(text);
}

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
    bosPostNum(30041, static_cast<long>(err));
    const char* text = std::strerror(static_cast<int>(err));
    if (name != nullptr && name[0] != 0)
        bosAppendMsgW(30050, text, name);
    else if (err != EIO)
        bosAppendText(text);
}

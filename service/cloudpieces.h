// The copying read of a source that hands out pieces: what is left of the
// current piece, and whether it was the last.  Shared by the streamed
// value sources, whose buffer form copies from their piece form.
#pragma once

#include <cstring>

#include "core/kostream.h"

struct CloudPieceCursor {
    const unsigned char* pos = nullptr;
    const unsigned char* end = nullptr;
    bool ended = false;

    void clear()
    {
        pos = end = nullptr;
        ended = false;
    }

    // Fills buffer from source's pieces: 0, or 1 when a piece could not be
    // read (got holds what was copied before it).  aimed: the source is
    // told the room left before each piece is read (KoDataSource::aim), and
    // a piece that is already in place is not copied again.
    int copy(KoDataSource* source, void* buffer, unsigned long size, unsigned long* got, int* more,
             bool aimed = false)
    {
        unsigned char* out = static_cast<unsigned char*>(buffer);
        unsigned long copied = 0;
        while (copied < size) {
            if (pos == end) {
                if (ended)
                    break;
                const void* piece = nullptr;
                unsigned long length = 0;
                int pieceMore = 0;
                if (aimed)
                    source->aim(out + copied, size - copied);
                const int rc = source->getData(&piece, &length, &pieceMore);
                if (aimed)
                    source->aim(nullptr, 0);
                if (rc != 0) {
                    *got = copied;
                    *more = 0;
                    return 1;
                }
                pos = static_cast<const unsigned char*>(piece);
                end = pos + length;
                ended = pieceMore == 0;
                if (length == 0)
                    continue;
            }
            const unsigned long left = static_cast<unsigned long>(end - pos);
            const unsigned long take = left < size - copied ? left : size - copied;
            if (pos != out + copied)
                std::memcpy(out + copied, pos, take);
            pos += take;
            copied += take;
        }
        *got = copied;
        *more = pos != end || !ended ? 1 : 0;
        return 0;
    }
};

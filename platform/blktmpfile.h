// Append-mostly byte store: the newest data sit in two memory blocks of a
// fixed size, older data move to an anonymous temporary file (owner-only,
// deleted by the store) as the blocks fill.
#pragma once

#include <cstdint>

#include "core/koobject.h"
#include "core/kotypes.h"
#include "platform/tmpsink.h"

class KoSock;

class BlkTmpFile : public KoObject {
public:
    explicit BlkTmpFile(KoSize blockSize);
    ~BlkTmpFile() override;
    BlkTmpFile(const BlkTmpFile&) = delete;
    BlkTmpFile& operator=(const BlkTmpFile&) = delete;

    // byteOrder non-zero: integers are stored big-endian.  Allocates both blocks.
    int initialize(unsigned short byteOrder);
    int append(const void* data, KoSize length);
    // Overwrites inside the data; starting at the end appends, ending past it extends.
    int write(KoSize offset, const void* data, KoSize length);
    // 1 when the range does not lie inside the data or a file read fails.
    int read(KoSize offset, void* buffer, KoSize length);
    void clear();
    void clearAndClose();

    int appendInt8(std::uint8_t v);
    int appendInt16(std::uint16_t v);
    int appendInt32(std::uint32_t v);
    int appendInt64(std::uint64_t v);
    // Read at the sequential position and advance it; machine order.
    int readInt16(std::uint16_t* v);
    int readInt32(std::uint32_t* v);
    int readInt64(std::uint64_t* v);
    // The same, giving the bytes in big-endian order.
    int readBEInt16(std::uint16_t* v);
    int readBEInt32(std::uint32_t* v);
    int readBEInt64(std::uint64_t* v);
    // Appends length bytes of another store from offset.
    int copy(KoSize offset, BlkTmpFile* src, KoSize length);
    // Receives count bytes from the socket onto the end (receives of at most
    // 32768 bytes, wait passed to readPipe); a receive that asks to be
    // repeated (-2) is repeated.  The peer closing (-3, or a receive of no
    // bytes) sets *closed and returns 0, or returns 1 without closed; any
    // other failure returns 1.
    int appendFromWire(KoSock* socket, KoSize count, int, int wait, int* closed);
    // Sends length bytes from offset; data that ends first posts 7504.
    int writeToWire(KoSize offset, KoSock* socket, KoSize length, int);
    int tmpPointer(KoSize offset, void** pointer, KoSize* available, unsigned short forWrite);
    int truncate(KoSize newSize);

    struct Block {
        unsigned char* data;
        KoSize used;
        KoSize start;
    };

    Block blocks[2] = {{nullptr, 0, 0}, {nullptr, 0, 0}};
    unsigned currentBlock = 0;
    KoSize blockSize;
    KoSize size = 0;
    KoSize position = 0;
    int fileHandle = 0;
    char* filePath = nullptr;
    KoSize fileLength = 0;
    unsigned char* pointerBuffer = nullptr;
    KoSize pointerLength = 0;
    KoSize pointerOffset = 0;
    unsigned short pointerDirty = 0;
    unsigned char* readCache = nullptr;
    KoSize readCacheLength = 0;
    KoSize readCacheOffset = 0;
    unsigned short byteOrder = 1;
    unsigned short swapBytes = 0;

private:
    int createFile();
    int readFile(KoSize offset, unsigned char* buffer, KoSize length);
    int flushPointer();
    int appendOrdered(std::uint64_t v, unsigned bytes);
    int readAtPosition(void* out, unsigned bytes);
};

// The character converter over a block store: input read through
// tmpPointer, output appended.
class KoBlkTmpFileConverter : public KoStoreCharConverter {
public:
    KoBlkTmpFileConverter(std::int64_t sourceCp, std::int64_t targetCp) : KoStoreCharConverter(sourceCp, targetCp) {}
    using KoStoreCharConverter::setInput;
    void setInput(BlkTmpFile* store, KoSize offset, KoSize length)
    {
        inputStore = store;
        setStoreInput(offset, length);
    }
    void setOutput(BlkTmpFile* store)
    {
        outputStore = store;
        outputWritten = 0;
    }

    BlkTmpFile* inputStore = nullptr;
    BlkTmpFile* outputStore = nullptr;

protected:
    int storePointer(KoSize offset, const unsigned char** pointer, KoSize* available) override;
    int storeWrite(const void* data, KoSize length) override { return outputStore->append(data, length); }
    void storeEmpty() override { outputStore->clear(); }
    bool hasOutputStore() const override { return outputStore != nullptr; }
};

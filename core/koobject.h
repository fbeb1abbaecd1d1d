// Root of the utility classes and the intrusive linked lists.
#pragma once

#include <new>

#include "core/kotypes.h"

// Every KoObject is allocated through the memory layer: a failed `new` yields
// null (the thread's error list marked HY001) and runs no constructor.
class KoObject {
public:
    KoObject() = default;
    virtual ~KoObject() = default;

    // Negative when this sorts before other, 0 when equal, positive after.
    virtual short compare(const KoObject* other) const { return 0; }

    static void* operator new(std::size_t size) noexcept;
    static void* operator new[](std::size_t size) noexcept;
    static void* operator new(std::size_t size, const std::nothrow_t&) noexcept;
    static void* operator new[](std::size_t size, const std::nothrow_t&) noexcept;
    static void* operator new(std::size_t, void* where) noexcept { return where; }
    static void operator delete(void* p) noexcept;
    static void operator delete[](void* p) noexcept;
    static void operator delete(void* p, std::size_t) noexcept;
    static void operator delete[](void* p, std::size_t) noexcept;
    static void operator delete(void* p, const std::nothrow_t&) noexcept;
    static void operator delete[](void* p, const std::nothrow_t&) noexcept;
    static void operator delete(void*, void*) noexcept {}
};

// Singly linked node: `next` is set only by the list that holds it.
class KoNode : public KoObject {
public:
    KoNode* next = nullptr;
};

// Ring of KoNodes held by its last node.  The list never frees a node except
// through deleteNodes().
class KoList : public KoObject {
public:
    KoList() = default;
    KoList(const KoList&) = delete;
    KoList& operator=(const KoList&) = delete;

    KoNode* insert(KoNode* node);
    KoNode* append(KoNode* node);
    void unlink(KoNode* node);
    void deleteNodes();
    KoNode* getLastNode();
    KoNode* getNodeAtPos(KoSize pos);
    KoNode* insertAtPos(KoNode* node, KoSize pos);
    KoNode* removeFirstNode();
    KoNode* removeLastNode();
    void moveLastNodeToPos(KoSize pos);
    void setCurrentNode(KoNode* node);

    // Cursor walk: first node, then each following one; null past the last.
    KoNode* getFirstNode();
    KoNode* getNextNode();

    KoNode* first() const { return last_ ? last_->next : nullptr; }
    KoNode* last() const { return last_; }
    KoNode* cursor() const { return cursor_; }
    KoSize count() const { return count_; }
    bool contains(const KoNode* node) const;

private:
    KoNode* last_ = nullptr;
    KoSize count_ = 0;
    KoNode* cursor_ = nullptr;
};

// Doubly linked node.
class KoDNode : public KoObject {
public:
    KoDNode* next = nullptr;
    KoDNode* previous = nullptr;
};

// Ring of KoDNodes held by its last node, linked in both directions.
class KoDList : public KoObject {
public:
    KoDList() = default;
    KoDList(const KoDList&) = delete;
    KoDList& operator=(const KoDList&) = delete;

    KoDNode* insert(KoDNode* node);
    KoDNode* append(KoDNode* node);
    void unlink(KoDNode* node);
    void deleteNodes();
    KoDNode* getLastNode();
    KoDNode* getNodeAtPos(KoSize pos);
    KoDNode* insertAtPos(KoDNode* node, KoSize pos);
    KoDNode* removeFirstNode();
    KoDNode* removeLastNode();
    void moveLastNodeToPos(KoSize pos);

    KoDNode* getFirstNode();
    KoDNode* getNextNode();

    KoDNode* first() const { return last_ ? last_->next : nullptr; }
    KoDNode* last() const { return last_; }
    KoDNode* cursor() const { return cursor_; }
    KoSize count() const { return count_; }

private:
    KoDNode* last_ = nullptr;
    KoSize count_ = 0;
    KoDNode* cursor_ = nullptr;
};

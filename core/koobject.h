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

// Doubly linked node.
class KoDNode : public KoObject {
public:
    KoDNode* next = nullptr;
    KoDNode* previous = nullptr;
};

// What both rings share: a ring held by its last node (whose next is the
// first), a count and one cursor.  The list never frees a node except through
// deleteNodes().  Derived supplies insert, append, unlink and linkAfter.
template <class Node, class Derived>
class KoRing : public KoObject {
public:
    KoRing() = default;
    KoRing(const KoRing&) = delete;
    KoRing& operator=(const KoRing&) = delete;

    void deleteNodes();
    Node* getLastNode();
    Node* getNodeAtPos(KoSize pos);
    Node* insertAtPos(Node* node, KoSize pos);
    Node* removeFirstNode();
    Node* removeLastNode();
    void moveLastNodeToPos(KoSize pos);

    // Cursor walk: first node, then each following one; null past the last.
    Node* getFirstNode();
    Node* getNextNode();

    Node* first() const { return last_ ? last_->next : nullptr; }
    Node* last() const { return last_; }
    // The node after node, null past the last (the cursor stays).
    Node* after(const Node* node) const { return node == last_ ? nullptr : node->next; }
    Node* cursor() const { return cursor_; }
    KoSize count() const { return count_; }

protected:
    Node* nodeAt(KoSize pos) const;

    Node* last_ = nullptr;
    KoSize count_ = 0;
    Node* cursor_ = nullptr;

private:
    Derived& self() { return static_cast<Derived&>(*this); }
};

class KoList : public KoRing<KoNode, KoList> {
public:
    KoNode* insert(KoNode* node);
    KoNode* append(KoNode* node);
    void unlink(KoNode* node);
    void setCurrentNode(KoNode* node);
    bool contains(const KoNode* node) const;

private:
    friend class KoRing<KoNode, KoList>;
    void linkAfter(KoNode* before, KoNode* node);
};

class KoDList : public KoRing<KoDNode, KoDList> {
public:
    KoDNode* insert(KoDNode* node);
    KoDNode* append(KoDNode* node);
    void unlink(KoDNode* node);

private:
    friend class KoRing<KoDNode, KoDList>;
    void linkAfter(KoDNode* before, KoDNode* node);
};

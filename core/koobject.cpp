/*
 * Routes the allocation of KoObject classes to ramAlloc and ramFreeC, and implements a singly and
 * a doubly linked ring. A ring is held by its last node, whose next is the first, so both ends are
 * one step away and an empty ring is a null last_. The shared template code handles positions,
 * removal at the ends and the cursor walk, and reaches the concrete list's insert, append, unlink
 * and linkAfter through self(). A node must be linked and unlinked through these calls, because
 * they keep last_, count_ and cursor_ in step.
 */
#include "core/koobject.h"

#include "core/ramgbvar.h"

void* KoObject::operator new(std::size_t size) noexcept { return ramAlloc(size); }
void* KoObject::operator new[](std::size_t size) noexcept { return ramAlloc(size); }
// A class's own operator new hides the global ones, so the nothrow form is repeated here for new
// (std::nothrow) to compile.
void* KoObject::operator new(std::size_t size, const std::nothrow_t&) noexcept { return ramAlloc(size); }
void* KoObject::operator new[](std::size_t size, const std::nothrow_t&) noexcept { return ramAlloc(size); }
void KoObject::operator delete(void* p) noexcept { ramFreeC(p); }
void KoObject::operator delete[](void* p) noexcept { ramFreeC(p); }
void KoObject::operator delete(void* p, std::size_t) noexcept { ramFreeC(p); }
void KoObject::operator delete[](void* p, std::size_t) noexcept { ramFreeC(p); }
// The language calls this form only when a constructor throws inside a nothrow new expression.
void KoObject::operator delete(void* p, const std::nothrow_t&) noexcept { ramFreeC(p); }
void KoObject::operator delete[](void* p, const std::nothrow_t&) noexcept { ramFreeC(p); }

// ---- operations shared by both rings ------------------------------------

template <class Node, class Derived>
Node* KoRing<Node, Derived>::nodeAt(KoSize pos) const
{
    // The ring must not be empty, since last_ is read unchecked. Position 0 is the first node.
    Node* p = last_->next;
    for (KoSize i = 0; i < pos; ++i)
        p = p->next;
    return p;
}

template <class Node, class Derived>
void KoRing<Node, Derived>::deleteNodes()
{
    // Takes the first node each round, which KoList unlinks without a search because its
    // predecessor is last_. unlink has to precede delete, as it reads and clears the node's links.
    while (last_ != nullptr) {
        Node* node = last_->next;
        cursor_ = node;
        self().unlink(node);
        delete node;
    }
    cursor_ = nullptr;
}

template <class Node, class Derived>
Node* KoRing<Node, Derived>::getLastNode()
{
    cursor_ = last_;
    return last_;
}

template <class Node, class Derived>
Node* KoRing<Node, Derived>::getNodeAtPos(KoSize pos)
{
    // A position out of range also clears the cursor, so a following getNextNode yields null.
    cursor_ = pos < count_ ? nodeAt(pos) : nullptr;
    return cursor_;
}

template <class Node, class Derived>
Node* KoRing<Node, Derived>::insertAtPos(Node* node, KoSize pos)
{
    if (pos == 0)
        return self().insert(node);
    if (pos == count_)
        return self().append(node);
    // The node stays unlinked here and remains the caller's.
    if (pos > count_)
        return nullptr;
    // Here 0 < pos < count_, so last_ keeps its place. With 3 nodes and pos 2, the node goes in
    // after the one at position 1.
    Node* before = nodeAt(pos - 1);
    self().linkAfter(before, node);
    ++count_;
    return before;
}

template <class Node, class Derived>
Node* KoRing<Node, Derived>::removeFirstNode()
{
    Node* node = first();
    if (node != nullptr)
        self().unlink(node);
    return node;
}

template <class Node, class Derived>
Node* KoRing<Node, Derived>::removeLastNode()
{
    Node* node = last_;
    if (node != nullptr)
        self().unlink(node);
    return node;
}

template <class Node, class Derived>
void KoRing<Node, Derived>::moveLastNodeToPos(KoSize pos)
{
    // pos counts in the ring without the moved node: of 4 nodes, pos 1 puts the last one second
    // and pos 3 puts it back at the end.
    if (Node* node = removeLastNode())
        insertAtPos(node, pos);
}

template <class Node, class Derived>
Node* KoRing<Node, Derived>::getFirstNode()
{
    cursor_ = first();
    return cursor_;
}

template <class Node, class Derived>
Node* KoRing<Node, Derived>::getNextNode()
{
    // A null cursor stays null, so the walk does not wrap round to the first node.
    if (cursor_ != nullptr)
        cursor_ = cursor_ == last_ ? nullptr : cursor_->next;
    return cursor_;
}

// ---- KoList ---------------------------------------------------------------

KoNode* KoList::insert(KoNode* node)
{
    KoNode* oldLast = last_;
    if (oldLast == nullptr) {
        node->next = node;
        last_ = node;
    } else {
        // Behind the last node is also in front of the first, so leaving last_ alone makes this
        // node the new first.
        linkAfter(oldLast, node);
    }
    ++count_;
    return oldLast;
}

KoNode* KoList::append(KoNode* node)
{
    KoNode* oldLast = insert(node);
    last_ = node;
    return oldLast;
}

void KoList::linkAfter(KoNode* before, KoNode* node)
{
    // before->next has to be read before it is overwritten. last_ and count_ are left to the
    // caller.
    node->next = before->next;
    before->next = node;
}

bool KoList::contains(const KoNode* node) const
{
    if (last_ == nullptr || node == nullptr)
        return false;
    const KoNode* p = last_;
    do {
        if (p == node)
            return true;
        p = p->next;
    } while (p != last_);
    return false;
}

void KoList::unlink(KoNode* node)
{
    if (last_ == nullptr || node == nullptr)
        return;
    // The predecessor of the first node is the last node.
    KoNode* pred = last_;
    // A full turn back to last_ means the node is not in this ring, and nothing has been changed
    // by then.
    while (pred->next != node) {
        pred = pred->next;
        if (pred == last_)
            return; // not a member
    }
    if (pred == node) {
        last_ = nullptr; // the only member
    } else {
        pred->next = node->next;
        if (node == last_)
            last_ = pred;
    }
    node->next = nullptr;
    --count_;
    if (cursor_ == node)
        cursor_ = nullptr;
}

void KoList::setCurrentNode(KoNode* node)
{
    if (contains(node))
        cursor_ = node;
}

// ---- KoDList --------------------------------------------------------------

KoDNode* KoDList::insert(KoDNode* node)
{
    if (last_ == nullptr) {
        node->next = node->previous = node;
        last_ = node;
    } else {
        linkAfter(last_, node);
    }
    ++count_;
    return node->next;
}

KoDNode* KoDList::append(KoDNode* node)
{
    // Read before insert, which changes what first() returns; null when the ring was empty.
    KoDNode* oldFirst = first();
    insert(node);
    last_ = node;
    return oldFirst;
}

void KoDList::linkAfter(KoDNode* before, KoDNode* node)
{
    node->next = before->next;
    node->previous = before;
    // before->next still names the old follower here, so its back link must be set before the next
    // line replaces it.
    before->next->previous = node;
    before->next = node;
}

void KoDList::unlink(KoDNode* node)
{
    // Membership is judged by the link alone, without a search, so the node must belong to this
    // ring or to none.
    if (last_ == nullptr || node == nullptr || node->next == nullptr)
        return;
    if (node->next == node) {
        last_ = nullptr;
    } else {
        node->previous->next = node->next;
        node->next->previous = node->previous;
        if (node == last_)
            last_ = node->previous;
    }
    // Null links mark the node as free, which makes a second unlink return at the check above.
    node->next = node->previous = nullptr;
    --count_;
    if (cursor_ == node)
        cursor_ = nullptr;
}

// The template bodies are in this source file, so other sources can link only against the
// instantiations named here.
template class KoRing<KoNode, KoList>;
template class KoRing<KoDNode, KoDList>;

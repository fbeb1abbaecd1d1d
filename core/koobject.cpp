#include "core/koobject.h"

#include "core/ramgbvar.h"

void* KoObject::operator new(std::size_t size) noexcept { return ramAlloc(size); }
void* KoObject::operator new[](std::size_t size) noexcept { return ramAlloc(size); }
void* KoObject::operator new(std::size_t size, const std::nothrow_t&) noexcept { return ramAlloc(size); }
void* KoObject::operator new[](std::size_t size, const std::nothrow_t&) noexcept { return ramAlloc(size); }
void KoObject::operator delete(void* p) noexcept { ramFreeC(p); }
void KoObject::operator delete[](void* p) noexcept { ramFreeC(p); }
void KoObject::operator delete(void* p, std::size_t) noexcept { ramFreeC(p); }
void KoObject::operator delete[](void* p, std::size_t) noexcept { ramFreeC(p); }
void KoObject::operator delete(void* p, const std::nothrow_t&) noexcept { ramFreeC(p); }
void KoObject::operator delete[](void* p, const std::nothrow_t&) noexcept { ramFreeC(p); }

// ---- KoList ---------------------------------------------------------------

KoNode* KoList::insert(KoNode* node)
{
    KoNode* oldLast = last_;
    if (oldLast == nullptr) {
        node->next = node;
        last_ = node;
    } else {
        node->next = oldLast->next;
        oldLast->next = node;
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

void KoList::deleteNodes()
{
    while (last_ != nullptr) {
        KoNode* node = last_->next;
        cursor_ = node;
        unlink(node);
        delete node;
    }
    cursor_ = nullptr;
}

KoNode* KoList::getLastNode()
{
    cursor_ = last_;
    return last_;
}

KoNode* KoList::getNodeAtPos(KoSize pos)
{
    if (pos >= count_) {
        cursor_ = nullptr;
        return nullptr;
    }
    KoNode* p = last_->next;
    for (KoSize i = 0; i < pos; ++i)
        p = p->next;
    cursor_ = p;
    return p;
}

KoNode* KoList::insertAtPos(KoNode* node, KoSize pos)
{
    if (pos == 0)
        return insert(node);
    if (pos == count_)
        return append(node);
    if (pos > count_)
        return nullptr;
    KoNode* before = last_->next;
    for (KoSize i = 1; i < pos; ++i)
        before = before->next;
    node->next = before->next;
    before->next = node;
    ++count_;
    return before;
}

KoNode* KoList::removeFirstNode()
{
    KoNode* node = first();
    if (node != nullptr)
        unlink(node);
    return node;
}

KoNode* KoList::removeLastNode()
{
    KoNode* node = last_;
    if (node != nullptr)
        unlink(node);
    return node;
}

void KoList::moveLastNodeToPos(KoSize pos)
{
    if (KoNode* node = removeLastNode())
        insertAtPos(node, pos);
}

void KoList::setCurrentNode(KoNode* node)
{
    if (contains(node))
        cursor_ = node;
}

KoNode* KoList::getFirstNode()
{
    cursor_ = first();
    return cursor_;
}

KoNode* KoList::getNextNode()
{
    if (cursor_ != nullptr)
        cursor_ = cursor_ == last_ ? nullptr : cursor_->next;
    return cursor_;
}

// ---- KoDList --------------------------------------------------------------

KoDNode* KoDList::insert(KoDNode* node)
{
    if (last_ == nullptr) {
        node->next = node->previous = node;
        last_ = node;
    } else {
        KoDNode* firstNode = last_->next;
        node->next = firstNode;
        node->previous = last_;
        firstNode->previous = node;
        last_->next = node;
    }
    ++count_;
    return node->next;
}

KoDNode* KoDList::append(KoDNode* node)
{
    KoDNode* oldFirst = first();
    insert(node);
    last_ = node;
    return oldFirst;
}

void KoDList::unlink(KoDNode* node)
{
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
    node->next = node->previous = nullptr;
    --count_;
    if (cursor_ == node)
        cursor_ = nullptr;
}

void KoDList::deleteNodes()
{
    while (last_ != nullptr) {
        KoDNode* node = last_->next;
        cursor_ = node;
        unlink(node);
        delete node;
    }
    cursor_ = nullptr;
}

KoDNode* KoDList::getLastNode()
{
    cursor_ = last_;
    return last_;
}

KoDNode* KoDList::getNodeAtPos(KoSize pos)
{
    if (pos >= count_) {
        cursor_ = nullptr;
        return nullptr;
    }
    KoDNode* p = last_->next;
    for (KoSize i = 0; i < pos; ++i)
        p = p->next;
    cursor_ = p;
    return p;
}

KoDNode* KoDList::insertAtPos(KoDNode* node, KoSize pos)
{
    if (pos == 0)
        return insert(node);
    if (pos == count_)
        return append(node);
    if (pos > count_)
        return nullptr;
    KoDNode* before = last_->next;
    for (KoSize i = 1; i < pos; ++i)
        before = before->next;
    node->next = before->next;
    node->previous = before;
    before->next->previous = node;
    before->next = node;
    ++count_;
    return before;
}

KoDNode* KoDList::removeFirstNode()
{
    KoDNode* node = first();
    if (node != nullptr)
        unlink(node);
    return node;
}

KoDNode* KoDList::removeLastNode()
{
    KoDNode* node = last_;
    if (node != nullptr)
        unlink(node);
    return node;
}

void KoDList::moveLastNodeToPos(KoSize pos)
{
    if (KoDNode* node = removeLastNode())
        insertAtPos(node, pos);
}

KoDNode* KoDList::getFirstNode()
{
    cursor_ = first();
    return cursor_;
}

KoDNode* KoDList::getNextNode()
{
    if (cursor_ != nullptr)
        cursor_ = cursor_ == last_ ? nullptr : cursor_->next;
    return cursor_;
}

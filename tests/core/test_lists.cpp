/*
 * Checks the two linked-list kinds KoList and KoDList with nodes that carry one letter each, so
 * the order of a list can be compared as a short string. The typed cases run once for each kind
 * and cover what both share: ring links, positions, the cursor and removal. Two plain tests then
 * fix the return values of insert and append, which differ between the kinds. Lookups by position
 * also move the cursor, and later checks rely on that. Nodes on the stack are taken out before a
 * test ends, while nodes made with new are freed by deleteNodes().
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/koobject.h"

namespace {

// Counts destructor runs of both node types, stack nodes included, so a test that reads it must
// set it to 0 first.
int gDestroyed = 0;

struct Named : KoNode {
    explicit Named(char c) : name(c) {}
    ~Named() override { ++gDestroyed; }
    char name;
};

struct DNamed : KoDNode {
    explicit DNamed(char c) : name(c) {}
    ~DNamed() override { ++gDestroyed; }
    char name;
};

// Names in list order; a walk that does not end (a cycle) fails the test.
template <class List, class Node>
std::string order(List& list)
{
    // The nodes form a ring, so the walk ends only because getNextNode() returns null after the
    // last node instead of going round.
    std::string s;
    for (auto* n = list.getFirstNode(); n != nullptr; n = list.getNextNode()) {
        if (s.size() == 1000) {
            ADD_FAILURE() << "the walk does not end: " << s.substr(0, 20) << "...";
            break;
        }
        s += static_cast<Node*>(n)->name;
    }
    return s;
}

// Empties a list of a few nodes; a list that never empties fails the test.
template <class List>
void removeAll(List& list)
{
    // Nodes are only detached here, not deleted, which suits callers whose nodes live on the
    // stack.
    for (int n = 0; list.removeFirstNode(); ++n)
        if (n == 1000) {
            ADD_FAILURE() << "the list never empties";
            return;
        }
}

template <class Node>
struct Nodes {
    Node a{'A'}, b{'B'}, c{'C'}, x{'X'};
};

} // namespace

// Both list kinds share one contract; run each case on both.
template <class T>
class ListContract : public ::testing::Test {};

// A typed test receives a single type, so list and matching node type travel together in one
// struct.
template <class L, class N>
struct ListKind {
    using List = L;
    using Node = N;
};
using ListKinds = ::testing::Types<ListKind<KoList, Named>, ListKind<KoDList, DNamed>>;
TYPED_TEST_SUITE(ListContract, ListKinds);

TYPED_TEST(ListContract, InsertIntoEmptyMakesSelfRing)
{
    typename TypeParam::List list;
    typename TypeParam::Node a('A');
    list.insert(&a);
    EXPECT_EQ(a.next, &a);
    EXPECT_EQ(list.getLastNode(), &a);
    EXPECT_EQ(list.getNodeAtPos(0), &a);
    EXPECT_EQ(list.count(), 1u);
    // The node is destroyed before the list, being declared after it, so it has to leave the ring
    // first.
    list.unlink(&a);
}

TYPED_TEST(ListContract, PositionsAndMoves)
{
    using N = typename TypeParam::Node;
    typename TypeParam::List list;
    Nodes<N> n;
    list.append(&n.a);
    list.append(&n.b);
    list.append(&n.c);
    // The extra parentheses keep the comma between the template arguments from splitting the
    // macro's argument.
    EXPECT_EQ((order<decltype(list), N>(list)), "ABC");

    list.insertAtPos(&n.x, 2);
    EXPECT_EQ((order<decltype(list), N>(list)), "ABXC");
    list.unlink(&n.x);
    EXPECT_EQ(n.x.next, nullptr);

    // The last node C moves to the front, so B, its former predecessor, becomes the last.
    list.moveLastNodeToPos(0);
    EXPECT_EQ((order<decltype(list), N>(list)), "CAB");
    EXPECT_EQ(list.getLastNode(), &n.b);

    // Position 3 is one past the end: the lookup gives null, clears the cursor and does not wrap
    // round to the first node.
    EXPECT_EQ(list.getNodeAtPos(3), nullptr);
    EXPECT_EQ(list.cursor(), nullptr);
    EXPECT_EQ(list.getNodeAtPos(3 + 5), nullptr);

    EXPECT_EQ(list.removeFirstNode(), &n.c);
    EXPECT_EQ(list.removeLastNode(), &n.b);
    EXPECT_EQ(list.removeLastNode(), &n.a);
    EXPECT_EQ(list.removeLastNode(), nullptr);
    EXPECT_EQ(list.count(), 0u);
    EXPECT_EQ(list.getLastNode(), nullptr);
}

TYPED_TEST(ListContract, UnlinkClearsCursorOnlyForThatNode)
{
    using N = typename TypeParam::Node;
    typename TypeParam::List list;
    Nodes<N> n;
    list.append(&n.a);
    list.append(&n.b);
    list.append(&n.c);
    // Called only to put the cursor on B.
    list.getNodeAtPos(1);
    list.unlink(&n.c);
    EXPECT_EQ(list.cursor(), &n.b);
    EXPECT_EQ(list.getLastNode(), &n.b); // predecessor became the last
    list.getNodeAtPos(0);
    list.unlink(&n.a);
    EXPECT_EQ(list.cursor(), nullptr);
    list.unlink(&n.b);
    EXPECT_EQ(list.count(), 0u);
    EXPECT_EQ(list.last(), nullptr);
}

TYPED_TEST(ListContract, DeleteNodesDestroysThroughVirtualDestructor)
{
    using N = typename TypeParam::Node;
    typename TypeParam::List list;
    gDestroyed = 0;
    for (char c : std::string("abcde"))
        list.append(new N(c));
    list.deleteNodes();
    // Five counted runs show that the derived destructors were reached through the base class.
    EXPECT_EQ(gDestroyed, 5);
    EXPECT_EQ(list.count(), 0u);
    EXPECT_EQ(list.cursor(), nullptr);
}

TYPED_TEST(ListContract, LongListPositions)
{
    using N = typename TypeParam::Node;
    typename TypeParam::List list;
    std::vector<N*> nodes;
    // More nodes than 16 bits can count: a position cut to 16 bits would turn 69999 into 4463 and
    // find the wrong node.
    for (int i = 0; i < 70000; ++i) {
        nodes.push_back(new N('n'));
        list.append(nodes.back());
    }
    EXPECT_EQ(list.getNodeAtPos(69999), nodes[69999]);
    EXPECT_EQ(list.getNodeAtPos(12345), nodes[12345]);
    list.deleteNodes();
}

TEST(KoList, ReturnValuesOfInsertAndAppend)
{
    KoList list;
    Named a('A'), b('B'), c('C');
    EXPECT_EQ(list.insert(&a), nullptr);
    EXPECT_EQ(list.insert(&b), &a); // last node as it stood
    EXPECT_EQ(list.append(&c), &a);
    EXPECT_EQ((order<KoList, Named>(list)), "BAC");
    list.setCurrentNode(&a);
    EXPECT_EQ(list.cursor(), &a);
    Named stranger('S');
    list.setCurrentNode(&stranger); // not a member: cursor unchanged
    EXPECT_EQ(list.cursor(), &a);
    list.unlink(&stranger);         // not a member: nothing happens
    EXPECT_EQ(list.count(), 3u);
    removeAll(list);
}

TEST(KoDList, ReturnValuesOfInsertAndAppend)
{
    KoDList list;
    DNamed a('A'), b('B'), c('C');
    EXPECT_EQ(list.insert(&a), &a);    // empty list: the node itself
    EXPECT_EQ(list.insert(&b), &a);    // the node that now follows
    EXPECT_EQ(list.append(&c), &b);    // the first node
    EXPECT_EQ((order<KoDList, DNamed>(list)), "BAC");
    // The ring closes backwards too: the first node's previous is the last node.
    EXPECT_EQ(c.previous, &a);
    EXPECT_EQ(b.previous, &c);
    removeAll(list);
}

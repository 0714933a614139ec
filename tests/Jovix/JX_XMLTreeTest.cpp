// The element tree: names, attributes, texts, children, name searches and
// deep copies.
#include "Jovix/JX_XMLTree.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

using Node = std::unique_ptr<IJX_XMLNodeInternal>;

Node MakeRoot(const wchar_t* name = L"r")
{
    // The null second argument creates a node without a parent (GetParent returns null). Create
    // returns null for an empty name, which callers of this helper do not check.
    return Node(IJX_XMLNodeInternal::Create(CJXString(name), nullptr));
}

// Children named as listed, in order.
Node MakeWithChildren(std::initializer_list<const wchar_t*> names)
{
    Node root = MakeRoot();
    // AddNode appends, so the children end up in the order listed.
    for (const wchar_t* name : names)
        root->AddNode(CJXString(name));
    return root;
}

} // namespace

TEST(JX_XMLTree, NewElementHasANameAndNothingElse)
{
    // An empty name is refused both at creation and by SetName, and the refused SetName leaves the
    // old name in place.
    EXPECT_EQ(IJX_XMLNodeInternal::Create(CJXString(), nullptr), nullptr);
    Node root = MakeRoot(L"a");
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->GetName(), L"a");
    EXPECT_EQ(root->GetAttributesCount(), 0u);
    EXPECT_EQ(root->GetNodeCount(), 0u);
    EXPECT_TRUE(root->GetCharacters().IsEmpty());
    EXPECT_FALSE(root->ContainsXmlFragment());
    EXPECT_EQ(root->GetParent(), nullptr);
    EXPECT_FALSE(root->SetName(CJXString()));
    EXPECT_EQ(root->GetName(), L"a");
    EXPECT_TRUE(root->SetName(CJXString(L"b")));
    EXPECT_EQ(root->GetName(), L"b");
}

TEST(JX_XMLTree, AttributesAreKeptInCaseSensitiveNameOrder)
{
    Node root = MakeRoot();
    // Attributes are stored sorted by name, compared case-sensitively by character code. Uppercase
    // "B" therefore comes before lowercase "a" and "b", whatever the order they were set in.
    EXPECT_TRUE(root->SetAttribute(CJXString(L"b"), CJXString(L"2")));
    EXPECT_TRUE(root->SetAttribute(CJXString(L"a"), CJXString(L"1")));
    EXPECT_TRUE(root->SetAttribute(std::make_pair(CJXString(L"B"), CJXString(L"3"))));
    EXPECT_FALSE(root->SetAttribute(CJXString(), CJXString(L"x")));

    std::vector<std::wstring> names;
    std::pair<CJXString, CJXString> attribute;
    for (unsigned i = 0; i < root->GetAttributesCount(); ++i) {
        ASSERT_TRUE(root->GetAttribute(i, attribute));
        names.push_back(attribute.first.GetBuffer());
    }
    EXPECT_EQ(names, (std::vector<std::wstring>{L"B", L"a", L"b"}));
    // An index equal to the count is out of range and returns false.
    EXPECT_FALSE(root->GetAttribute(3u, attribute));

    // Setting an existing name replaces its value in place, so the count stays at 3.
    EXPECT_TRUE(root->SetAttribute(CJXString(L"a"), CJXString(L"again")));
    EXPECT_EQ(root->GetAttributesCount(), 3u);
    CJXString value(L"untouched");
    // Lookup is case-sensitive, and a failed lookup leaves the output value untouched.
    EXPECT_FALSE(root->GetAttribute(CJXString(L"A"), value));
    EXPECT_EQ(value, L"untouched");
    EXPECT_TRUE(root->GetAttribute(CJXString(L"a"), value));
    EXPECT_EQ(value, L"again");

    // A wide literal stays text instead of turning into a boolean.
    EXPECT_TRUE(root->SetAttribute(CJXString(L"w"), L"text"));
    EXPECT_TRUE(root->GetAttribute(CJXString(L"w"), value));
    EXPECT_EQ(value, L"text");

    // A second delete of the same name finds nothing and returns false. The count is 3 because "w"
    // was added and "B" removed.
    EXPECT_TRUE(root->DeleteAttribute(CJXString(L"B")));
    EXPECT_FALSE(root->DeleteAttribute(CJXString(L"B")));
    EXPECT_EQ(root->GetAttributesCount(), 3u);
}

TEST(JX_XMLTree, FindWalksTheChildrenOfOneNameAndStartsOverAfterTheEnd)
{
    Node root = MakeWithChildren({L"a", L"b", L"a"});
    // FindFirstNode returns the first child with the name and remembers both the name and the
    // child's index. FindNextNode continues from that index.
    EXPECT_EQ(root->FindFirstNode(CJXString(L"a")), root->GetNode(0));
    EXPECT_EQ(root->FindNextNode(), root->GetNode(2));
    // After the last match, FindNextNode returns null and the find index becomes -1. The
    // remembered name is kept, so the next call starts over at child 0.
    EXPECT_EQ(root->FindNextNode(), nullptr);
    EXPECT_EQ(root->GetFindIndex(), -1);
    EXPECT_EQ(root->FindNextNode(), root->GetNode(0));

    // With no match the index is -1. An empty name matches nothing and leaves FindNextNode nothing
    // to search for.
    EXPECT_EQ(root->FindFirstNode(CJXString(L"zz")), nullptr);
    EXPECT_EQ(root->GetFindIndex(), -1);
    EXPECT_EQ(root->FindFirstNode(CJXString()), nullptr);
    EXPECT_EQ(root->FindNextNode(), nullptr);

    const IJX_XMLNodeInternal& constRoot = *root;
    // The search also works through a const reference, and it still records the find index, here 1
    // for "b".
    EXPECT_EQ(constRoot.FindFirstNode(CJXString(L"b")), root->GetNode(1));
    EXPECT_EQ(constRoot.GetFindIndex(), 1);

    auto* node = dynamic_cast<CJX_XMLNode*>(root.get());
    ASSERT_NE(node, nullptr);
    // FindFirstNode2 matches children that carry either of two names, here child 0 ("a"), then 1
    // ("b"), then 2 ("a"). An empty name in either position gives no match.
    EXPECT_EQ(node->FindFirstNode2(CJXString(L"b"), CJXString(L"a")), root->GetNode(0));
    EXPECT_EQ(node->FindNextNode(), root->GetNode(1));
    EXPECT_EQ(node->FindNextNode(), root->GetNode(2));
    EXPECT_EQ(node->FindNextNode(), nullptr);
    EXPECT_EQ(node->FindFirstNode2(CJXString(L"a"), CJXString()), nullptr);
    EXPECT_EQ(node->FindNextNode(), nullptr);
}

TEST(JX_XMLTree, InsertingAndDeletingKeepTheSearchOnTheSameChild)
{
    Node root = MakeWithChildren({L"a", L"b", L"a", L"a"});
    // After two finds for "a" in a, b, a, a, the index is 2.
    root->FindFirstNode(CJXString(L"a"));
    IJX_XMLNode* second = root->FindNextNode();
    ASSERT_EQ(root->GetFindIndex(), 2);

    // Inserting before the found child shifts the index to 3, so it still points at the same
    // child.
    IJX_XMLNode* inserted = root->InsertNode(0, CJXString(L"x"));
    ASSERT_NE(inserted, nullptr);
    EXPECT_EQ(root->GetNode(0), inserted);
    EXPECT_EQ(root->GetFindIndex(), 3);
    EXPECT_EQ(root->GetNode(3), second);
    // Appending never moves the index.
    root->AddNode(CJXString(L"a"));
    EXPECT_EQ(root->GetFindIndex(), 3);

    // Deleting the found child steps back to the previous child of the name.
    root->DeleteNode(3);
    EXPECT_EQ(root->GetFindIndex(), 1);
    EXPECT_EQ(root->FindNextNode(), root->GetNode(3));
    // Deleting before the found child shifts the index down.
    root->DeleteNode(0);
    EXPECT_EQ(root->GetFindIndex(), 2);
    // Deleting the first match with none before it leaves no match pending.
    root->FindFirstNode(CJXString(L"a"));
    // With the index at 0, there is no earlier match to fall back to, so the index becomes -1.
    root->DeleteNode(0);
    EXPECT_EQ(root->GetFindIndex(), -1);
}

TEST(JX_XMLTree, WithNoMatchPendingChangesLeaveTheSearchAtTheStart)
{
    // Three finds over a, b, a exhaust the search and set the index to -1. The later insert and
    // delete leave it at -1, and the next FindNextNode starts again from child 0 with the
    // remembered name "a".
    Node root = MakeWithChildren({L"a", L"b", L"a"});
    root->FindFirstNode(CJXString(L"a"));
    root->FindNextNode();
    root->FindNextNode();
    ASSERT_EQ(root->GetFindIndex(), -1);
    root->InsertNode(0, CJXString(L"x"));
    EXPECT_EQ(root->GetFindIndex(), -1);
    root->DeleteNode(0);
    EXPECT_EQ(root->GetFindIndex(), -1);
    EXPECT_EQ(root->FindNextNode(), root->GetNode(0));
}

TEST(JX_XMLTree, ChildrenByIndexAndOutOfRange)
{
    Node root = MakeWithChildren({L"a", L"b"});
    // GetNode past the end returns null, and DeleteNode past the end is ignored, leaving the count
    // at 2.
    EXPECT_EQ(root->GetNode(2), nullptr);
    root->DeleteNode(2);
    EXPECT_EQ(root->GetNodeCount(), 2u);
    EXPECT_EQ(root->AddNode(CJXString()), nullptr);
    EXPECT_EQ(root->InsertNode(0, CJXString()), nullptr);
    // An insert position beyond the end appends; here 100 places "c" at index 2, with root as its
    // parent.
    IJX_XMLNode* last = root->InsertNode(100, CJXString(L"c"));
    EXPECT_EQ(root->GetNode(2), last);
    EXPECT_EQ(last->GetParent(), root.get());

    // ProvideNode returns an existing child with the name if there is one, and otherwise appends a
    // new child. An empty name gives null and adds nothing.
    EXPECT_EQ(root->ProvideNode(CJXString(L"b")), root->GetNode(1));
    IJX_XMLNode* provided = root->ProvideNode(CJXString(L"d"));
    EXPECT_EQ(root->GetNode(3), provided);
    EXPECT_EQ(root->ProvideNode(CJXString()), nullptr);
    EXPECT_EQ(root->GetNodeCount(), 4u);
}

TEST(JX_XMLTree, AFragmentHasNoChildrenAndAcceptsNone)
{
    Node root = MakeWithChildren({L"a", L"b", L"c"});
    Node other = MakeRoot(L"o");
    // Setting text as a fragment drops the existing children, and while the flag is set AddNode,
    // InsertNode and AddCloneNode all refuse to add.
    root->SetCharacters(CJXString(L"<b>x</b>"), true);
    EXPECT_TRUE(root->ContainsXmlFragment());
    EXPECT_EQ(root->GetNodeCount(), 0u);
    EXPECT_EQ(root->AddNode(CJXString(L"c")), nullptr);
    EXPECT_EQ(root->InsertNode(0, CJXString(L"c")), nullptr);
    EXPECT_EQ(root->AddCloneNode(other.get(), -1), nullptr);
    // Plain text clears the fragment flag, after which children can be added again.
    root->SetCharacters(CJXString(L"t"), false);
    EXPECT_FALSE(root->ContainsXmlFragment());
    EXPECT_NE(root->AddNode(CJXString(L"c")), nullptr);
}

TEST(JX_XMLTree, ACloneIsADeepPlainCopy)
{
    Node source = MakeRoot(L"item");
    source->SetAttribute(CJXString(L"id"), CJXString(L"7"));
    source->SetCharacters(CJXString(L"text"), false);
    IJX_XMLNode* child = source->AddNode(CJXString(L"child"));
    child->SetAttribute(CJXString(L"k"), CJXString(L"v"));
    child->AddNode(CJXString(L"grandchild"))->SetCharacters(CJXString(L"<i>x</i>"), true);

    Node target = MakeWithChildren({L"a", L"b"});
    // The clone is inserted at index 1 among a and b, and its parent is the target. Name, text,
    // attributes and children are copied recursively, each with the new nodes as parents.
    IJX_XMLNode* copy = target->AddCloneNode(source.get(), 1);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(target->GetNode(1), copy);
    EXPECT_EQ(copy->GetParent(), target.get());
    EXPECT_EQ(copy->GetName(), L"item");
    EXPECT_EQ(copy->GetCharacters(), L"text");
    CJXString value;
    EXPECT_TRUE(copy->GetAttribute(CJXString(L"id"), value));
    EXPECT_EQ(value, L"7");
    ASSERT_EQ(copy->GetNodeCount(), 1u);
    IJX_XMLNode* copiedChild = copy->GetNode(0);
    EXPECT_NE(copiedChild, child);
    EXPECT_EQ(copiedChild->GetParent(), copy);
    EXPECT_TRUE(copiedChild->GetAttribute(CJXString(L"k"), value));
    const IJX_XMLNode* grandchild = copiedChild->GetNode(0);
    ASSERT_NE(grandchild, nullptr);
    // The grandchild keeps its text, but the copy drops its fragment flag and holds the text as
    // plain text.
    EXPECT_EQ(grandchild->GetCharacters(), L"<i>x</i>");
    EXPECT_FALSE(grandchild->ContainsXmlFragment());

    // The copy stands on its own.
    source.reset();
    EXPECT_EQ(copy->GetNode(0)->GetName(), L"child");
    EXPECT_EQ(target->AddCloneNode(nullptr, -1), nullptr);
    // A child of the target can itself be cloned; with -1 the copy is appended, here as child 3
    // after a, the copy of item, and b.
    IJX_XMLNode* appended = target->AddCloneNode(target->GetNode(0), -1);
    EXPECT_EQ(target->GetNode(3), appended);
}

TEST(JX_XMLTree, FindNodeByIdMatchesTheAttributeAndOptionallyTheName)
{
    Node root = MakeWithChildren({L"other", L"item", L"item"});
    root->GetNode(0)->SetAttribute(CJXString(L"id"), CJXString(L"7"));
    root->GetNode(2)->SetAttribute(CJXString(L"id"), CJXString(L"7"));
    root->FindFirstNode(CJXString(L"item"));
    // With an empty name, any child whose "id" attribute is "7" matches, so "other" at index 0 is
    // found. Giving "item" skips it and finds index 2.
    EXPECT_EQ(root->FindNodeByID(CJXString(L"7"), CJXString(), CJXString(L"id")), root->GetNode(0));
    EXPECT_EQ(root->FindNodeByID(CJXString(L"7"), CJXString(L"item"), CJXString(L"id")), root->GetNode(2));
    EXPECT_EQ(root->FindNodeByID(CJXString(L"8"), CJXString(), CJXString(L"id")), nullptr);
    // FindNodeByID does not disturb the search started by FindFirstNode: the index stays at 1.
    EXPECT_EQ(root->GetFindIndex(), 1);
}

TEST(JX_XMLTree, ClearNodeKeepsTheNameAndTheFragmentFlag)
{
    Node root = MakeWithChildren({L"a"});
    root->SetAttribute(CJXString(L"k"), CJXString(L"v"));
    root->FindFirstNode(CJXString(L"a"));
    // ClearNode removes attributes, children, text and the pending search but keeps the name.
    root->ClearNode();
    EXPECT_EQ(root->GetName(), L"r");
    EXPECT_EQ(root->GetAttributesCount(), 0u);
    EXPECT_EQ(root->GetNodeCount(), 0u);
    EXPECT_EQ(root->GetFindIndex(), -1);

    root->SetCharacters(CJXString(L"<x/>"), true);
    // The fragment flag survives ClearNode even though the text is emptied.
    root->ClearNode();
    EXPECT_TRUE(root->ContainsXmlFragment());
    EXPECT_TRUE(root->GetCharacters().IsEmpty());
}

TEST(JX_XMLTree, TheIteratorVisitsDescendantsInDocumentOrder)
{
    Node root = MakeRoot();
    IJX_XMLNode* a = root->AddNode(CJXString(L"a"));
    a->AddNode(CJXString(L"a1"));
    a->AddNode(CJXString(L"a2"))->AddNode(CJXString(L"a21"));
    root->AddNode(CJXString(L"b"));

    auto* node = dynamic_cast<CJX_XMLNode*>(root.get());
    std::vector<std::wstring> seen;
    // The walk is depth-first in document order and does not visit the node it starts from; a2 is
    // followed by its child a21 before b.
    for (auto it = node->GetTreeBegin(); it != node->GetTreeEnd(); ++it)
        seen.push_back(it->GetName().GetBuffer());
    EXPECT_EQ(seen, (std::vector<std::wstring>{L"a", L"a1", L"a2", L"a21", L"b"}));

    Node leaf = MakeRoot();
    auto* leafNode = dynamic_cast<CJX_XMLNode*>(leaf.get());
    // A node without children gives an empty range.
    EXPECT_TRUE(leafNode->GetTreeBegin() == leafNode->GetTreeEnd());
}

TEST(JX_XMLTree, SetValueKeepsTheChildren)
{
    Node root = MakeWithChildren({L"a"});
    // SetValue replaces only the text, here the unsigned 5 in decimal, and leaves the children in
    // place.
    root->SetValue(5u);
    EXPECT_EQ(root->GetCharacters(), L"5");
    EXPECT_EQ(root->GetNodeCount(), 1u);
    root->SetValue(L"text");
    EXPECT_EQ(root->GetCharacters(), L"text");
    CJXString value;
    EXPECT_TRUE(root->GetValue(value));
    EXPECT_EQ(value, L"text");
}

/*
 * Implements the element nodes of an XML tree. CJX_XMLTag keeps an element's shared name, its text
 * and its attributes in a vector sorted by name. CJX_XMLNode adds owned children, a parent
 * pointer, a name search whose position lives in mutable fields, and pointers into the element's
 * source text. Inserting or deleting children shifts the search position so that FindNextNode
 * keeps going from the right child. Values and attributes pass through JXXmlValueText for
 * conversion, and CJX_XMLNodeIterator walks the descendants with an explicit stack.
 */
#include "Jovix/JX_XMLTree.h"

#include "Jovix/JX_XMLValueText.h"

#include <algorithm>
#include <iterator>

IJX_XMLNode::~IJX_XMLNode() = default;
IJX_XMLNodeInternal::~IJX_XMLNodeInternal() = default;

namespace {

// The view covers exactly Length() characters from GetBuffer(), so nothing relies on a terminator.
std::wstring_view View(const CJXString& text)
{
    return std::wstring_view(text.GetBuffer(), text.Length());
}

std::wstring Copy(const CJXString& text)
{
    return std::wstring(text.GetBuffer(), text.Length());
}

CJXString ToString(const std::wstring& text)
{
    return CJXString(text.c_str(), static_cast<unsigned long>(text.size()));
}

} // namespace

// The parent is only recorded, not told: the new node is not added to its children, so the caller
// owns it.
IJX_XMLNodeInternal* IJX_XMLNodeInternal::Create(const CJXString& name, IJX_XMLNodeInternal* parent)
{
    if (name.IsEmpty())
        return nullptr;
    return new CJX_XMLNode(CJX_XMLTag::MakeName(name), parent);
}

// Shares the given name object instead of copying it, which is how the reader gives equal names
// one copy.
IJX_XMLNodeInternal* IJX_XMLNodeInternal::Create(const SharedName& name, IJX_XMLNodeInternal* parent)
{
    if (!name || name->empty())
        return nullptr;
    return new CJX_XMLNode(name, parent);
}

// ---------------------------------------------------------------- CJX_XMLTag

CJX_XMLTag::CJX_XMLTag(SharedName name)
    : m_name(std::move(name))
{
}

CJX_XMLTag::~CJX_XMLTag() = default;

// Always allocates a fresh copy, so a name set through the public functions is never shared with
// the reader's names.
IJX_XMLNodeInternal::SharedName CJX_XMLTag::MakeName(const CJXString& name)
{
    return std::make_shared<const std::wstring>(Copy(name));
}

// Compares contents, not the shared pointers, so a name given its own copy still matches.
bool CJX_XMLTag::HasName(const CJXString& name) const
{
    return *m_name == View(name);
}

// Builds a new string from the stored text on every call.
CJXString CJX_XMLTag::Characters() const
{
    return ToString(m_characters);
}

// Binary search over the name-sorted vector, comparing code unit by code unit. With attributes "a"
// and "c", looking up "b" leaves at on "c" and answers false; inserting there keeps the order.
bool CJX_XMLTag::FindAttribute(const CJXString& name, Attributes::const_iterator& at) const
{
    const std::wstring_view key = View(name);
    at = std::lower_bound(m_attributes.begin(), m_attributes.end(), key,
                          [](const Attribute& a, std::wstring_view k) { return std::wstring_view(*a.first) < k; });
    return at != m_attributes.end() && *at->first == key;
}

CJXString CJX_XMLTag::GetName() const
{
    return ToString(*m_name);
}

// The new name is a private copy and no longer shares storage with other elements.
bool CJX_XMLTag::SetName(const CJXString& name)
{
    if (name.IsEmpty())
        return false;
    m_name = MakeName(name);
    return true;
}

unsigned CJX_XMLTag::GetAttributesCount() const
{
    return static_cast<unsigned>(m_attributes.size());
}

// Indexes follow name order, not insertion order: after setting "z" and then "a", index 0 is "a".
bool CJX_XMLTag::GetAttribute(unsigned index, std::pair<CJXString, CJXString>& attribute) const
{
    if (index >= m_attributes.size())
        return false;
    attribute.first = ToString(*m_attributes[index].first);
    attribute.second = ToString(m_attributes[index].second);
    return true;
}

bool CJX_XMLTag::GetAttribute(const CJXString& name, CJXString& value) const
{
    Attributes::const_iterator at;
    if (!FindAttribute(name, at))
        return false;
    value = ToString(at->second);
    return true;
}

bool CJX_XMLTag::GetAttribute(const CJXString& name, bool& value) const
{
    CJXString text;
    return GetAttribute(name, text) && JXXmlValueText::ToBool(text, value);
}

bool CJX_XMLTag::GetAttribute(const CJXString& name, unsigned& value) const
{
    CJXString text;
    return GetAttribute(name, text) && JXXmlValueText::ToUnsigned(text, value);
}

bool CJX_XMLTag::GetAttribute(const CJXString& name, double& value) const
{
    CJXString text;
    return GetAttribute(name, text) && JXXmlValueText::ToDouble(text, value);
}

// Attributes are parsed with ToAttributeTime, whereas element values use ToElementTime.
bool CJX_XMLTag::GetAttribute(const CJXString& name, boost::posix_time::ptime& value) const
{
    CJXString text;
    return GetAttribute(name, text) && JXXmlValueText::ToAttributeTime(text, value);
}

bool CJX_XMLTag::GetAttribute(const CJXString& name, boost::gregorian::date& value) const
{
    CJXString text;
    return GetAttribute(name, text) && JXXmlValueText::ToDate(text, value);
}

bool CJX_XMLTag::GetAttribute(const CJXString& name, boost::posix_time::time_duration& value) const
{
    CJXString text;
    return GetAttribute(name, text) && JXXmlValueText::ToDuration(text, value);
}

bool CJX_XMLTag::SetAttribute(const std::pair<CJXString, CJXString>& attribute)
{
    return SetAttribute(attribute.first, attribute.second);
}

// An existing attribute gets its value replaced in place and keeps its name object. Otherwise the
// new one goes in at the lower_bound position, so the vector stays sorted and names stay unique.
bool CJX_XMLTag::SetAttribute(const CJXString& name, const CJXString& value)
{
    if (name.IsEmpty())
        return false;
    Attributes::const_iterator at;
    // FindAttribute yields a const_iterator, so the index is rebuilt from it to reach the element
    // for writing.
    if (FindAttribute(name, at))
        m_attributes[static_cast<size_t>(at - m_attributes.begin())].second = Copy(value);
    else
        m_attributes.emplace(at, MakeName(name), Copy(value));
    return true;
}

// Same insert-or-replace as SetAttribute, but the name object is shared, not copied. The name must
// not be null, and it is not checked for being empty.
void CJX_XMLTag::AddInternalAttribute(const SharedName& name, std::wstring value)
{
    auto at = std::lower_bound(m_attributes.begin(), m_attributes.end(), *name,
                               [](const Attribute& a, const std::wstring& k) { return *a.first < k; });
    if (at != m_attributes.end() && *at->first == *name)
        at->second = std::move(value);
    else
        m_attributes.emplace(at, name, std::move(value));
}

// Drops spare capacity so that texts from a read document take no more memory than they need.
void CJX_XMLTag::SetInternalCharacters(std::wstring text)
{
    m_characters = std::move(text);
    m_characters.shrink_to_fit();
}

bool CJX_XMLTag::SetAttribute(const CJXString& name, bool value)
{
    return SetAttribute(name, JXXmlValueText::FromBool(value));
}

bool CJX_XMLTag::SetAttribute(const CJXString& name, unsigned value)
{
    return SetAttribute(name, JXXmlValueText::FromUnsigned(value));
}

bool CJX_XMLTag::SetAttribute(const CJXString& name, double value)
{
    return SetAttribute(name, JXXmlValueText::FromDouble(value));
}

bool CJX_XMLTag::SetAttribute(const CJXString& name, const boost::posix_time::ptime& value)
{
    return SetAttribute(name, JXXmlValueText::FromTime(value));
}

bool CJX_XMLTag::SetAttribute(const CJXString& name, const boost::gregorian::date& value)
{
    return SetAttribute(name, JXXmlValueText::FromDate(value));
}

bool CJX_XMLTag::SetAttribute(const CJXString& name, const boost::posix_time::time_duration& value)
{
    return SetAttribute(name, JXXmlValueText::FromDuration(value));
}

bool CJX_XMLTag::DeleteAttribute(const CJXString& name)
{
    Attributes::const_iterator at;
    if (!FindAttribute(name, at))
        return false;
    m_attributes.erase(at);
    return true;
}

CJXString CJX_XMLTag::GetCharacters() const
{
    return Characters();
}

// The fragment flag is ignored at this level; CJX_XMLNode::SetCharacters handles it.
void CJX_XMLTag::SetCharacters(const CJXString& text, bool)
{
    m_characters = Copy(text);
}

// Swapping with empty objects releases the storage, which clear() would keep.
void CJX_XMLTag::ClearTag()
{
    Attributes().swap(m_attributes);
    std::wstring().swap(m_characters);
}

// --------------------------------------------------------------- CJX_XMLNode

CJX_XMLNode::CJX_XMLNode(SharedName name, IJX_XMLNodeInternal* parent)
    : CJX_XMLTag(std::move(name))
    , m_nFindMode(FindNone)
    , m_nFindIndex(-1)
    , m_pParent(parent)
    , m_bXmlFragment(false)
    , m_pCharactersStart(nullptr)
    , m_pCharactersEnd(nullptr)
    , m_pOuterCharactersStart(nullptr)
    , m_pOuterCharactersEnd(nullptr)
{
}

// Children are owned, so deleting a node deletes its whole subtree.
CJX_XMLNode::~CJX_XMLNode()
{
    for (CJX_XMLNode* child : m_aChildren)
        delete child;
}

// Answers an empty string until both bounds are set, and also when the range is empty or reversed.
std::string CJX_XMLNode::RawRange(const char* start, const char* end)
{
    if (start == nullptr || end == nullptr || end <= start)
        return std::string();
    return std::string(start, end);
}

std::string CJX_XMLNode::GetRawXmlFragmentCharacters() const
{
    return RawRange(m_pCharactersStart, m_pCharactersEnd);
}

std::string CJX_XMLNode::GetRawOuterXmlFragmentCharacters() const
{
    return RawRange(m_pOuterCharactersStart, m_pOuterCharactersEnd);
}

// The bytes are read as UTF-8, and c_str() stops the text at the first zero byte.
CJXString CJX_XMLNode::GetXmlFragmentCharacters() const
{
    return CJXString::FromUTF8String(GetRawXmlFragmentCharacters().c_str());
}

CJXString CJX_XMLNode::GetOuterXmlFragmentCharacters() const
{
    return CJXString::FromUTF8String(GetRawOuterXmlFragmentCharacters().c_str());
}

// A fragment node holds its content as text instead of children. Its children are therefore
// deleted, and adding nodes is refused while the flag is set. Setting plain text clears the flag
// again but keeps any children.
void CJX_XMLNode::SetCharacters(const CJXString& text, bool isXmlFragment)
{
    if (isXmlFragment)
        DeleteAllChildren();
    m_bXmlFragment = isXmlFragment;
    CJX_XMLTag::SetCharacters(text, isXmlFragment);
}

bool CJX_XMLNode::ContainsXmlFragment() const
{
    return m_bXmlFragment;
}

void CJX_XMLNode::SetValue(int value)
{
    SetCharacters(JXXmlValueText::FromInt(value), false);
}

void CJX_XMLNode::SetValue(unsigned value)
{
    SetCharacters(JXXmlValueText::FromUnsigned(value), false);
}

void CJX_XMLNode::SetValue(bool value)
{
    SetCharacters(JXXmlValueText::FromBool(value), false);
}

void CJX_XMLNode::SetValue(double value)
{
    SetCharacters(JXXmlValueText::FromDouble(value), false);
}

void CJX_XMLNode::SetValue(const boost::posix_time::ptime& value)
{
    SetCharacters(JXXmlValueText::FromTime(value), false);
}

void CJX_XMLNode::SetValue(const boost::gregorian::date& value)
{
    SetCharacters(JXXmlValueText::FromDate(value), false);
}

void CJX_XMLNode::SetValue(const boost::posix_time::time_duration& value)
{
    SetCharacters(JXXmlValueText::FromDuration(value), false);
}

void CJX_XMLNode::SetValue(const CJXString& value)
{
    SetCharacters(value, false);
}

bool CJX_XMLNode::GetValue(int& value) const
{
    return JXXmlValueText::ToInt(Characters(), value);
}

bool CJX_XMLNode::GetValue(unsigned& value) const
{
    return JXXmlValueText::ToUnsigned(Characters(), value);
}

bool CJX_XMLNode::GetValue(double& value) const
{
    return JXXmlValueText::ToDouble(Characters(), value);
}

bool CJX_XMLNode::GetValue(bool& value) const
{
    return JXXmlValueText::ToBool(Characters(), value);
}

bool CJX_XMLNode::GetValue(boost::posix_time::ptime& value) const
{
    return JXXmlValueText::ToElementTime(Characters(), value);
}

bool CJX_XMLNode::GetValue(boost::gregorian::date& value) const
{
    return JXXmlValueText::ToDate(Characters(), value);
}

bool CJX_XMLNode::GetValue(boost::posix_time::time_duration& value) const
{
    return JXXmlValueText::ToDuration(Characters(), value);
}

// Never fails, since the text is handed back unconverted.
bool CJX_XMLNode::GetValue(CJXString& value) const
{
    value = Characters();
    return true;
}

// The position is clamped, so position 10 with 3 children appends at 3. The found index moves up
// when the insert lands at or before it: if the found child is at 2, inserting at 1 moves it to 3,
// and it still names the same child.
CJX_XMLNode* CJX_XMLNode::InsertChild(CJX_XMLNode* child, unsigned position)
{
    unsigned count = GetNodeCount();
    if (position > count)
        position = count;
    m_aChildren.insert(m_aChildren.begin() + position, child);
    if (m_nFindIndex >= 0 && static_cast<unsigned>(m_nFindIndex) >= position)
        ++m_nFindIndex;
    return child;
}

IJX_XMLNode* CJX_XMLNode::AddNode(const CJXString& name)
{
    return AddInternalNode(name);
}

IJX_XMLNodeInternal* CJX_XMLNode::AddInternalNode(const CJXString& name)
{
    if (name.IsEmpty())
        return nullptr;
    return AddInternalNode(MakeName(name));
}

// Appending never needs a find-index change, since it lands after every existing child.
IJX_XMLNodeInternal* CJX_XMLNode::AddInternalNode(const SharedName& name)
{
    if (!name || name->empty() || m_bXmlFragment)
        return nullptr;
    CJX_XMLNode* child = new CJX_XMLNode(name, this);
    m_aChildren.push_back(child);
    return child;
}

IJX_XMLNode* CJX_XMLNode::InsertNode(unsigned position, const CJXString& name)
{
    if (name.IsEmpty() || m_bXmlFragment)
        return nullptr;
    return InsertChild(new CJX_XMLNode(MakeName(name), this), position);
}

// Makes a deep copy of name, text, attributes and children through the interface. The fragment
// flag and source ranges are not copied. The copy is built in full before it is inserted, so
// cloning a node into itself does not loop.
IJX_XMLNode* CJX_XMLNode::AddCloneNode(const IJX_XMLNode* source, int position)
{
    if (source == nullptr || m_bXmlFragment)
        return nullptr;
    CJXString name = source->GetName();
    if (name.IsEmpty())
        return nullptr;
    CJX_XMLNode* copy = new CJX_XMLNode(MakeName(name), this);
    // Calls the tag-level setter so that the copy's fragment flag stays false and its children are
    // not deleted.
    copy->CJX_XMLTag::SetCharacters(source->GetCharacters(), false);
    std::pair<CJXString, CJXString> attribute;
    for (unsigned i = 0, n = source->GetAttributesCount(); i < n; ++i)
        if (source->GetAttribute(i, attribute))
            copy->CJX_XMLTag::SetAttribute(attribute.first, attribute.second);
    for (unsigned i = 0, n = source->GetNodeCount(); i < n; ++i)
        copy->AddCloneNode(source->GetNode(i), -1);
    // A negative position appends; a position past the end is clamped by InsertChild.
    unsigned at = position < 0 ? GetNodeCount() : static_cast<unsigned>(position);
    return InsertChild(copy, at);
}

IJX_XMLNode* CJX_XMLNode::GetNode(unsigned index)
{
    return index < m_aChildren.size() ? m_aChildren[index] : nullptr;
}

const IJX_XMLNode* CJX_XMLNode::GetNode(unsigned index) const
{
    return index < m_aChildren.size() ? m_aChildren[index] : nullptr;
}

// Out-of-range indexes are ignored.
void CJX_XMLNode::DeleteNode(unsigned index)
{
    if (index >= m_aChildren.size())
        return;
    delete m_aChildren[index];
    m_aChildren.erase(m_aChildren.begin() + index);
    if (m_nFindIndex < 0)
        return;
    int removed = static_cast<int>(index);
    // Suppose a search by name "b" runs over [b, a, b, b] and has found index 2. Deleting index 2
    // moves the index back to 0, so the next scan starts at 1 and finds the former index 3, now at
    // 2.
    if (m_nFindIndex > removed) {
        --m_nFindIndex;
    } else if (m_nFindIndex == removed) {
        // Step back to the previous child of the searched name so that the
        // next FindNextNode continues with the child after the removed one.
        m_nFindIndex = -1;
        for (int i = removed - 1; i >= 0; --i) {
            if (*m_aChildren[i]->m_name == m_sFindName) {
                m_nFindIndex = i;
                break;
            }
        }
    }
}

// Each DeleteNode(0) adjusts the find index; resetting it afterwards leaves no search position
// behind.
void CJX_XMLNode::DeleteAllChildren()
{
    while (!m_aChildren.empty())
        DeleteNode(0);
    m_nFindIndex = -1;
}

unsigned CJX_XMLNode::GetNodeCount() const
{
    return static_cast<unsigned>(m_aChildren.size());
}

// Answers the first child of that name, or a new one appended; this is null when the node holds a
// fragment.
IJX_XMLNode* CJX_XMLNode::ProvideNode(const CJXString& name)
{
    if (name.IsEmpty())
        return nullptr;
    for (CJX_XMLNode* child : m_aChildren)
        if (child->HasName(name))
            return child;
    return AddNode(name);
}

// The second name counts only for searches started by FindFirstNode2.
bool CJX_XMLNode::MatchesFind(const CJX_XMLNode* child) const
{
    if (*child->m_name == m_sFindName)
        return true;
    return m_nFindMode == FindByEitherName && *child->m_name == m_sFindName2;
}

// first must not be negative; FindNextNode passes the index plus one, which turns -1 into 0.
int CJX_XMLNode::ScanFrom(int first) const
{
    for (size_t i = static_cast<size_t>(first); i < m_aChildren.size(); ++i)
        if (MatchesFind(m_aChildren[i]))
            return static_cast<int>(i);
    return -1;
}

IJX_XMLNode* CJX_XMLNode::FindFirstNode(const CJXString& name)
{
    return const_cast<IJX_XMLNode*>(static_cast<const CJX_XMLNode*>(this)->FindFirstNode(name));
}

// Even on a const node this rewrites the shared search state, so a second search started on the
// same node ends the first. With an empty name the state is reset and FindNextNode answers null
// too.
const IJX_XMLNode* CJX_XMLNode::FindFirstNode(const CJXString& name) const
{
    m_nFindMode = FindByName;
    m_sFindName = Copy(name);
    m_sFindName2.clear();
    m_nFindIndex = -1;
    if (name.IsEmpty())
        return nullptr;
    m_nFindIndex = ScanFrom(0);
    return m_nFindIndex < 0 ? nullptr : m_aChildren[m_nFindIndex];
}

IJX_XMLNode* CJX_XMLNode::FindFirstNode2(const CJXString& name1, const CJXString& name2)
{
    m_nFindMode = FindByEitherName;
    m_sFindName = Copy(name1);
    m_sFindName2 = Copy(name2);
    m_nFindIndex = -1;
    if (name1.IsEmpty() || name2.IsEmpty())
        return nullptr;
    m_nFindIndex = ScanFrom(0);
    return m_nFindIndex < 0 ? nullptr : m_aChildren[m_nFindIndex];
}

IJX_XMLNode* CJX_XMLNode::FindNextNode()
{
    return const_cast<IJX_XMLNode*>(static_cast<const CJX_XMLNode*>(this)->FindNextNode());
}

// Carries on from the child after the last one found. After a miss the index is -1, so a further
// call scans again from the first child.
const IJX_XMLNode* CJX_XMLNode::FindNextNode() const
{
    if (m_nFindMode == FindNone || m_sFindName.empty())
        return nullptr;
    if (m_nFindMode == FindByEitherName && m_sFindName2.empty())
        return nullptr;
    m_nFindIndex = ScanFrom(m_nFindIndex + 1);
    return m_nFindIndex < 0 ? nullptr : m_aChildren[m_nFindIndex];
}

// The index of the child found last, or -1 when there is none.
int CJX_XMLNode::GetFindIndex()
{
    return m_nFindIndex;
}

int CJX_XMLNode::GetFindIndex() const
{
    return m_nFindIndex;
}

IJX_XMLNode* CJX_XMLNode::FindNodeByID(const CJXString& value, const CJXString& name, const CJXString& attributeName)
{
    return const_cast<IJX_XMLNode*>(static_cast<const CJX_XMLNode*>(this)->FindNodeByID(value, name, attributeName));
}

// Checks direct children only and answers the first whose attribute equals value exactly. An empty
// name accepts a child of any name.
const IJX_XMLNode* CJX_XMLNode::FindNodeByID(const CJXString& value, const CJXString& name,
                                             const CJXString& attributeName) const
{
    for (const CJX_XMLNode* child : m_aChildren) {
        if (!name.IsEmpty() && !child->HasName(name))
            continue;
        Attributes::const_iterator at;
        if (child->FindAttribute(attributeName, at) && at->second == View(value))
            return child;
    }
    return nullptr;
}

// The name, parent, fragment flag and source pointers are kept.
void CJX_XMLNode::ClearNode()
{
    ClearTag();
    DeleteAllChildren();
}

// Set only by the constructor.
IJX_XMLNode* CJX_XMLNode::GetParent()
{
    return m_pParent;
}

const IJX_XMLNode* CJX_XMLNode::GetParent() const
{
    return m_pParent;
}

// The pointers are stored without checks; RawRange ignores an unset or reversed pair.
void CJX_XMLNode::SetCharactersStart(const char* start)
{
    m_pCharactersStart = start;
}

void CJX_XMLNode::SetCharactersEnd(const char* end)
{
    m_pCharactersEnd = end;
}

void CJX_XMLNode::SetOuterCharactersStart(const char* start)
{
    m_pOuterCharactersStart = start;
}

void CJX_XMLNode::SetOuterCharactersEnd(const char* end)
{
    m_pOuterCharactersEnd = end;
}

// The start node itself is not visited. The end iterator has no current node and an empty stack.
CJX_XMLNode::CJX_XMLNodeIterator CJX_XMLNode::GetTreeBegin()
{
    return CJX_XMLNodeIterator(this);
}

CJX_XMLNode::CJX_XMLNodeIterator CJX_XMLNode::GetTreeEnd()
{
    return CJX_XMLNodeIterator();
}

CJX_XMLNode::CJX_XMLNodeIterator CJX_XMLNode::GetTreeBegin() const
{
    return CJX_XMLNodeIterator(const_cast<CJX_XMLNode*>(this));
}

CJX_XMLNode::CJX_XMLNodeIterator CJX_XMLNode::GetTreeEnd() const
{
    return CJX_XMLNodeIterator();
}

// ------------------------------------------------------- CJX_XMLNodeIterator

CJX_XMLNode::CJX_XMLNodeIterator::CJX_XMLNodeIterator()
    : m_pCurrent(nullptr)
{
}

// Advancing once makes the first child current; a node without children gives an iterator equal to
// the end at once.
CJX_XMLNode::CJX_XMLNodeIterator::CJX_XMLNodeIterator(CJX_XMLNode* start)
    : m_pCurrent(nullptr)
{
    if (start == nullptr)
        return;
    PushChildren(start);
    ++*this;
}

// Children go on in reverse so the first one is on top. With children A, B and C the stack is [C,
// B, A], so A comes first. A's children are then pushed above B, which gives document order.
void CJX_XMLNode::CJX_XMLNodeIterator::PushChildren(CJX_XMLNode* node)
{
    for (auto it = node->m_aChildren.rbegin(); it != node->m_aChildren.rend(); ++it)
        m_aPending.push_back(*it);
}

// A node's children are pushed when the node is visited. Deleting a node that is still on the
// stack leaves a dangling pointer, and children added to an already visited node are not seen.
CJX_XMLNode::CJX_XMLNodeIterator& CJX_XMLNode::CJX_XMLNodeIterator::operator++()
{
    if (m_aPending.empty()) {
        m_pCurrent = nullptr;
        return *this;
    }
    m_pCurrent = m_aPending.back();
    m_aPending.pop_back();
    PushChildren(m_pCurrent);
    return *this;
}

CJX_XMLNode::CJX_XMLNodeIterator CJX_XMLNode::CJX_XMLNodeIterator::operator++(int)
{
    CJX_XMLNodeIterator before = *this;
    ++*this;
    return before;
}

// The stack is compared too, so an exhausted iterator equals the end, while two iterators on the
// same node with different pending nodes do not.
bool CJX_XMLNode::CJX_XMLNodeIterator::operator==(const CJX_XMLNodeIterator& other) const
{
    return m_pCurrent == other.m_pCurrent && m_aPending == other.m_aPending;
}

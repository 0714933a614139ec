#pragma once

#include "Jovix/JX_XMLNode.h"

#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

// Name, text and attributes of an element. A read document holds many
// elements, so they are stored compactly: names shared (the reader gives
// every element and attribute of one name the same copy), texts and values
// sized to fit, attributes in a vector kept in name order. The node
// functions hand out the system's strings made from them.
class CJX_XMLTag : public virtual IJX_XMLNodeInternal {
public:
    explicit CJX_XMLTag(SharedName name);
    ~CJX_XMLTag() override;

    using IJX_XMLNode::SetAttribute;

    CJXString GetName() const override;
    bool SetName(const CJXString& name) override;

    unsigned GetAttributesCount() const override;
    bool GetAttribute(unsigned index, std::pair<CJXString, CJXString>& attribute) const override;
    bool GetAttribute(const CJXString& name, CJXString& value) const override;
    bool GetAttribute(const CJXString& name, bool& value) const override;
    bool GetAttribute(const CJXString& name, unsigned& value) const override;
    bool GetAttribute(const CJXString& name, double& value) const override;
    bool GetAttribute(const CJXString& name, boost::posix_time::ptime& value) const override;
    bool GetAttribute(const CJXString& name, boost::gregorian::date& value) const override;
    bool GetAttribute(const CJXString& name, boost::posix_time::time_duration& value) const override;

    bool SetAttribute(const std::pair<CJXString, CJXString>& attribute) override;
    bool SetAttribute(const CJXString& name, const CJXString& value) override;
    bool SetAttribute(const CJXString& name, bool value) override;
    bool SetAttribute(const CJXString& name, unsigned value) override;
    bool SetAttribute(const CJXString& name, double value) override;
    bool SetAttribute(const CJXString& name, const boost::posix_time::ptime& value) override;
    bool SetAttribute(const CJXString& name, const boost::gregorian::date& value) override;
    bool SetAttribute(const CJXString& name, const boost::posix_time::time_duration& value) override;
    bool DeleteAttribute(const CJXString& name) override;

    CJXString GetCharacters() const override;
    void SetCharacters(const CJXString& text, bool isXmlFragment) override;

    // Removes all attributes and empties the text.
    virtual void ClearTag();

    void AddInternalAttribute(const SharedName& name, std::wstring value) override;
    void SetInternalCharacters(std::wstring text) override;

    // A name of its own for one text.
    static SharedName MakeName(const CJXString& name);

protected:
    using Attribute = std::pair<SharedName, std::wstring>;
    using Attributes = std::vector<Attribute>;

    bool HasName(const CJXString& name) const;
    // The attribute of that name, or the place where it would be inserted
    // (false).
    bool FindAttribute(const CJXString& name, Attributes::const_iterator& at) const;
    CJXString Characters() const;

    SharedName m_name;
    std::wstring m_characters;
    Attributes m_attributes;
};

// The element node: a tag with children, a name search over the children
// and, for immutable documents, the element's place in the source text.
class CJX_XMLNode : public CJX_XMLTag, public virtual IJX_XMLNodeInternal {
public:
    class CJX_XMLNodeIterator;

    CJX_XMLNode(SharedName name, IJX_XMLNodeInternal* parent);
    ~CJX_XMLNode() override;
    CJX_XMLNode(const CJX_XMLNode&) = delete;
    CJX_XMLNode& operator=(const CJX_XMLNode&) = delete;

    using IJX_XMLNode::SetValue;

    CJXString GetXmlFragmentCharacters() const override;
    std::string GetRawXmlFragmentCharacters() const override;
    CJXString GetOuterXmlFragmentCharacters() const override;
    std::string GetRawOuterXmlFragmentCharacters() const override;
    void SetCharacters(const CJXString& text, bool isXmlFragment) override;
    bool ContainsXmlFragment() const override;

    void SetValue(int value) override;
    void SetValue(unsigned value) override;
    void SetValue(bool value) override;
    void SetValue(double value) override;
    void SetValue(const boost::posix_time::ptime& value) override;
    void SetValue(const boost::gregorian::date& value) override;
    void SetValue(const boost::posix_time::time_duration& value) override;
    void SetValue(const CJXString& value) override;

    bool GetValue(int& value) const override;
    bool GetValue(unsigned& value) const override;
    bool GetValue(double& value) const override;
    bool GetValue(bool& value) const override;
    bool GetValue(boost::posix_time::ptime& value) const override;
    bool GetValue(boost::gregorian::date& value) const override;
    bool GetValue(boost::posix_time::time_duration& value) const override;
    bool GetValue(CJXString& value) const override;

    IJX_XMLNode* AddNode(const CJXString& name) override;
    IJX_XMLNode* AddCloneNode(const IJX_XMLNode* source, int position) override;
    IJX_XMLNode* InsertNode(unsigned position, const CJXString& name) override;
    IJX_XMLNode* GetNode(unsigned index) override;
    const IJX_XMLNode* GetNode(unsigned index) const override;
    void DeleteNode(unsigned index) override;
    unsigned GetNodeCount() const override;
    IJX_XMLNode* ProvideNode(const CJXString& name) override;

    IJX_XMLNode* FindFirstNode(const CJXString& name) override;
    const IJX_XMLNode* FindFirstNode(const CJXString& name) const override;
    IJX_XMLNode* FindNextNode() override;
    const IJX_XMLNode* FindNextNode() const override;
    int GetFindIndex() override;
    int GetFindIndex() const override;
    IJX_XMLNode* FindNodeByID(const CJXString& value, const CJXString& name,
                              const CJXString& attributeName) override;
    const IJX_XMLNode* FindNodeByID(const CJXString& value, const CJXString& name,
                                    const CJXString& attributeName) const override;

    void ClearNode() override;
    IJX_XMLNode* GetParent() override;
    const IJX_XMLNode* GetParent() const override;

    IJX_XMLNodeInternal* AddInternalNode(const CJXString& name) override;
    IJX_XMLNodeInternal* AddInternalNode(const SharedName& name) override;
    void SetCharactersStart(const char* start) override;
    void SetCharactersEnd(const char* end) override;
    void SetOuterCharactersStart(const char* start) override;
    void SetOuterCharactersEnd(const char* end) override;

    // Starts a search for children named either name1 or name2; null when
    // either name is empty or no child matches.
    IJX_XMLNode* FindFirstNode2(const CJXString& name1, const CJXString& name2);

    CJX_XMLNodeIterator GetTreeBegin();
    CJX_XMLNodeIterator GetTreeEnd();
    CJX_XMLNodeIterator GetTreeBegin() const;
    CJX_XMLNodeIterator GetTreeEnd() const;

private:
    enum { FindNone = 0, FindByName = 1, FindByEitherName = 2 };

    bool MatchesFind(const CJX_XMLNode* child) const;
    int ScanFrom(int first) const;
    CJX_XMLNode* InsertChild(CJX_XMLNode* child, unsigned position);
    void DeleteAllChildren();
    static std::string RawRange(const char* start, const char* end);

    std::vector<CJX_XMLNode*> m_aChildren;
    mutable std::wstring m_sFindName;
    mutable std::wstring m_sFindName2;
    mutable int m_nFindMode;
    mutable int m_nFindIndex;
    IJX_XMLNodeInternal* m_pParent;
    bool m_bXmlFragment;
    const char* m_pCharactersStart;
    const char* m_pCharactersEnd;
    const char* m_pOuterCharactersStart;
    const char* m_pOuterCharactersEnd;
};

// Visits the descendants of a node in document order (an element before its
// children); the node itself is not visited.
class CJX_XMLNode::CJX_XMLNodeIterator {
public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = CJX_XMLNode;
    using difference_type = std::ptrdiff_t;
    using pointer = CJX_XMLNode*;
    using reference = CJX_XMLNode&;

    CJX_XMLNodeIterator();
    explicit CJX_XMLNodeIterator(CJX_XMLNode* start);

    CJX_XMLNode& operator*() const { return *m_pCurrent; }
    CJX_XMLNode* operator->() const { return m_pCurrent; }
    CJX_XMLNodeIterator& operator++();
    CJX_XMLNodeIterator operator++(int);
    bool operator==(const CJX_XMLNodeIterator& other) const;
    bool operator!=(const CJX_XMLNodeIterator& other) const { return !(*this == other); }

private:
    void PushChildren(CJX_XMLNode* node);

    CJX_XMLNode* m_pCurrent;
    std::vector<CJX_XMLNode*> m_aPending;
};

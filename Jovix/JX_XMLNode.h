#pragma once

#include "Jovix/JXString.h"

#include <boost/date_time/gregorian/gregorian_types.hpp>
#include <boost/date_time/posix_time/posix_time_types.hpp>

#include <memory>
#include <string>
#include <utility>

// One element of an XML tree: a name, one text, attributes (one value per
// name, kept in name order) and an ordered list of child elements. Nodes
// belong to their document; callers never delete them.
class IJX_XMLNode {
public:
    virtual CJXString GetName() const = 0;
    virtual bool SetName(const CJXString& name) = 0;

    virtual unsigned GetAttributesCount() const = 0;
    virtual bool GetAttribute(unsigned index, std::pair<CJXString, CJXString>& attribute) const = 0;
    virtual bool GetAttribute(const CJXString& name, CJXString& value) const = 0;
    virtual bool GetAttribute(const CJXString& name, bool& value) const = 0;
    virtual bool GetAttribute(const CJXString& name, unsigned& value) const = 0;
    virtual bool GetAttribute(const CJXString& name, double& value) const = 0;
    virtual bool GetAttribute(const CJXString& name, boost::posix_time::ptime& value) const = 0;
    virtual bool GetAttribute(const CJXString& name, boost::gregorian::date& value) const = 0;
    virtual bool GetAttribute(const CJXString& name, boost::posix_time::time_duration& value) const = 0;

    virtual bool SetAttribute(const std::pair<CJXString, CJXString>& attribute) = 0;
    virtual bool SetAttribute(const CJXString& name, const CJXString& value) = 0;
    virtual bool SetAttribute(const CJXString& name, bool value) = 0;
    virtual bool SetAttribute(const CJXString& name, unsigned value) = 0;
    virtual bool SetAttribute(const CJXString& name, double value) = 0;
    virtual bool SetAttribute(const CJXString& name, const boost::posix_time::ptime& value) = 0;
    virtual bool SetAttribute(const CJXString& name, const boost::gregorian::date& value) = 0;
    virtual bool SetAttribute(const CJXString& name, const boost::posix_time::time_duration& value) = 0;
    // A wide literal would otherwise convert to bool before it converts to a
    // string; these keep text values text.
    bool SetAttribute(const CJXString& name, const wchar_t* value) { return SetAttribute(name, CJXString(value)); }
    bool SetAttribute(const CJXString& name, const char* value) = delete;

    virtual bool DeleteAttribute(const CJXString& name) = 0;

    virtual CJXString GetCharacters() const = 0;
    virtual CJXString GetXmlFragmentCharacters() const = 0;
    virtual std::string GetRawXmlFragmentCharacters() const = 0;
    virtual CJXString GetOuterXmlFragmentCharacters() const = 0;
    virtual std::string GetRawOuterXmlFragmentCharacters() const = 0;
    virtual void SetCharacters(const CJXString& text, bool isXmlFragment) = 0;
    virtual bool ContainsXmlFragment() const = 0;

    virtual void SetValue(int value) = 0;
    virtual void SetValue(unsigned value) = 0;
    virtual void SetValue(bool value) = 0;
    virtual void SetValue(double value) = 0;
    virtual void SetValue(const boost::posix_time::ptime& value) = 0;
    virtual void SetValue(const boost::gregorian::date& value) = 0;
    virtual void SetValue(const boost::posix_time::time_duration& value) = 0;
    virtual void SetValue(const CJXString& value) = 0;
    void SetValue(const wchar_t* value) { SetValue(CJXString(value)); }
    void SetValue(const char* value) = delete;

    virtual bool GetValue(int& value) const = 0;
    virtual bool GetValue(unsigned& value) const = 0;
    virtual bool GetValue(double& value) const = 0;
    virtual bool GetValue(bool& value) const = 0;
    virtual bool GetValue(boost::posix_time::ptime& value) const = 0;
    virtual bool GetValue(boost::gregorian::date& value) const = 0;
    virtual bool GetValue(boost::posix_time::time_duration& value) const = 0;
    virtual bool GetValue(CJXString& value) const = 0;

    virtual IJX_XMLNode* AddNode(const CJXString& name) = 0;
    virtual IJX_XMLNode* AddCloneNode(const IJX_XMLNode* source, int position) = 0;
    virtual IJX_XMLNode* InsertNode(unsigned position, const CJXString& name) = 0;
    virtual IJX_XMLNode* GetNode(unsigned index) = 0;
    virtual const IJX_XMLNode* GetNode(unsigned index) const = 0;
    virtual void DeleteNode(unsigned index) = 0;
    virtual unsigned GetNodeCount() const = 0;
    virtual IJX_XMLNode* ProvideNode(const CJXString& name) = 0;

    virtual IJX_XMLNode* FindFirstNode(const CJXString& name) = 0;
    virtual const IJX_XMLNode* FindFirstNode(const CJXString& name) const = 0;
    virtual IJX_XMLNode* FindNextNode() = 0;
    virtual const IJX_XMLNode* FindNextNode() const = 0;
    virtual int GetFindIndex() = 0;
    virtual int GetFindIndex() const = 0;
    virtual IJX_XMLNode* FindNodeByID(const CJXString& value, const CJXString& name,
                                      const CJXString& attributeName) = 0;
    virtual const IJX_XMLNode* FindNodeByID(const CJXString& value, const CJXString& name,
                                            const CJXString& attributeName) const = 0;

    virtual void ClearNode() = 0;
    virtual IJX_XMLNode* GetParent() = 0;
    virtual const IJX_XMLNode* GetParent() const = 0;

    virtual ~IJX_XMLNode();
};

// The interface the reader builds trees through: adds children by name and
// records where an element lies in the source text of an immutable document.
class IJX_XMLNodeInternal : public virtual IJX_XMLNode {
public:
    // A name held once for every element and attribute of a document that
    // carries it.
    using SharedName = std::shared_ptr<const std::wstring>;

    ~IJX_XMLNodeInternal() override;

    virtual IJX_XMLNodeInternal* AddInternalNode(const CJXString& name) = 0;
    // The reader's forms: a shared name for the child, an attribute the
    // element does not have yet, and the element's whole text.
    virtual IJX_XMLNodeInternal* AddInternalNode(const SharedName& name) = 0;
    virtual void AddInternalAttribute(const SharedName& name, std::wstring value) = 0;
    virtual void SetInternalCharacters(std::wstring text) = 0;
    virtual void SetCharactersStart(const char* start) = 0;
    virtual void SetCharactersEnd(const char* end) = 0;
    virtual void SetOuterCharactersStart(const char* start) = 0;
    virtual void SetOuterCharactersEnd(const char* end) = 0;

    // A new element (caller owns) appended to nothing; null for an empty name.
    static IJX_XMLNodeInternal* Create(const CJXString& name, IJX_XMLNodeInternal* parent);
    static IJX_XMLNodeInternal* Create(const SharedName& name, IJX_XMLNodeInternal* parent);
};

#pragma once
// Applies a catalogue document (a server reply or a document file opened with
// the update checker) section by section: preference values from the user
// profile, the category and area lists, the area folders with their index
// documents, the item descriptors in Available and Preselected, the window
// start of the user-interface section, the server's commands and the news.
//
// Every file is written whole to a hidden temporary name in its folder and
// renamed into place, because the other programs watch these folders. The
// content folder is shared by all users: a symbolic link planted there is
// never followed when an area folder is made or written.

#include "Jovix/JXString.h"

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include <optional>
#include <string>

class IJX_XMLDocument;
class IJX_XMLNode;

namespace Packhall {

class ILayer1DocumentProcessor {
public:
    // A document file opened by the user: false when nothing readable is
    // there or it is not a catalogue document. Anybody can hand the user
    // such a file, so it never changes the preferences (its user profile is
    // not applied) and its server commands are not run.
    virtual bool ProcessDocument(const CJXString& path) = 0;
    // A server document: false for no document or another root element;
    // otherwise the answer of the user-interface section (true without one).
    virtual bool ProcessDocument(const IJX_XMLDocument* document) = 0;
    // How many files or folders of the documents processed so far could not
    // be written (a shared folder that cannot be had, a full volume, ...).
    virtual unsigned FailedWrites() const = 0;
    virtual ~ILayer1DocumentProcessor();

    static ILayer1DocumentProcessor* GetInstance();
};

class CLayer1DocumentProcessor : public ILayer1DocumentProcessor {
public:
    bool ProcessDocument(const CJXString& path) override;
    bool ProcessDocument(const IJX_XMLDocument* document) override;
    unsigned FailedWrites() const override;

private:
    enum class ESource { eServer, eOpenedFile };
    bool Apply(const IJX_XMLDocument* document, ESource source);
};

// The longest check-up interval a profile gives: a century.
inline const boost::posix_time::time_duration kLongestCheckupInterval = boost::posix_time::hours(24 * 36525);

// The check-up interval a profile's "checkupInterval" code stands for; none
// for a count below zero, which is refused. Counts beyond the longest
// interval give the longest interval.
std::optional<boost::posix_time::time_duration> DecodeCheckupInterval(const CJXString& code);

// The element as it stood in the received document, from the "<" of its start
// tag to the end of its end tag; an element of a document built in memory is
// written out from its name, attributes, text and children.
std::string ReceivedText(const IJX_XMLNode& element);

// Escapes a text for an attribute value in single or double quotes (and for
// character data).
std::string EscapeAttributeValue(const std::string& text);

// True when the name can be used as one path component: not empty, no "/",
// not "." or "..".
bool IsSafePathComponent(const std::string& name);

} // namespace Packhall

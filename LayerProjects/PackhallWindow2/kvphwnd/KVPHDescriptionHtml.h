#pragma once
// An item's description as it goes into a page. Descriptions come from the
// catalogue server, so nothing in them may run in the window: a text or an
// address is shown as text, and XHTML keeps only plain formatting.

#include "Jovix/JXString.h"
#include "Model/SolutionInfo.h"

#include <cstddef>
#include <string>

// The description as HTML (UTF-8): XHTML through KVPHSanitizeHtml, any other
// kind escaped as text.
std::string KVPHDescriptionHtml(const CJXString& description, Packhall::ISolutionInfo::DescriptionType_t type);

// HTML (UTF-8) reduced to an allow-list: text and plain formatting elements
// (paragraphs, lists, tables, emphasis, headings, links, images) with a few
// presentational attributes (no class, id or style: nothing of the page's
// own look). Script, style, forms, frames, embedded objects
// and comments are dropped with their content; other unknown elements lose
// their tags but keep their text; event and style attributes are dropped,
// and so are links and image sources other than http, https, mailto, the
// program's own scheme and relative addresses. Quotes in text are written as
// references. Elements nest 16 levels deep at most, and those that make
// their text larger (headings "h1" to "h3", "big") two levels at most; the
// tags of deeper ones are dropped, their text kept. The result is balanced:
// every element opened is closed inside it.
std::string KVPHSanitizeHtml(const std::string& html);
// The same, adding to `stackSteps` the open elements it closed: a closing
// tag that matches no open element costs none, so the work grows with the
// input's length whatever the input.
std::string KVPHSanitizeHtml(const std::string& html, std::size_t& stackSteps);

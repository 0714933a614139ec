#include "LayerProjects/PackhallWindow2/kvphwnd/KVPHDescriptionHtml.h"

#include "Jovix/JX_XMLDocument.h"
#include "LayerProjects/PackhallWindow2/kvphwnd/KVPHText.h"

#include <glib.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <map>
#include <set>
#include <string_view>
#include <vector>

namespace {

const std::set<std::string> kElements = {
    "a",      "abbr", "b",  "big",   "blockquote", "br", "caption", "center", "cite", "code", "dd",
    "del",    "div",  "dl", "dt",    "em",         "font", "h1",    "h2",     "h3",   "h4",   "h5",
    "h6",     "hr",   "i",  "img",   "ins",        "kbd", "li",     "ol",     "p",    "pre",  "q",
    "s",      "small", "span", "strike", "strong", "sub", "sup",   "table",  "tbody", "td",  "tfoot",
    "th",     "thead", "tr", "tt",   "u",          "ul",
};
const std::set<std::string> kVoidElements = {"br", "hr", "img"};
// Elements whose content goes with them.
const std::set<std::string> kDroppedWithContent = {
    "script", "style",  "iframe", "frame",  "frameset", "noframes", "object", "embed", "applet", "form",
    "noscript", "template", "textarea", "select", "button", "title", "head", "svg", "math", "audio",
    "video", "canvas",
};
// How deep a description's elements nest, and how many of those that make
// their text a size larger than their parent's (a heading, "big") nest: a
// description with its headings, tables and lists needs a few levels, and a
// page lays out any description at once within these. Deeper elements lose
// their tags and keep their text.
constexpr std::size_t kMaxDepth = 16;
constexpr std::size_t kMaxEnlarging = 2;
const std::set<std::string> kEnlarging = {"big", "h1", "h2", "h3"};
// No "class" (nor "id" or "style"): the page's own classes would dress a
// description as the window's dialogs, backdrops and buttons.
const std::set<std::string> kAttributes = {
    "title", "alt", "width", "height", "align", "valign", "colspan", "rowspan", "border",
    "cellpadding", "cellspacing", "dir", "lang",
};

std::string Lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

std::string Escaped(const std::string& utf8)
{
    return IJX_XMLDocument::EncodeXmlCharacters(KVPHWide(utf8));
}

// An attribute value as the browser reads it: the five XML entities and
// numeric references decoded; other references stay as written.
std::string DecodeAttribute(const std::string& value)
{
    static const std::pair<const char*, char> named[] = {
        {"amp;", '&'}, {"lt;", '<'}, {"gt;", '>'}, {"quot;", '"'}, {"apos;", '\''}};
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] != '&') {
            out += value[i];
            continue;
        }
        bool done = false;
        for (const auto& [name, c] : named) {
            if (value.compare(i + 1, std::char_traits<char>::length(name), name) == 0) {
                out += c;
                i += std::char_traits<char>::length(name);
                done = true;
                break;
            }
        }
        if (done || i + 1 >= value.size() || value[i + 1] != '#') {
            if (!done)
                out += '&';
            continue;
        }
        const bool hex = i + 2 < value.size() && (value[i + 2] == 'x' || value[i + 2] == 'X');
        std::size_t j = i + (hex ? 3 : 2);
        std::uint32_t code = 0;
        std::size_t digits = 0;
        for (; j < value.size(); ++j, ++digits) {
            const int digit = hex ? g_ascii_xdigit_value(value[j]) : g_ascii_digit_value(value[j]);
            if (digit < 0)
                break;
            code = std::min<std::uint32_t>(0x110000, code * (hex ? 16 : 10) + static_cast<std::uint32_t>(digit));
        }
        if (digits == 0) {
            out += '&';
            continue;
        }
        JXAppendUtf8(out, code == 0 ? 0xFFFD : code); // a NUL reference is no character
        i = (j < value.size() && value[j] == ';') ? j : j - 1;
    }
    return out;
}

// Addresses a description may link to: no script, no data.
bool AllowedAddress(const std::string& address)
{
    std::string compact;
    for (unsigned char c : address)
        if (c > 0x20)
            compact += static_cast<char>(std::tolower(c));
    const std::size_t end = compact.find_first_of(":/?#");
    if (end == std::string::npos || compact[end] != ':')
        return true; // relative
    const std::string scheme = compact.substr(0, end);
    return scheme == "http" || scheme == "https" || scheme == "mailto" || scheme == "kestrovaph";
}

bool NameChar(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == ':' || c == '_';
}

struct Tag {
    std::string name;
    std::vector<std::pair<std::string, std::string>> attributes; // decoded values
    bool closing = false;
    bool selfClosing = false;
};

// Reads the tag at html[pos] == '<'; answers the position after it, or npos
// when no tag starts there.
std::size_t ReadTag(const std::string& html, std::size_t pos, Tag& tag)
{
    std::size_t i = pos + 1;
    if (i < html.size() && html[i] == '/') {
        tag.closing = true;
        ++i;
    }
    if (i >= html.size() || !std::isalpha(static_cast<unsigned char>(html[i])))
        return std::string::npos;
    const std::size_t nameStart = i;
    while (i < html.size() && NameChar(html[i]))
        ++i;
    tag.name = Lower(html.substr(nameStart, i - nameStart));
    while (i < html.size()) {
        const char c = html[i];
        if (std::isspace(static_cast<unsigned char>(c))) {
            ++i;
        } else if (c == '>') {
            return i + 1;
        } else if (c == '/' && i + 1 < html.size() && html[i + 1] == '>') {
            tag.selfClosing = true;
            return i + 2;
        } else if (!NameChar(c)) {
            ++i;
        } else {
            const std::size_t start = i;
            while (i < html.size() && NameChar(html[i]))
                ++i;
            std::string name = Lower(html.substr(start, i - start));
            std::string value;
            std::size_t j = i;
            while (j < html.size() && std::isspace(static_cast<unsigned char>(html[j])))
                ++j;
            if (j < html.size() && html[j] == '=') {
                ++j;
                while (j < html.size() && std::isspace(static_cast<unsigned char>(html[j])))
                    ++j;
                if (j < html.size() && (html[j] == '"' || html[j] == '\'')) {
                    const std::size_t close = html.find(html[j], j + 1);
                    const std::size_t valueEnd = close == std::string::npos ? html.size() : close;
                    value = html.substr(j + 1, valueEnd - j - 1);
                    j = close == std::string::npos ? html.size() : close + 1;
                } else {
                    const std::size_t valueStart = j;
                    while (j < html.size() && !std::isspace(static_cast<unsigned char>(html[j])) && html[j] != '>')
                        ++j;
                    value = html.substr(valueStart, j - valueStart);
                }
                i = j;
            }
            tag.attributes.emplace_back(std::move(name), DecodeAttribute(value));
        }
    }
    return html.size();
}

// Text as it stands, but for quotes, written as references: text never ends
// an attribute value of the page it is put into.
void AppendText(std::string& out, std::string_view text)
{
    for (const char c : text) {
        if (c == '"')
            out += "&quot;";
        else if (c == '\'')
            out += "&apos;";
        else
            out += c;
    }
}

std::string StartTag(const Tag& tag)
{
    std::string out = "<" + tag.name;
    for (const auto& [name, value] : tag.attributes) {
        const bool address = (name == "href" && tag.name == "a") || (name == "src" && tag.name == "img");
        if (address ? !AllowedAddress(value) : !kAttributes.count(name))
            continue;
        out += " " + name + "=\"" + Escaped(value) + "\"";
    }
    return out + (kVoidElements.count(tag.name) ? "/>" : ">");
}

} // namespace

std::string KVPHSanitizeHtml(const std::string& html)
{
    std::size_t steps = 0;
    return KVPHSanitizeHtml(html, steps);
}

std::string KVPHSanitizeHtml(const std::string& html, std::size_t& stackSteps)
{
    std::string out;
    // The open elements, those whose tags were dropped (too deep) among
    // them: a closing tag closes the innermost open element of its name,
    // kept or dropped, and only a kept one's closing tag is written.
    struct SOpen {
        std::string name;
        bool kept;
    };
    std::vector<SOpen> open;
    std::size_t keptDepth = 0;
    std::size_t enlarging = 0;
    // How many elements of each name are open: a closing tag that matches
    // none is passed over without a walk through the stack, so the work
    // stays in proportion to the input however many elements are open.
    std::map<std::string, std::size_t> openByName;
    const auto close = [&] {
        const SOpen& last = open.back();
        if (last.kept) {
            out += "</" + last.name + ">";
            --keptDepth;
            enlarging -= kEnlarging.count(last.name);
        }
        if (--openByName[last.name] == 0)
            openByName.erase(last.name);
        open.pop_back();
        ++stackSteps;
    };
    std::string skipping; // the dropped element whose content is being skipped
    int skipDepth = 0;
    std::size_t pos = 0;
    while (pos < html.size()) {
        if (html[pos] != '<') {
            const std::size_t next = std::min(html.find('<', pos), html.size());
            if (skipDepth == 0)
                AppendText(out, std::string_view(html).substr(pos, next - pos));
            pos = next;
            continue;
        }
        if (html.compare(pos, 4, "<!--") == 0) {
            const std::size_t end = html.find("-->", pos + 4);
            pos = end == std::string::npos ? html.size() : end + 3;
            continue;
        }
        if (html.compare(pos, 9, "<![CDATA[") == 0) {
            const std::size_t end = html.find("]]>", pos + 9);
            const std::size_t stop = end == std::string::npos ? html.size() : end;
            if (skipDepth == 0)
                out += Escaped(html.substr(pos + 9, stop - pos - 9));
            pos = end == std::string::npos ? html.size() : end + 3;
            continue;
        }
        if (html.compare(pos, 2, "<!") == 0 || html.compare(pos, 2, "<?") == 0) {
            const std::size_t end = html.find('>', pos);
            pos = end == std::string::npos ? html.size() : end + 1;
            continue;
        }
        Tag tag;
        const std::size_t after = ReadTag(html, pos, tag);
        if (after == std::string::npos) {
            if (skipDepth == 0)
                out += "&lt;";
            ++pos;
            continue;
        }
        pos = after;
        if (skipDepth > 0) {
            if (tag.name == skipping && !tag.selfClosing)
                skipDepth += tag.closing ? -1 : 1;
            continue;
        }
        if (kDroppedWithContent.count(tag.name)) {
            if (!tag.closing && !tag.selfClosing) {
                skipping = tag.name;
                skipDepth = 1;
            }
            continue;
        }
        if (!kElements.count(tag.name))
            continue;
        if (tag.closing) {
            // The innermost open element of the name is closed, with every
            // element opened inside it.
            if (openByName.count(tag.name) == 0)
                continue;
            while (open.back().name != tag.name)
                close();
            close();
            continue;
        }
        if (kVoidElements.count(tag.name)) {
            out += StartTag(tag);
            continue;
        }
        const bool enlarges = kEnlarging.count(tag.name) > 0;
        const bool kept = keptDepth < kMaxDepth && (!enlarges || enlarging < kMaxEnlarging);
        if (tag.selfClosing) {
            if (kept)
                out += StartTag(tag) + "</" + tag.name + ">";
            continue;
        }
        if (kept) {
            out += StartTag(tag);
            ++keptDepth;
            enlarging += enlarges ? 1 : 0;
        }
        open.push_back({tag.name, kept});
        ++openByName[tag.name];
    }
    while (!open.empty())
        close();
    return out;
}

std::string KVPHDescriptionHtml(const CJXString& description, Packhall::ISolutionInfo::DescriptionType_t type)
{
    if (type == Packhall::ISolutionInfo::DescriptionXhtml)
        return KVPHSanitizeHtml(JXUtf8(description));
    return IJX_XMLDocument::EncodeXmlCharacters(description);
}

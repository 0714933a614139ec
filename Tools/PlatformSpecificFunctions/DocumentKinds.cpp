// The kinds of document a link may open, and the judgements of a file's kind:
// its name, its bytes, and the types the desktop finds for it.

#include "Tools/PlatformSpecificFunctions/LinkDocuments.h"

#include "Tools/PlatformSpecificFunctions/Linux/LProcess.h"

#include "Jovix/JXSharedFolder.h"

#include <gio/gio.h>
#include <glib.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string_view>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = boost::filesystem;

namespace Packhall {

namespace {

constexpr std::size_t kHeadSize = kDocumentHeadSize;

// Content types the desktop hands to a program that runs them or to a web
// engine; subtypes count too.
bool IsRunnableContentType(const char* type)
{
    static const char* const runnable[] = {
        "application/x-desktop",        "application/x-executable",     "application/x-sharedlib",
        "application/x-pie-executable", "application/x-shellscript",    "application/x-csh",
        "application/x-perl",           "text/x-python",                "text/x-python3",
        "application/x-ruby",           "application/x-php",            "application/javascript",
        "text/javascript",              "application/x-java-archive",   "application/x-ms-dos-executable",
        "application/x-msdownload",     "application/x-msi",            "application/x-appimage",
        "application/vnd.appimage",     "text/html",                    "application/xhtml+xml",
        "image/svg+xml",                "application/vnd.debian.binary-package", "application/x-rpm",
        "application/vnd.flatpak.ref",  "application/vnd.flatpak",      "application/x-java-jnlp-file",
        "application/x-mswinurl",       "application/x-ms-shortcut"};
    for (const char* candidate : runnable)
        if (g_content_type_is_a(type, candidate))
            return true;
    return false;
}

// What the first bytes say: a script ("#!"), a program (ELF, DOS/Windows) or
// a desktop entry.
bool HasRunnableHeader(const std::string& head)
{
    if (head.starts_with("#!") || head.starts_with("\x7f" "ELF") || head.starts_with("MZ"))
        return true;
    return head.find("[Desktop Entry]") != std::string::npos;
}

// ---- Web pages by their content

// The blanks browsers skip before they look for a page's first tag.
bool IsPageBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

// The bytes after a UTF-8 byte order mark.
std::string_view WithoutUtf8Mark(std::string_view bytes)
{
    return bytes.starts_with("\xEF\xBB\xBF") ? bytes.substr(3) : bytes;
}

// "UTF-16LE" or "UTF-16BE" when the bytes show that they are UTF-16: a byte
// order mark (`skip` is its length) or a "<" of two bytes at the start;
// empty when they do not.
std::string Utf16Form(std::string_view bytes, std::size_t& skip)
{
    skip = 0;
    if (bytes.starts_with("\xFF\xFE") || bytes.starts_with("\xFE\xFF")) {
        skip = 2;
        return bytes[0] == '\xFF' ? "UTF-16LE" : "UTF-16BE";
    }
    if (bytes.starts_with(std::string_view("<\0", 2)))
        return "UTF-16LE";
    if (bytes.starts_with(std::string_view("\0<", 2)))
        return "UTF-16BE";
    return std::string();
}

// The name of the encoding a browser reads the bytes in when they say so
// themselves: UTF-16 as the bytes show it (Utf16Form), or the XML
// declaration's encoding; empty when they do not. `skip` is the length of
// the byte order mark.
std::string DeclaredEncoding(std::string_view bytes, std::size_t& skip)
{
    std::string form = Utf16Form(bytes, skip);
    if (!form.empty())
        return form;
    bytes = WithoutUtf8Mark(bytes);
    if (!bytes.starts_with("<?xml"))
        return std::string();
    const std::string_view declaration = bytes.substr(0, bytes.find("?>"));
    std::size_t at = declaration.find("encoding");
    if (at == std::string_view::npos)
        return std::string();
    at = declaration.find_first_of("\"'", at);
    if (at == std::string_view::npos)
        return std::string();
    const std::size_t end = declaration.find(declaration[at], at + 1);
    return end == std::string_view::npos ? std::string() : std::string(declaration.substr(at + 1, end - at - 1));
}

// The bytes as UTF-8 text in the encoding they name (DeclaredEncoding);
// none when they name none, or one the system does not know. A byte that
// does not decode stands as U+FFFD, as browsers show it.
std::optional<std::string> DecodedAsDeclared(std::string_view bytes)
{
    std::size_t skip = 0;
    const std::string encoding = DeclaredEncoding(bytes, skip);
    if (encoding.empty())
        return std::nullopt;
    GIConv converter = g_iconv_open("UTF-8", encoding.c_str());
    if (converter == reinterpret_cast<GIConv>(-1))
        return std::nullopt;
    std::string text;
    char buffer[4096];
    gchar* in = const_cast<gchar*>(bytes.data()) + skip;
    gsize inLeft = bytes.size() - skip;
    while (inLeft > 0) {
        gchar* out = buffer;
        gsize outLeft = sizeof buffer;
        const gsize done = g_iconv(converter, &in, &inLeft, &out, &outLeft);
        text.append(buffer, static_cast<std::size_t>(out - buffer));
        if (done != static_cast<gsize>(-1))
            continue;
        if (errno == E2BIG)
            continue;
        if (errno != EILSEQ)
            break; // cut in the middle of a character: the end
        text += "\xEF\xBF\xBD";
        ++in;
        --inLeft;
    }
    g_iconv_close(converter);
    return text;
}

// Whether the text is markup: its first character after a byte order mark
// and blanks is "<". None while the bytes hold nothing else.
std::optional<bool> StartsAsMarkup(std::string_view bytes)
{
    std::size_t skip = 0;
    const std::string form = Utf16Form(bytes, skip);
    if (!form.empty()) {
        // One unit of two bytes at a time; the "<" and blanks are ASCII.
        const std::size_t low = form == "UTF-16LE" ? 0 : 1;
        for (std::size_t at = skip; at + 1 < bytes.size(); at += 2) {
            if (bytes[at + 1 - low] != '\0')
                return false;
            if (!IsPageBlank(bytes[at + low]))
                return bytes[at + low] == '<';
        }
        return std::nullopt;
    }
    bytes = WithoutUtf8Mark(bytes);
    const auto first = std::find_if_not(bytes.begin(), bytes.end(), IsPageBlank);
    if (first == bytes.end())
        return std::nullopt;
    return *first == '<';
}

// The signatures by which browsers take a file of no known type for HTML:
// after blanks, one of these tags (any letter case) followed by a blank or
// ">".
bool HasHtmlSignature(std::string_view text)
{
    static const char* const tags[] = {"<!doctype html", "<html", "<head",  "<script", "<iframe", "<h1",
                                       "<div",           "<font", "<table", "<a",      "<style",  "<title",
                                       "<b",             "<body", "<br",    "<p",      "<!--"};
    text = WithoutUtf8Mark(text);
    const auto first = std::find_if_not(text.begin(), text.end(), IsPageBlank);
    text.remove_prefix(static_cast<std::size_t>(first - text.begin()));
    for (const char* tag : tags) {
        const std::size_t length = std::strlen(tag);
        if (text.size() > length && g_ascii_strncasecmp(text.data(), tag, length) == 0
            && (text[length] == ' ' || text[length] == '>'))
            return true;
    }
    return false;
}

// The text in lower case with its numeric character references ("&#58;",
// "&#x3A;") replaced by their characters, as an XML reader sees attribute
// values.
std::string ReferencesReplaced(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '&' && i + 2 < text.size() && text[i + 1] == '#') {
            const bool hex = text[i + 2] == 'x' || text[i + 2] == 'X';
            std::size_t j = i + (hex ? 3 : 2);
            gunichar code = 0;
            std::size_t digits = 0;
            for (; j < text.size(); ++j, ++digits) {
                const int digit = hex ? g_ascii_xdigit_value(text[j]) : g_ascii_digit_value(text[j]);
                if (digit < 0)
                    break;
                code = std::min<gunichar>(0x110000, code * (hex ? 16 : 10) + static_cast<gunichar>(digit));
            }
            if (digits > 0 && code > 0 && g_unichar_validate(code)) {
                char encoded[6];
                out.append(encoded, static_cast<std::size_t>(g_unichar_to_utf8(g_unichar_tolower(code), encoded)));
                i = j < text.size() && text[j] == ';' ? j : j - 1;
                continue;
            }
        }
        out += static_cast<char>(g_ascii_tolower(text[i]));
    }
    return out;
}

// Markup a browser's XML view turns into a page with script, whatever the
// file is called: an element of the XHTML or SVG namespace, an SVG element,
// an XSLT stylesheet, or entity declarations (which can spell a namespace in
// pieces).
bool HasPageMarkup(std::string_view text)
{
    static const char* const signs[] = {"www.w3.org/1999/xhtml", "www.w3.org/2000/svg", "<svg", "<!entity",
                                        "<?xml-stylesheet"};
    const std::string plain = ReferencesReplaced(text);
    for (const char* sign : signs)
        if (plain.find(sign) != std::string::npos)
            return true;
    return false;
}

// Whether a browser would build a web page from the bytes, read as they
// stand and in the encoding they name: HTML by its signature, or markup of
// a page (HasPageMarkup).
bool IsWebPageContent(const std::string& bytes)
{
    const std::optional<std::string> decoded = DecodedAsDeclared(bytes);
    const std::string_view forms[] = {bytes, decoded ? std::string_view(*decoded) : std::string_view()};
    for (const std::string_view text : forms) {
        if (HasHtmlSignature(text))
            return true;
        if (StartsAsMarkup(text).value_or(false) && HasPageMarkup(text))
            return true;
    }
    return false;
}

// ---- The kinds a link may open

struct SKind {
    EDocumentKind_t kind;
    std::vector<const char*> extensions;
    // The content types the desktop may find for a document of the kind.
    std::vector<const char*> types;
};

// The allow-list. Each kind is one the desktop shows with a viewer or an
// editor and that runs nothing of what it holds:
// - pictures: the previews and pictures the catalogue's packs ship, and
//   pictures a user downloads; the formats carry no script (SVG does, and is
//   not on the list);
// - PDF: manuals and printed forms of the packs;
// - plain text and CSV: read-me files and tables the packs ship (a built-in
//   preview exists for both);
// - Excel sheets and workbooks: tables the packs ship (built-in previews);
//   the macro-enabled forms (".xlsm" ...) are not on the list;
// - the host applications' documents: what the packs are made of; the
//   suite's editor opens them (the desktop sees them as the type the host
//   applications registered, or as opaque data, a zip archive or plain
//   text; never as XML, which a browser may be the handler of).
const SKind kKinds[] = {
    {EDocumentKind_t::ePng, {".png"}, {"image/png"}},
    {EDocumentKind_t::eJpeg, {".jpg", ".jpeg"}, {"image/jpeg"}},
    {EDocumentKind_t::eGif, {".gif"}, {"image/gif"}},
    {EDocumentKind_t::eBmp, {".bmp"}, {"image/bmp"}},
    {EDocumentKind_t::eWebp, {".webp"}, {"image/webp"}},
    {EDocumentKind_t::eTiff, {".tif", ".tiff"}, {"image/tiff"}},
    {EDocumentKind_t::ePdf, {".pdf"}, {"application/pdf"}},
    {EDocumentKind_t::eText, {".txt", ".csv"}, {"text/plain", "text/csv"}},
    {EDocumentKind_t::eExcelSheet, {".xls"}, {"application/vnd.ms-excel"}},
    {EDocumentKind_t::eExcelWorkbook,
     {".xlsx"},
     {"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"}},
    {EDocumentKind_t::eHostDocument,
     {".kvb", ".kvd", ".kvl", ".kvmtz", ".kvmz", ".kvptz", ".kvpx", ".kvpz", ".kvs", ".kvt", ".kvx", ".kvclum",
      ".kvcsan", ".kvcorv"},
     {"application/octet-stream", "application/zip", "text/plain"}},
};

const SKind* KindEntry(EDocumentKind_t kind)
{
    for (const SKind& entry : kKinds)
        if (entry.kind == kind)
            return &entry;
    return nullptr;
}

bool StartsWith(std::string_view bytes, std::string_view signature)
{
    return bytes.substr(0, signature.size()) == signature;
}

// Whether the bytes hold `part` at `at`; false for bytes that end before.
bool HoldsAt(std::string_view bytes, std::size_t at, std::string_view part)
{
    return bytes.size() >= at && StartsWith(bytes.substr(at), part);
}

// A message in MIME form, as a saved web archive (MHTML) is: the desktop
// may take it for one.
bool LooksLikeMimeMessage(std::string_view head)
{
    std::string lower(head.substr(0, kHeadSize));
    for (char& c : lower)
        c = static_cast<char>(g_ascii_tolower(c));
    const std::size_t first = lower.find_first_not_of(" \t\r\n");
    return (first != std::string::npos && lower.compare(first, 13, "mime-version:") == 0)
        || lower.find("multipart/related") != std::string::npos;
}

// What text and host documents must not hold: a program or script header,
// a web page (by signature or by markup, whatever the file is called), or a
// MIME message.
bool HoldsNothingRunnable(const std::string& bytes)
{
    const std::string head = bytes.substr(0, kHeadSize);
    return !HasRunnableHeader(head) && !IsWebPageContent(bytes) && !LooksLikeMimeMessage(head);
}

// The type the content type database of this machine gives the extension
// alone, when it gives one (the host applications may have registered
// theirs); none for no type, opaque data, and a type that is a page, a
// program or XML.
std::optional<std::string> RegisteredTypeOfName(const std::string& fileName)
{
    gboolean uncertain = FALSE;
    gchar* type = g_content_type_guess(fileName.c_str(), nullptr, 0, &uncertain);
    std::optional<std::string> result;
    if (type && !uncertain && !g_content_type_equals(type, "application/octet-stream")
        && !IsRunnableContentType(type) && !g_content_type_is_a(type, "application/xml"))
        result = type;
    g_free(type);
    return result;
}

// ---- What xdg-mime answers

// Runs a program with the arguments, standard input and error on /dev/null,
// and answers what it wrote to its standard output (at most 4 KiB) when it
// ended with status 0 within the time limit; none otherwise (it is then
// killed).
std::optional<std::string> OutputOf(const std::string& program, const std::vector<std::string>& arguments,
                                    std::chrono::milliseconds limit)
{
    int pipeEnds[2];
    if (::pipe2(pipeEnds, O_CLOEXEC) != 0)
        return std::nullopt;
    CJXDescriptor reading(pipeEnds[0]);
    CJXDescriptor writing(pipeEnds[1]);

    const pid_t pid = Linux::SpawnProgram(program, arguments, false, writing.Get());
    writing.Close();
    if (pid < 0)
        return std::nullopt;

    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::string output;
    bool inTime = true;
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            inTime = false;
            break;
        }
        struct pollfd wait {reading.Get(), POLLIN, 0};
        const int ready = ::poll(&wait, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0) {
            inTime = false;
            break;
        }
        char buffer[1024];
        const ssize_t n = ::read(reading.Get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        if (output.size() < 4096)
            output.append(buffer, static_cast<std::size_t>(n));
    }
    if (!inTime)
        ::kill(pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!inTime || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return std::nullopt;
    return output;
}

// How long xdg-mime may take; it runs "file" or "gio" and ends in well
// under a second.
constexpr std::chrono::seconds kXdgMimeLimit{10};

// The first line of xdg-mime's answer for the file, without blanks around
// it; empty when it gave none.
std::string XdgMimeType(const std::string& program, const fs::path& file)
{
    const std::optional<std::string> output = OutputOf(program, {"query", "filetype", file.string()}, kXdgMimeLimit);
    if (!output)
        return std::string();
    std::string line = output->substr(0, output->find('\n'));
    const std::size_t first = line.find_first_not_of(" \t\r");
    const std::size_t last = line.find_last_not_of(" \t\r");
    return first == std::string::npos ? std::string() : line.substr(first, last - first + 1);
}

} // namespace

std::optional<bool> DocumentStartsAsMarkup(std::string_view bytes)
{
    return StartsAsMarkup(bytes);
}

EDocumentKind_t DocumentKindOfName(const std::string& fileName)
{
    const std::string::size_type dot = fileName.rfind('.');
    if (dot == std::string::npos || dot == 0)
        return EDocumentKind_t::eNone;
    std::string extension = fileName.substr(dot);
    for (char& c : extension)
        c = static_cast<char>(g_ascii_tolower(c));
    for (const SKind& entry : kKinds)
        for (const char* candidate : entry.extensions)
            if (extension == candidate)
                return entry.kind;
    return EDocumentKind_t::eNone;
}

bool DocumentBytesAreOfKind(EDocumentKind_t kind, const std::string& bytes)
{
    const std::string_view view(bytes);
    switch (kind) {
    case EDocumentKind_t::ePng:
        return StartsWith(view, "\x89PNG\r\n\x1a\n");
    case EDocumentKind_t::eJpeg:
        return StartsWith(view, "\xFF\xD8\xFF");
    case EDocumentKind_t::eGif:
        return StartsWith(view, "GIF87a") || StartsWith(view, "GIF89a");
    case EDocumentKind_t::eBmp:
        return StartsWith(view, "BM") && view.size() >= 26;
    case EDocumentKind_t::eWebp:
        return StartsWith(view, "RIFF") && HoldsAt(view, 8, "WEBP");
    case EDocumentKind_t::eTiff:
        return StartsWith(view, std::string_view("II*\0", 4)) || StartsWith(view, std::string_view("MM\0*", 4));
    case EDocumentKind_t::ePdf:
        return StartsWith(view, "%PDF-");
    case EDocumentKind_t::eText:
        return !bytes.empty() && bytes.find('\0') == std::string::npos && HoldsNothingRunnable(bytes);
    case EDocumentKind_t::eExcelSheet:
        return StartsWith(view, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1");
    case EDocumentKind_t::eExcelWorkbook:
        return StartsWith(view, "PK\x03\x04");
    case EDocumentKind_t::eHostDocument:
        return !bytes.empty() && HoldsNothingRunnable(bytes);
    case EDocumentKind_t::eNone:
        break;
    }
    return false;
}

bool DesktopTypeIsOfKind(EDocumentKind_t kind, const std::string& type, const std::string& fileName)
{
    const SKind* entry = KindEntry(kind);
    if (!entry || type.empty())
        return false;
    for (const char* candidate : entry->types)
        if (g_content_type_equals(type.c_str(), candidate))
            return true;
    if (kind == EDocumentKind_t::eHostDocument) {
        const std::optional<std::string> registered = RegisteredTypeOfName(fileName);
        return registered && g_content_type_equals(type.c_str(), registered->c_str());
    }
    return false;
}

std::vector<std::string> DesktopTypesOfFile(const fs::path& file)
{
    std::vector<std::string> types;
    GFile* handle = g_file_new_for_path(file.c_str());
    GFileInfo* info = g_file_query_info(handle, G_FILE_ATTRIBUTE_STANDARD_CONTENT_TYPE,
                                        G_FILE_QUERY_INFO_NOFOLLOW_SYMLINKS, nullptr, nullptr);
    const char* type = info ? g_file_info_get_content_type(info) : nullptr;
    types.emplace_back(type ? type : "");
    if (info)
        g_object_unref(info);
    g_object_unref(handle);

    // xdg-open asks xdg-mime; without xdg-utils neither is there, and the
    // document reaches the desktop through GIO's opener ("gio open") alone.
    const fs::path xdgMime = Linux::FindProgramInPath("xdg-mime");
    if (!xdgMime.empty())
        types.push_back(XdgMimeType(xdgMime.string(), file));
    else if (!Linux::FindProgramInPath("xdg-open").empty())
        types.emplace_back();
    return types;
}

EDocumentKind_t JudgeDocument(const fs::path& file, const std::string& bytes, std::string* reason)
{
    std::string unused;
    std::string& why = reason ? *reason : unused;
    const std::string name = file.filename().string();
    const EDocumentKind_t kind = DocumentKindOfName(name);
    if (kind == EDocumentKind_t::eNone) {
        why = "its name is of no kind documents may be";
        return kind;
    }
    if (!DocumentBytesAreOfKind(kind, bytes)) {
        why = "its bytes are not of the kind its name says";
        return EDocumentKind_t::eNone;
    }
    for (const std::string& type : DesktopTypesOfFile(file)) {
        if (!DesktopTypeIsOfKind(kind, type, name)) {
            const std::string found = type.empty() ? std::string("what it could not tell") : type;
            why = "the desktop takes it for " + found + ", not for the kind its name says";
            return EDocumentKind_t::eNone;
        }
    }
    return kind;
}

} // namespace Packhall

#pragma once
// Documents that links open ("kestrovaph:ph_open;" and the window's content
// pages). A link is hostile input, and so is the file it names: the desktop
// opener is handed a document only when it is of a kind on a short list that
// the desktop shows rather than runs, and every judgement of it agrees on
// that kind:
//
// - its name (the extension),
// - its bytes (the kind's signature; text and the host applications'
//   documents hold no program header and nothing a browser builds a page
//   from),
// - the content type GIO finds for the file (what its default handler and
//   "gio open" go by), and
// - the type "xdg-mime query filetype" answers for it (what xdg-open goes
//   by; on a session it treats as generic that is "file --mime-type", which
//   reads the bytes).
//
// The kinds (the reason each is on the list is in the table in the .cpp):
// PNG, JPEG, GIF, BMP, WebP and TIFF pictures, PDF, plain text (".txt",
// ".csv"), Excel sheets (".xls", ".xlsx") and the host applications'
// documents (".kvd", ".kvx" ...).

#include <boost/filesystem/path.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Packhall {

enum class EDocumentKind_t {
    eNone, // of no kind on the list
    ePng,
    eJpeg,
    eGif,
    eBmp,
    eWebp,
    eTiff,
    ePdf,
    eText,
    eExcelSheet,
    eExcelWorkbook,
    eHostDocument,
};

// Why a document a link names was not opened.
enum class EDocumentRefusal_t {
    eNone,
    eNotFound,       // no usable path, or no such file
    eOutside,        // it lies outside every one of the folders documents open from
    eNotAFile,       // a folder, a named pipe or another entry that is not a regular file
    eNotPermitted,   // the user may not read it, or may not enter a folder on the way to it
    eKindNotAllowed, // not of a kind on the list, or the judgements do not agree on one, or executable
    eTooLarge,       // too large to be judged, or larger than the private copies' folder could ever hold
    eNoRoom,         // no room for its private copy now
    eUnreadable,     // reading or copying it failed
    eNoCopiesFolder, // the folder of the private copies is not a folder of the user's alone
    eNoApplication,  // handed on, but no application on this computer opened it
};

// How much of a document the byte judgement needs: its first
// kDocumentHeadSize bytes, and all of it when it starts as markup
// (DocumentStartsAsMarkup; none while the bytes cannot tell yet).
inline constexpr std::size_t kDocumentHeadSize = 4096;
std::optional<bool> DocumentStartsAsMarkup(std::string_view bytes);

// The kind a file name says (its extension, any letter case).
EDocumentKind_t DocumentKindOfName(const std::string& fileName);

// Whether the bytes (the first 4 KiB of the file at least, all of it when it
// starts as markup) are of the kind.
bool DocumentBytesAreOfKind(EDocumentKind_t kind, const std::string& bytes);

// Whether a content type the desktop found for the file named so is one of
// the kind's; aliases count as the type they stand for, subtypes do not (a
// web page is a subtype of text).
bool DesktopTypeIsOfKind(EDocumentKind_t kind, const std::string& type, const std::string& fileName);

// The content types the desktop finds for a file: GIO's, and xdg-mime's
// when xdg-utils is installed. A judgement that could not be made is an
// empty text (it fits no kind).
std::vector<std::string> DesktopTypesOfFile(const boost::filesystem::path& file);

// The kind every judgement of the file agrees on (name, bytes as in
// DocumentBytesAreOfKind, the desktop's types); eNone when they do not
// agree on one of the list, with the first that does not in `why` (the
// desktop's type in it as the desktop gave it). The kinds and these
// judgements are in DocumentKinds.cpp.
EDocumentKind_t JudgeDocument(const boost::filesystem::path& file, const std::string& bytes,
                              std::string* why = nullptr);

// The folders a link may open documents in: the user's home folder and the
// suite's content folder.
std::vector<boost::filesystem::path> LinkDocumentFolders();

// The document a link names, as the file to hand to the desktop: "~"
// expanded, ".." and symbolic links resolved, then opened one name at a time
// from the root without following a link. None, with the refusal and the
// refused path logged and the reason in `refusal`, when it does not exist,
// lies outside every one of the folders, is not a regular file, may not be
// read by the user, has an execute bit, or is not of an allowed kind
// (JudgeDocument).
// The file itself when only the user (or root) could change it or put
// another file in its place, here or in any folder on the way to it;
// otherwise the private copy of the file as it is now, in
// "packhall-documents" in the user's runtime folder (mode 0700, put back to
// it when the user's own folder was opened to others; never another user's
// folder or a link), readable by the user only: made through the descriptor
// that was checked when there is none yet (when there is room for it),
// reused while the file is unchanged, and replaced when it changed. The
// bytes judged are the bytes of the copy.
// Copies not used for a day are removed; when there is no room for a new
// copy, copies not used for an hour make way for it, least recently used
// first.
std::optional<boost::filesystem::path> ResolveLinkDocument(const std::string& path,
                                                           const std::vector<boost::filesystem::path>& folders,
                                                           EDocumentRefusal_t* refusal = nullptr);

// Opens the document a link names when ResolveLinkDocument lets it through,
// as the file or copy it answers (OpenFile); false when refused, or when no
// application opened it (eNoApplication, logged), with the reason in
// `refusal`. May wait for the desktop's programs (xdg-mime, the openers) for
// some seconds: the window calls it away from its main thread.
bool OpenLinkDocument(const std::string& path, const std::vector<boost::filesystem::path>& folders,
                      EDocumentRefusal_t* refusal = nullptr);

} // namespace Packhall

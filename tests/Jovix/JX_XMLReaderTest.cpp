// Reading XML text into documents through the parser library bound at run
// time: valid, malformed, non-UTF-8 and hostile input.
#include "Jovix/JXMemoryFileAccessor.h"
#include "Jovix/JXStreamSession.h"
#include "Jovix/JX_XMLDocumentImpl.h"
#include "Jovix/JX_XMLParser.h"
#include "support/TempRoot.h"
#include "support/TextHelpers.h"

#include <boost/filesystem/operations.hpp>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using PackhallTest::Str;

namespace {

using Document = std::unique_ptr<IJX_XMLDocument>;

// A memory stream holding exactly these bytes.
CJXMemoryFileReadWriteAccessor Stream(const std::string& bytes)
{
    CJXMemoryFileReadWriteAccessor accessor;
    CJXStreamWriteSession session(accessor);
    // A short write would leave the stream holding fewer bytes than the test meant to parse, so
    // the count is checked once here rather than in every caller.
    EXPECT_EQ(session.WriteBuffer(bytes.data(), bytes.size()), bytes.size());
    return accessor;
}

// Chooses between the immutable factory, which the tests below expect to keep source markup
// ranges, and the mutable one; a failed parse yields nullptr, so callers compare the result with
// nullptr.
Document Read(const std::string& bytes, bool immutable = false)
{
    // The accessor is local to this call, yet tests ask for raw markup after Read returns, so they
    // expect a built document not to depend on the stream any more.
    CJXMemoryFileReadWriteAccessor accessor = Stream(bytes);
    return Document(immutable ? IJX_XMLDocument::CreateImmutableWithContentsOfStream(accessor)
                              : IJX_XMLDocument::CreateWithContentsOfStream(accessor));
}

std::wstring Text(const IJX_XMLNode* node)
{
    // A missing node gives the text <null> instead of being dereferenced, so a wrong tree fails
    // the comparison instead of crashing the test.
    return node == nullptr ? L"<null>" : node->GetCharacters().GetBuffer();
}

std::wstring Attribute(const IJX_XMLNode* node, const wchar_t* name)
{
    CJXString value;
    if (node == nullptr || !node->GetAttribute(CJXString(name), value))
        return L"<none>";
    return value.GetBuffer();
}

// Reports whether anything opened or read a file since the watch began.
class FileWatch {
public:
    explicit FileWatch(const boost::filesystem::path& path)
    {
        // Non-blocking, so Touched can poll without waiting when no event is queued.
        m_fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        EXPECT_GE(m_fd, 0);
        // IN_OPEN and IN_ACCESS catch the file being opened or read; writes are not watched, and
        // events count only from this call on.
        EXPECT_GE(inotify_add_watch(m_fd, path.string().c_str(), IN_OPEN | IN_ACCESS), 0);
    }
    ~FileWatch() { close(m_fd); }
    bool Touched() const
    {
        char buffer[4096];
        // With nothing queued a non-blocking read returns -1, which counts as untouched; a
        // positive count means at least one event. The events read are consumed, so the next call
        // sees only later ones, as long as no more than the buffer holds were queued.
        return read(m_fd, buffer, sizeof buffer) > 0;
    }

private:
    int m_fd;
};

// A listening loopback socket that nobody accepts on; a connection attempt
// shows as a pending connection.
class Listener {
public:
    Listener()
    {
        // Non-blocking, so accept in Connected returns at once when no connection is pending.
        m_fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        // Zero-initialising leaves the port at 0, so bind picks a free port, which getsockname
        // reads back below.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        // With a backlog, a client's connect completes in the kernel without anyone accepting,
        // which lets Connected find an attempt afterwards.
        EXPECT_EQ(listen(m_fd, 8), 0);
        socklen_t length = sizeof address;
        getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
    }
    ~Listener() { close(m_fd); }
    int Port() const { return m_port; }
    bool Connected() const
    {
        // Accepting removes the pending connection from the queue, so each call reports only
        // attempts made since the previous call.
        int client = accept(m_fd, nullptr, nullptr);
        if (client < 0)
            return false;
        close(client);
        return true;
    }

private:
    int m_fd;
    int m_port = 0;
};

// A description of about a kilobyte: documents of many megabytes with a
// modest number of elements.
const std::string kDescription = [] {
    // Sixteen copies of a 70-byte sentence give 1120 bytes; the &amp; stays escaped in raw markup
    // but reads as one ampersand in parsed text.
    std::string text;
    for (int i = 0; i < 16; ++i)
        text += "Shapes &amp; templates for flow charts, org charts and network plans. ";
    return text;
}();

// One item as the catalogue server sends it.
std::string CatalogueItem(size_t i)
{
    // Codes count up from K100000, so item 7 is K100007; the large-catalogue test rebuilds the
    // last item's code the same way to check it.
    const std::string code = "K" + std::to_string(100000 + i);
    return "<DownloadItem code=\"" + code + "\" version=\"3.2.1\" type=\"Solution\" area=\"Area" +
           std::to_string(i % 40) + "\" order=\"" + std::to_string(i) +
           "\"><title><localizedValue locale=\"en-US\">Solution pack " + code +
           " for diagrams</localizedValue></title><description><localizedValue locale=\"en-US\" type=\"text\">" +
           kDescription + "</localizedValue></description><price>19.90</price></DownloadItem>";
}

// A catalogue document of at least `bytes` bytes; `items` is its item count.
std::string CatalogueOfSize(size_t bytes, size_t& items)
{
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><PackhallDocument><Downloads>";
    // Items are appended until the text reaches the requested size, so it passes bytes by less
    // than one item plus the closing tags, and items ends as the exact count appended; 15 << 20
    // asks for at least 15728640 bytes.
    for (items = 0; text.size() < bytes; ++items)
        text += CatalogueItem(items);
    return text + "</Downloads></PackhallDocument>";
}

// Ten entities, each made of ten of the one before: one reference stands for
// ten billion characters.
const std::string kNestedEntities = [] {
    // Entity a is 10 characters and each of b to j is ten references to the one before, so b
    // stands for 100, c for 1000 and j for 10^10. The subset ends with ]> and no root element, so
    // each user appends its own.
    std::string dtd = "<!DOCTYPE r [<!ENTITY a \"aaaaaaaaaa\">";
    const char* names[] = {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j"};
    for (int i = 1; i < 10; ++i) {
        dtd += std::string("<!ENTITY ") + names[i] + " \"";
        for (int k = 0; k < 10; ++k)
            dtd += std::string("&") + names[i - 1] + ";";
        dtd += "\">";
    }
    return dtd + "]>";
}();

} // namespace

TEST(JX_XMLReader, ReadsElementsAttributesTextsAndCharacterData)
{
    // The references in y decode to <2>; the text runs t1 and t2 and the CDATA content are joined
    // into the root's characters, and since text makes no child node, b is the only child.
    Document document = Read("<a x=\"1\" y=\"&lt;2&gt;\">t1<b/>t2<![CDATA[<c>]]></a>");
    ASSERT_NE(document, nullptr);
    const IJX_XMLNode* root = document->GetRootNode();
    EXPECT_EQ(root->GetName(), L"a");
    EXPECT_EQ(Attribute(root, L"x"), L"1");
    EXPECT_EQ(Attribute(root, L"y"), L"<2>");
    EXPECT_EQ(Text(root), L"t1t2<c>");
    ASSERT_EQ(root->GetNodeCount(), 1u);
    EXPECT_EQ(root->GetNode(0)->GetName(), L"b");
    EXPECT_EQ(Text(root->GetNode(0)), L"");
    EXPECT_EQ(root->GetParent(), nullptr);
    EXPECT_EQ(root->GetNode(0)->GetParent(), root);
}

TEST(JX_XMLReader, KeepsWhiteSpaceAndDropsCommentsAndInstructions)
{
    // The root's characters are the newline and two spaces before b plus the newline before its
    // end tag; comments and the instruction add no text and no nodes.
    Document document = Read("<?xml version=\"1.0\"?>\n<!-- c --><a>\n  <b>x</b><!-- inner --><?pi data?>\n</a>");
    ASSERT_NE(document, nullptr);
    const IJX_XMLNode* root = document->GetRootNode();
    EXPECT_EQ(Text(root), L"\n  \n");
    ASSERT_EQ(root->GetNodeCount(), 1u);
    EXPECT_EQ(Text(root->GetNode(0)), L"x");
}

TEST(JX_XMLReader, NamesKeepTheirPrefixesAndNamespaceDeclarationsAreAttributes)
{
    Document document = Read("<p:a xmlns:p=\"urn:x\"/>");
    ASSERT_NE(document, nullptr);
    // The prefix stays part of the name, and the namespace declaration is counted as the one
    // ordinary attribute.
    EXPECT_EQ(document->GetRootNode()->GetName(), L"p:a");
    EXPECT_EQ(document->GetRootNode()->GetAttributesCount(), 1u);
    EXPECT_EQ(Attribute(document->GetRootNode(), L"xmlns:p"), L"urn:x");
}

TEST(JX_XMLReader, ReadsTextsFilesAndReplacesTheTree)
{
    // The last two wide units form a surrogate pair; the test expects one four-byte UTF-8 sequence
    // from them, and converting it back must give the same string.
    Document fromText(IJX_XMLDocument::CreateWithContentOfString(CJXString(L"<r k='\u00e9\u20ac'>\xD83D\xDE00</r>")));
    ASSERT_NE(fromText, nullptr);
    EXPECT_EQ(Attribute(fromText->GetRootNode(), L"k"), L"\u00e9\u20ac");
    CJXString text = fromText->GetRootNode()->GetCharacters();
    EXPECT_EQ(CJXString::FromUTF8String(text.GetUTF8Buffer()), text);
    EXPECT_STREQ(text.GetUTF8Buffer(), "\xf0\x9f\x98\x80");

    PackhallTest::TempDir dir;
    PackhallTest::WriteFile(dir / "one.xml", "<one><x/></one>");
    PackhallTest::WriteFile(dir / "two.xml", "<two/>");
    Document fromFile(IJX_XMLDocument::CreateWithContentsOfFile(dir / "one.xml"));
    ASSERT_NE(fromFile, nullptr);
    EXPECT_EQ(fromFile->GetRootNode()->GetName(), L"one");
    // Reading two.xml replaces the whole tree: a child count of 0 shows the <x/> from one.xml is
    // gone.
    EXPECT_TRUE(fromFile->ReadFrom(Str(dir / "two.xml")));
    EXPECT_EQ(fromFile->GetRootNode()->GetName(), L"two");
    EXPECT_EQ(fromFile->GetRootNode()->GetNodeCount(), 0u);
    EXPECT_FALSE(fromFile->ReadFrom(Str(dir / "missing.xml")));
    EXPECT_EQ(fromFile->GetRootNode()->GetName(), L"two");

    // A failed read keeps the tree it had, also when the parser reached the
    // end of the text.
    for (const char* text : {"<a><b></a>", "<a><b>", "<a/><b/>"}) {
        // The cases are a mismatched end tag, input ending inside an element, and a second root
        // after a complete first one, where a whole element was already read before the error.
        CJXMemoryFileReadWriteAccessor broken = Stream(text);
        EXPECT_FALSE(fromFile->ReadFrom(broken)) << text;
        ASSERT_NE(fromFile->GetRootNode(), nullptr);
        EXPECT_EQ(fromFile->GetRootNode()->GetName(), L"two") << text;
        EXPECT_EQ(fromFile->GetRootNode()->GetNodeCount(), 0u) << text;
    }
}

TEST(JX_XMLReader, MalformedOrMissingInputGivesNoDocument)
{
    // Empty input, text without markup, mismatched, unclosed or truncated tags, a repeated
    // attribute, two roots, an undefined entity, an unquoted value, a byte order mark alone and a
    // control character outside XML 1.0 each give nullptr.
    const char* inputs[] = {
        "", "abc", "<a><b></a>", "<a>", "<a x='1' x='2'/>", "<a></a><b/>", "<a>&undefined;</a>",
        "<a x=1/>", "<a><b", "\xef\xbb\xbf", "<a>\x01</a>",
    };
    for (const char* input : inputs)
        EXPECT_EQ(Read(input), nullptr) << input;

    PackhallTest::TempDir dir;
    PackhallTest::WriteFile(dir / "empty.xml", "");
    // Each source fails on its own ground: an empty file, a missing file, a directory given as a
    // file, an empty string and an accessor over a null base stream.
    EXPECT_EQ(Document(IJX_XMLDocument::CreateImmutableWithContentsOfFile(dir / "empty.xml")), nullptr);
    EXPECT_EQ(Document(IJX_XMLDocument::CreateImmutableWithContentsOfFile(dir / "missing.xml")), nullptr);
    EXPECT_EQ(Document(IJX_XMLDocument::CreateWithContentsOfFile(dir.Path())), nullptr);
    EXPECT_EQ(Document(IJX_XMLDocument::CreateWithContentOfString(CJXString())), nullptr);
    CJXMemoryFileReadAccessor noStream(static_cast<CJXStreamBaseAccessor*>(nullptr));
    EXPECT_EQ(Document(IJX_XMLDocument::CreateWithContentsOfStream(noStream)), nullptr);
}

TEST(JX_XMLReader, ReadsDocumentsInOtherEncodings)
{
    // ISO-8859-1 by declaration.
    Document latin1 = Read("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><r a=\"\xe9\">caf\xe9</r>", true);
    ASSERT_NE(latin1, nullptr);
    // The byte 0xE9 in the declared encoding comes out as U+00E9 in both the text and the
    // attribute.
    EXPECT_EQ(Text(latin1->GetRootNode()), L"caf\u00e9");
    EXPECT_EQ(Attribute(latin1->GetRootNode(), L"a"), L"\u00e9");
    // The parser worked on converted text; no source markup is handed out.
    EXPECT_EQ(latin1->GetRootNode()->GetRawOuterXmlFragmentCharacters(), "");

    // UTF-16 with a byte order mark.
    std::string utf16 = "\xff\xfe";
    // Following each byte with a zero byte after the FF FE mark gives little-endian UTF-16; this
    // works only because every byte here is below 0x100 and maps to the same code point, so 0xE9
    // becomes U+00E9.
    for (char c : std::string("<r><e>\xe9</e></r>")) {
        utf16.push_back(c);
        utf16.push_back('\0');
    }
    Document wide = Read(utf16, true);
    ASSERT_NE(wide, nullptr);
    EXPECT_EQ(wide->GetRootNode()->GetName(), L"r");
    EXPECT_EQ(Text(wide->GetRootNode()->GetNode(0)), L"\u00e9");
    EXPECT_EQ(wide->GetRootNode()->GetNode(0)->GetRawOuterXmlFragmentCharacters(), "");

    // UTF-8 with a byte order mark keeps its markup.
    Document bom = Read("\xef\xbb\xbf<r><e>x</e></r>", true);
    ASSERT_NE(bom, nullptr);
    // Unlike the converted encodings above, UTF-8 with a mark still yields raw markup for its
    // nodes.
    EXPECT_EQ(bom->GetRootNode()->GetNode(0)->GetRawOuterXmlFragmentCharacters(), "<e>x</e>");

    // Bytes that are not UTF-8 in a document that says it is.
    EXPECT_EQ(Read("<r>caf\xe9</r>"), nullptr);
    // 0xC3 starts a two-byte sequence but is followed directly by <, so the sequence is cut short.
    EXPECT_EQ(Read("<?xml version=\"1.0\" encoding=\"UTF-8\"?><r>\xc3</r>"), nullptr);
    // An encoding nobody knows.
    EXPECT_EQ(Read("<?xml version=\"1.0\" encoding=\"X-NO-SUCH\"?><r/>"), nullptr);
}

TEST(JX_XMLReader, ImmutableDocumentsHandOutTheSourceMarkup)
{
    const std::string source = "<r><a k='v'>in<i/>ner</a><e/><t>&lt;x&gt; <!-- c --></t></r>";
    Document immutable = Read(source, true);
    ASSERT_NE(immutable, nullptr);
    const IJX_XMLNode* root = immutable->GetRootNode();
    const IJX_XMLNode* a = root->GetNode(0);
    EXPECT_EQ(a->GetRawXmlFragmentCharacters(), "in<i/>ner");
    EXPECT_EQ(a->GetRawOuterXmlFragmentCharacters(), "<a k='v'>in<i/>ner</a>");
    EXPECT_EQ(a->GetXmlFragmentCharacters(), L"in<i/>ner");
    EXPECT_EQ(a->GetOuterXmlFragmentCharacters(), L"<a k='v'>in<i/>ner</a>");
    EXPECT_EQ(a->GetNode(0)->GetRawOuterXmlFragmentCharacters(), "<i/>");
    const IJX_XMLNode* e = root->GetNode(1);
    // An empty element has empty inner markup while its outer markup is the whole self-closing
    // tag.
    EXPECT_EQ(e->GetRawXmlFragmentCharacters(), "");
    EXPECT_EQ(e->GetRawOuterXmlFragmentCharacters(), "<e/>");
    EXPECT_EQ(root->GetNode(2)->GetRawXmlFragmentCharacters(), "&lt;x&gt; <!-- c -->");
    // The parsed characters decode the references and drop the comment, so they differ from the
    // raw inner markup just above.
    EXPECT_EQ(Text(root->GetNode(2)), L"<x> ");
    // With no prolog, the root's outer markup spans the entire source.
    EXPECT_EQ(root->GetRawOuterXmlFragmentCharacters(), source);

    Document mutableDocument = Read(source, false);
    ASSERT_NE(mutableDocument, nullptr);
    // The mutable factory keeps no source ranges, so both raw getters give empty strings.
    EXPECT_EQ(mutableDocument->GetRootNode()->GetNode(0)->GetRawXmlFragmentCharacters(), "");
    EXPECT_EQ(mutableDocument->GetRootNode()->GetNode(0)->GetRawOuterXmlFragmentCharacters(), "");

    // Copies carry no source ranges.
    IJX_XMLNode* copy = immutable->GetRootNode()->AddCloneNode(a, -1);
    EXPECT_EQ(copy->GetRawOuterXmlFragmentCharacters(), "");
}

TEST(JX_XMLReader, SourceMarkupStaysExactInLargeDocuments)
{
    // Each item holds a two-byte UTF-8 sequence and an entity reference, so offsets counted in
    // decoded characters rather than source bytes would drift further with every item; items 0, 1,
    // 1500 and 2999 catch that drift.
    std::string source = "<catalogue>";
    for (int i = 0; i < 3000; ++i)
        source += "<item id='" + std::to_string(i) + "'>\n  <title>Item &amp; " + std::to_string(i) +
                  " \xc3\xa9</title>\n</item>";
    source += "</catalogue>";
    ASSERT_GT(source.size(), 100000u);
    Document document = Read(source, true);
    ASSERT_NE(document, nullptr);
    const IJX_XMLNode* root = document->GetRootNode();
    ASSERT_EQ(root->GetNodeCount(), 3000u);
    for (unsigned i : {0u, 1u, 1500u, 2999u}) {
        std::string expected = "<item id='" + std::to_string(i) + "'>\n  <title>Item &amp; " + std::to_string(i) +
                               " \xc3\xa9</title>\n</item>";
        EXPECT_EQ(root->GetNode(i)->GetRawOuterXmlFragmentCharacters(), expected) << i;
    }
    EXPECT_EQ(root->GetRawOuterXmlFragmentCharacters(), source);
}

TEST(JX_XMLReader, AnImmutableDocumentReadAgainKeepsItsMarkupConsistent)
{
    // Reading again replaces the markup the ranges point into along with the tree, and a failed
    // read keeps both the old tree and its markup.
    Document document = Read("<r><a>first</a></r>", true);
    ASSERT_NE(document, nullptr);
    CJXMemoryFileReadWriteAccessor second = Stream("<s><b>second</b></s>");
    ASSERT_TRUE(document->ReadFrom(second));
    EXPECT_EQ(document->GetRootNode()->GetNode(0)->GetRawOuterXmlFragmentCharacters(), "<b>second</b>");
    CJXMemoryFileReadWriteAccessor broken = Stream("<t><c>");
    EXPECT_FALSE(document->ReadFrom(broken));
    EXPECT_EQ(document->GetRootNode()->GetNode(0)->GetRawOuterXmlFragmentCharacters(), "<b>second</b>");
}

TEST(JX_XMLReader, ExternalEntitiesAndSubsetsAreNeverFetched)
{
    PackhallTest::TempDir dir;
    boost::filesystem::path secret = dir / "secret.txt";
    boost::filesystem::path dtd = dir / "external.dtd";
    PackhallTest::WriteFile(secret, "SECRET");
    PackhallTest::WriteFile(dtd, "<!ENTITY leak SYSTEM \"file://" + secret.string() + "\">");
    // Both files are written before the watches start, so writing them raises no event.
    FileWatch secretWatch(secret);
    FileWatch dtdWatch(dtd);
    Listener listener;
    // An address on the listener, so any fetch over HTTP shows up as a pending connection.
    std::string http = "http://127.0.0.1:" + std::to_string(listener.Port());

    // The inputs reach the secret or the listener through an entity in content and in an
    // attribute, an external document type with and without an entity use, a parameter entity, the
    // same by HTTP, and an XInclude element.
    const std::string inputs[] = {
        "<!DOCTYPE r [<!ENTITY x SYSTEM \"file://" + secret.string() + "\">]><r>&x;</r>",
        "<!DOCTYPE r [<!ENTITY x SYSTEM \"" + secret.string() + "\">]><r a='&x;'/>",
        "<!DOCTYPE r SYSTEM \"file://" + dtd.string() + "\"><r>&leak;</r>",
        "<!DOCTYPE r SYSTEM \"file://" + dtd.string() + "\"><r/>",
        "<!DOCTYPE r [<!ENTITY % p SYSTEM \"file://" + dtd.string() + "\"> %p;]><r>&leak;</r>",
        "<!DOCTYPE r SYSTEM \"" + http + "/x.dtd\"><r/>",
        "<!DOCTYPE r [<!ENTITY x SYSTEM \"" + http + "/x\">]><r>&x;</r>",
        "<!DOCTYPE r [<!ENTITY % p SYSTEM \"" + http + "/p\"> %p;]><r/>",
        "<r xmlns:xi=\"http://www.w3.org/2001/XInclude\"><xi:include href=\"file://" + secret.string() + "\"/></r>",
    };
    for (const std::string& input : inputs) {
        for (bool immutable : {false, true}) {
            Document document = Read(input, immutable);
            // A document may be refused or produced; if produced, its written form must not carry
            // the file's content.
            if (document != nullptr) {
                std::string written;
                CJXMemoryFileReadWriteAccessor out;
                document->WriteTo(out);
                written.assign(out.GetBuffer(), static_cast<size_t>(out.GetLength()));
                EXPECT_EQ(written.find("SECRET"), std::string::npos) << input;
            }
        }
        // Checked after each input, both modes included, so a failure names the input that caused
        // the read or the connection.
        EXPECT_FALSE(secretWatch.Touched()) << input;
        EXPECT_FALSE(dtdWatch.Touched()) << input;
        EXPECT_FALSE(listener.Connected()) << input;
    }
}

TEST(JX_XMLReader, EntityExpansionAndDeepNestingStayBounded)
{
    const std::string laughs = kNestedEntities + "<r>&j;</r>";
    // Expansion may be refused or cut short; if a document comes back, its text must stay under
    // 1000 characters rather than j's 10^10.
    Document expanded = Read(laughs);
    if (expanded != nullptr) {
        EXPECT_LT(expanded->GetRootNode()->GetCharacters().Length(), 1000u);
    }

    auto nested = [](int depth) {
        std::string text;
        for (int i = 0; i < depth; ++i)
            text += "<d>";
        for (int i = 0; i < depth; ++i)
            text += "</d>";
        return text;
    };
    // The depth bound is 256 elements inclusive: 257 and far deeper are refused, 256 is read.
    EXPECT_EQ(Read(nested(100000)), nullptr);
    EXPECT_EQ(Read(nested(257)), nullptr);
    Document deepest = Read(nested(256));
    ASSERT_NE(deepest, nullptr);
    const IJX_XMLNode* node = deepest->GetRootNode();
    // Starting at 1 for the root, the walk follows each single child down; the innermost d has no
    // children, ending the loop at 256.
    int depth = 1;
    while (node->GetNodeCount() == 1) {
        node = node->GetNode(0);
        ++depth;
    }
    EXPECT_EQ(depth, 256);
}

// A read bounded in elements (a document from elsewhere) takes a document of
// that many elements, wherever they are, and refuses one of a single element
// more, so its tree never grows past the bound.
TEST(JX_XMLReader, AReadBoundedInElementsRefusesADocumentOfMore)
{
    // Only elements count: attributes and text add none, so <r><a><b><c/></b></a><d/></r> counts
    // r, a, b, c and d as 5, and each case is taken at its count and refused at one fewer.
    const struct {
        const char* text;
        size_t elements;
    } cases[] = {
        {"<r/>", 1},
        {"<r><a/><a/><a/></r>", 4},
        {"<r a='1' b='2'>text</r>", 1},
        {"<r><a><b><c/></b></a><d/></r>", 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        Document taken(IJX_XMLDocument::CreateImmutableWithBytes(c.text, c.elements));
        ASSERT_NE(taken, nullptr);
        EXPECT_EQ(taken->GetRootNode()->GetRawOuterXmlFragmentCharacters(), c.text);
        EXPECT_EQ(Document(IJX_XMLDocument::CreateImmutableWithBytes(c.text, c.elements - 1)), nullptr);
    }
    // Far beyond what the parser takes in one piece.
    std::string many = "<r>";
    for (int i = 0; i < 100000; ++i)
        many += "<a/>";
    many += "</r>";
    // r plus 100000 a elements make 100001, so a bound of 100000 is one short; with no bound the
    // same text is read.
    EXPECT_EQ(Document(IJX_XMLDocument::CreateImmutableWithBytes(many, 100000)), nullptr);
    EXPECT_NE(Document(IJX_XMLDocument::CreateImmutableWithBytes(many, 100001)), nullptr);
    EXPECT_NE(Document(IJX_XMLDocument::CreateImmutableWithBytes(many)), nullptr);
}

// A document shaped so that parsing it would cost time growing with the
// square of its size is refused before the parser takes it, wherever the
// shape lies and in whatever encoding the parser would read it; one just
// within the bounds is read.
TEST(JX_XMLReader, ADocumentShapedAsNoneOfOursIsRefusedAndOneWithinTheBoundsIsRead)
{
    // Both bounds come from the shape check itself, so the cases follow any change to them.
    const std::size_t most = CJX_XMLShapeCheck::kMaxAttributes;
    const std::size_t names = CJX_XMLShapeCheck::kMaxNames;
    const auto element = [](std::size_t attributes, const std::string& value = "") {
        std::string text = "<r";
        for (std::size_t i = 0; i < attributes; ++i)
            text += " a" + std::to_string(i) + "='" + value + "'";
        return text + "/>";
    };
    // The root r adds one to whatever names the pieces bring, so names - 1 distinct children make
    // exactly names and are read, while names distinct children or instruction targets go one or
    // more past.
    const auto inRoot = [](std::size_t count, const std::function<std::string(std::size_t)>& piece) {
        std::string text = "<r>";
        for (std::size_t i = 0; i < count; ++i)
            text += piece(i);
        return text + "</r>";
    };
    const auto utf16 = [](const std::string& ascii) {
        std::string text = "\xff\xfe";
        for (char c : ascii)
            text += std::string(1, c) + '\0';
        return text;
    };
    // A start tag that begins just before the end of the parser's first
    // piece of 256 KiB.
    const std::string farther(256 * 1024 - 10, 'x');
    // The bracket in r[1].dtd lies inside a quoted system literal, so that document type has no
    // internal subset and is read.
    const struct {
        const char* what;
        std::string text;
        bool read;
    } cases[] = {
        {"an element of as many attributes as allowed", element(most), true},
        {"an element of one more", element(most + 1), false},
        {"values holding '=', '>' and the other quote", element(most, "=>=\""), true},
        {"an element of one more across two pieces", "<s>" + farther + element(most + 1) + "</s>", false},
        {"as many different names as allowed", inRoot(names - 1, [](std::size_t i) { return "<n" + std::to_string(i) + "/>"; }), true},
        {"one more", inRoot(names, [](std::size_t i) { return "<n" + std::to_string(i) + "/>"; }), false},
        {"as many of attributes", inRoot(names / 2, [](std::size_t i) { return "<e a" + std::to_string(i) + "='' b" + std::to_string(i) + "=''/>"; }), false},
        {"as many of instructions", inRoot(names, [](std::size_t i) { return "<?p" + std::to_string(i) + " x?>"; }), false},
        {"a document type of declarations of its own", "<!DOCTYPE r [<!ELEMENT r ANY>]><r/>", false},
        {"a document type without", "<!DOCTYPE r SYSTEM 'r[1].dtd'><r/>", true},
        {"ISO-8859-1", "<?xml version='1.0' encoding='ISO-8859-1'?>" + element(most), true},
        {"UTF-16", utf16(element(most)), true},
        {"UTF-16 of one attribute more", utf16(element(most + 1)), false},
        {"UTF-16 declaring another encoding", utf16("<?xml version='1.0' encoding='ISO-8859-1'?><r/>"), false},
        {"UTF-7", "<?xml version='1.0' encoding='UTF-7'?><r/>", false},
        {"an encoding declared without a version", "<?xml encoding='UTF-7'?><r/>", false},
        {"UCS-4", std::string("\0\0\0<\0\0\0r\0\0\0/\0\0\0>", 16), false},
    };
    // Each case goes straight to the SAX interface, where a refusal must be reported as one for
    // shape, and through Read as an immutable document, which must agree.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CJX_SAXInterface events;
        EXPECT_EQ(events.Parse(c.text.data(), c.text.size()), c.read);
        EXPECT_EQ(events.RefusedForShape(), !c.read);
        EXPECT_EQ(Read(c.text, true) != nullptr, c.read);
    }
}

// Documents far beyond what the parser takes in one piece: catalogues of 15
// and 40 MB from files, immutable with their source markup and mutable.
TEST(JX_XMLReader, ReadsCataloguesOfTensOfMegabytes)
{
    PackhallTest::TempDir dir;
    const struct {
        size_t megabytes;
        bool immutable;
    } cases[] = {{15, true}, {40, false}};
    // Each case rewrites the same file with 15 << 20 or 40 << 20 bytes of catalogue, and the item
    // count from CatalogueOfSize is the expected child count.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.megabytes);
        size_t items = 0;
        const boost::filesystem::path file = dir / "catalogue.phdx";
        PackhallTest::WriteFile(file, CatalogueOfSize(c.megabytes << 20, items));
        const CJXString path = Str(file.string());
        Document document(c.immutable ? IJX_XMLDocument::CreateImmutableWithContentsOfFile(path)
                                      : IJX_XMLDocument::CreateWithContentsOfFile(path));
        ASSERT_NE(document, nullptr);
        const IJX_XMLNode* downloads = document->GetRootNode()->GetNode(0);
        ASSERT_NE(downloads, nullptr);
        ASSERT_EQ(downloads->GetNodeCount(), items);
        const IJX_XMLNode* last = downloads->GetNode(static_cast<unsigned>(items - 1));
        // The last item's code, rebuilt from items - 1, confirms no item was dropped or reordered
        // over tens of megabytes.
        EXPECT_EQ(Attribute(last, L"code"), L"K" + std::to_wstring(100000 + items - 1));
        EXPECT_EQ(Text(last->FindFirstNode(Str("price"))), L"19.90");
        if (c.immutable) {
            // Raw markup of the first, middle and last items must equal the text generated for
            // them, byte for byte.
            for (size_t i : {size_t(0), items / 2, items - 1})
                EXPECT_EQ(downloads->GetNode(static_cast<unsigned>(i))->GetRawOuterXmlFragmentCharacters(),
                          CatalogueItem(i)) << i;
        }
    }
}

// Entities that expand to billions of characters are refused, at the start
// of a document and after megabytes of ordinary content.
TEST(JX_XMLReader, NestedEntitiesAreRefusedInDocumentsOfAnySize)
{
    size_t items = 0;
    const std::string padding = CatalogueOfSize(2 << 20, items);
    // The third document cuts the padding at <PackhallDocument>, dropping the XML declaration,
    // which may not follow the document type, and places &j; after megabytes of ordinary elements.
    const std::string documents[] = {
        kNestedEntities + "<r>&j;</r>",
        kNestedEntities + "<r a=\"&j;\"/>",
        kNestedEntities + "<r>" + padding.substr(padding.find("<PackhallDocument>")) + "&j;</r>",
    };
    for (const std::string& text : documents) {
        SCOPED_TRACE(text.substr(text.size() - 40));
        EXPECT_EQ(Read(text), nullptr);
        EXPECT_EQ(Read(text, true), nullptr);
    }
}

TEST(JX_XMLReader, WithoutTheParserLibraryNothingIsReadButDocumentsCanBeMade)
{
    // The name is restored at the end; only EXPECT checks come in between, so the restore is
    // always reached.
    CJXString original = CJX_XMLParserInterface::GetLibraryName();
    CJX_XMLParserInterface::SetLibraryName(CJXString(L"libxml2-not-installed.so.9"));
    EXPECT_EQ(Read("<r/>"), nullptr);
    EXPECT_EQ(Document(IJX_XMLDocument::CreateWithContentOfString(CJXString(L"<r/>"))), nullptr);
    // Making a document from a root name needs no parser and still works while binding fails.
    Document made(IJX_XMLDocument::CreateWithRootNodeName(CJXString(L"r")));
    EXPECT_NE(made, nullptr);
    EXPECT_EQ(CJX_SAXInterface::GetAttributeValue(nullptr, reinterpret_cast<const unsigned char*>("a")), nullptr);
    CJX_XMLParserInterface::SetLibraryName(original);
    // The next read binds again.
    EXPECT_NE(Read("<r/>"), nullptr);
}

TEST(JX_XMLReader, AttributeLookupInTheParserArrayIgnoresCase)
{
    // Names and values alternate, and a nullptr ends the array.
    const unsigned char* attributes[] = {
        reinterpret_cast<const unsigned char*>("Href"), reinterpret_cast<const unsigned char*>("x"),
        reinterpret_cast<const unsigned char*>("id"), reinterpret_cast<const unsigned char*>("7"), nullptr};
    auto name = [](const char* text) { return reinterpret_cast<const unsigned char*>(text); };
    // Names match regardless of case: href finds Href and ID finds id.
    EXPECT_STREQ(reinterpret_cast<const char*>(CJX_SAXInterface::GetAttributeValue(attributes, name("href"))), "x");
    EXPECT_STREQ(reinterpret_cast<const char*>(CJX_SAXInterface::GetAttributeValue(attributes, name("ID"))), "7");
    EXPECT_EQ(CJX_SAXInterface::GetAttributeValue(attributes, name("none")), nullptr);
    EXPECT_EQ(CJX_SAXInterface::GetAttributeValue(attributes, nullptr), nullptr);
}

TEST(JX_XMLReader, ThreadsReadAtTheSameTimeAndTheBindingIsReleasedAfterwards)
{
    // Threads report through one atomic count, checked only after all are joined.
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t, &failures] {
            for (int i = 0; i < 50; ++i) {
                std::string id = std::to_string(t * 1000 + i);
                // Ids t * 1000 + i never collide, thread 3's last being 3049, and even i read
                // immutable while odd i read mutable, so both kinds parse at once.
                Document document = Read("<r id='" + id + "'><c>" + id + "</c></r>", i % 2 == 0);
                if (document == nullptr || Attribute(document->GetRootNode(), L"id") != std::wstring(id.begin(), id.end()) ||
                    Text(document->GetRootNode()->GetNode(0)) != std::wstring(id.begin(), id.end()))
                    ++failures;
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(failures.load(), 0);
    // Once every document is destroyed no holder remains and the library is no longer bound.
    EXPECT_EQ(CJX_XMLParserInterfacePTR::GetHolderCount(), 0);
    EXPECT_FALSE(CJX_XMLParserInterfacePTR::IsBound());
}

TEST(JX_XMLReader, APathThatIsNotUtf8GivesNoDocumentAndWritesNothing)
{
    PackhallTest::TempDir dir;
    // 0xFF never occurs in UTF-8, so this name is not valid UTF-8, though the file exists with
    // valid content.
    const boost::filesystem::path stray = dir / "B\xFF.phdx";
    PackhallTest::WriteFile(stray, "<a/>");
    EXPECT_EQ(Document(IJX_XMLDocument::CreateWithContentsOfFile(stray)), nullptr);
    EXPECT_EQ(Document(IJX_XMLDocument::CreateImmutableWithContentsOfFile(stray)), nullptr);
    Document document = Read("<b/>");
    ASSERT_NE(document, nullptr);
    // Writing to a path that is not UTF-8 fails and creates no file.
    EXPECT_FALSE(document->WriteTo(dir / "C\xFE.xml"));
    EXPECT_FALSE(boost::filesystem::exists(dir / "C\xFE.xml"));
}

TEST(JX_XMLReader, ElementsAndAttributesOfOneNameStayIndependentAfterTheRead)
{
    Document document = Read("<a><b z=\"1\" k=\"2\">x</b><b k=\"3\"/></a>");
    ASSERT_NE(document, nullptr);
    IJX_XMLNode* first = document->GetRootNode()->GetNode(0);
    IJX_XMLNode* second = document->GetRootNode()->GetNode(1);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    // Renaming the first b leaves the second named b, so equal names from the source are not
    // shared between nodes.
    EXPECT_TRUE(first->SetName(CJXString(L"c")));
    EXPECT_TRUE(second->SetAttribute(CJXString(L"k"), CJXString(L"4")));
    EXPECT_EQ(first->GetName(), L"c");
    EXPECT_EQ(second->GetName(), L"b");
    // Setting k on the second b left the first one's k at 2.
    EXPECT_EQ(Attribute(first, L"k"), L"2");
    EXPECT_EQ(Attribute(second, L"k"), L"4");
    // Attributes are handed out in name order, as written.
    std::pair<CJXString, CJXString> attribute;
    // Index 0 is k although z comes first in the source.
    ASSERT_TRUE(first->GetAttribute(0u, attribute));
    EXPECT_EQ(attribute.first, L"k");
    ASSERT_TRUE(first->GetAttribute(1u, attribute));
    EXPECT_EQ(attribute.first, L"z");
    // With the first renamed to c, the first b found is the second node.
    EXPECT_EQ(document->GetRootNode()->FindFirstNode(CJXString(L"b")), second);
}

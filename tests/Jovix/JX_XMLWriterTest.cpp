// The one-line text form documents are written in: exact bytes, and failure
// reported when the bytes cannot all be written.
#include "Jovix/JXMemoryFileAccessor.h"
#include "Jovix/JXStreamSession.h"
#include "Jovix/JX_XMLDocumentImpl.h"
#include "support/TempRoot.h"
#include "support/TextHelpers.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <memory>
#include <string>
#include <sys/resource.h>

using PackhallTest::Str;

namespace {

// The declaration is written with no line break before the root element, so every expected output
// is this string followed directly by the body.
const std::string kDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>";

using Document = std::unique_ptr<IJX_XMLDocument>;

Document MakeDocument(const wchar_t* rootName)
{
    return Document(IJX_XMLDocument::CreateWithRootNodeName(CJXString(rootName)));
}

std::string Contents(CJXMemoryFileReadWriteAccessor& accessor)
{
    const char* buffer = accessor.GetBuffer();
    // A null buffer means nothing was written and gives an empty string. Otherwise exactly
    // GetLength bytes are taken, with no NUL terminator needed.
    return buffer == nullptr ? std::string() : std::string(buffer, static_cast<size_t>(accessor.GetLength()));
}

std::string Written(IJX_XMLDocument& document)
{
    // A fresh memory accessor per call. The write must report success, so each caller checks that
    // too.
    CJXMemoryFileReadWriteAccessor accessor;
    EXPECT_TRUE(document.WriteTo(accessor));
    return Contents(accessor);
}

} // namespace

TEST(JX_XMLWriter, TheDeclarationIsThirtyNineBytesFollowedDirectlyByTheRoot)
{
    ASSERT_EQ(kDeclaration.size(), 39u);
    Document document = MakeDocument(L"r");
    EXPECT_EQ(Written(*document), kDeclaration + "<r></r>");
}

TEST(JX_XMLWriter, WritesTheTreeOnOneLine)
{
    struct Case { const char* name; void (*build)(IJX_XMLNode&); const char* body; };
    // Each case builds a fresh root "r" and compares the bytes after the declaration. Attributes
    // come out sorted by name, an element's text comes before its children even when set after
    // them, and every element gets an explicit end tag. Non-ASCII names are written as UTF-8,
    // while non-ASCII text becomes references.
    const Case cases[] = {
        {"attributes sorted, text escaped",
         [](IJX_XMLNode& r) {
             r.SetAttribute(CJXString(L"b"), CJXString(L"2"));
             r.SetAttribute(CJXString(L"a"), CJXString(L"1"));
             r.AddNode(CJXString(L"c"))->SetCharacters(CJXString(L"x<y"), false);
         },
         "<r a=\"1\" b=\"2\"><c>x&lt;y</c></r>"},
        {"non-ASCII as hexadecimal references",
         [](IJX_XMLNode& r) { r.SetCharacters(CJXString(L"\u00e9"), false); },
         "<r>&#xE9;</r>"},
        {"carriage return kept as a reference, control characters dropped",
         [](IJX_XMLNode& r) { r.SetCharacters(CJXString(L"a\r\nb\x01"), false); },
         "<r>a&#13;\nb</r>"},
        {"white-space-only text left out",
         [](IJX_XMLNode& r) { r.SetCharacters(CJXString(L" \n\t\r "), false); },
         "<r></r>"},
        {"text with spaces kept whole",
         [](IJX_XMLNode& r) { r.SetCharacters(CJXString(L" x "), false); },
         "<r> x </r>"},
        {"fragment written unchanged",
         [](IJX_XMLNode& r) { r.AddNode(CJXString(L"d"))->SetCharacters(CJXString(L"<b>bold</b>"), true); },
         "<r><d><b>bold</b></d></r>"},
        {"same text as plain text",
         [](IJX_XMLNode& r) { r.AddNode(CJXString(L"d"))->SetCharacters(CJXString(L"<b>bold</b>"), false); },
         "<r><d>&lt;b&gt;bold&lt;/b&gt;</d></r>"},
        {"text before children, explicit end tags",
         [](IJX_XMLNode& r) {
             IJX_XMLNode* e = r.AddNode(CJXString(L"e"));
             e->AddNode(CJXString(L"c"));
             e->SetCharacters(CJXString(L"t"), false);
         },
         "<r><e>t<c></c></e></r>"},
        {"attribute values escaped, names as UTF-8",
         [](IJX_XMLNode& r) {
             r.SetAttribute(CJXString(L"q"), CJXString(L"\"'&<>\u20ac"));
             r.AddNode(CJXString(L"\u00fc"));
         },
         "<r q=\"&quot;&apos;&amp;&lt;&gt;&#x20AC;\"><\xc3\xbc></\xc3\xbc></r>"},
        {"typed values in their text forms",
         [](IJX_XMLNode& r) {
             r.SetAttribute(CJXString(L"n"), 7u);
             r.SetAttribute(CJXString(L"f"), true);
             // The typed attributes and value use their text forms, and sorting puts f before n.
             r.AddNode(CJXString(L"v"))->SetValue(1234567.0);
         },
         "<r f=\"true\" n=\"7\"><v>1.23457e+06</v></r>"},
    };
    for (const Case& c : cases) {
        Document document = MakeDocument(L"r");
        c.build(*document->GetRootNode());
        EXPECT_EQ(Written(*document), kDeclaration + c.body) << c.name;
    }
}

// Tab, line feed and carriage return in an attribute value, and a carriage
// return in a text, come back unchanged when the written document is read:
// a reader turns them into spaces or line feeds unless they are references.
TEST(JX_XMLWriter, WhiteSpaceOfValuesAndTextsIsReadBackUnchanged)
{
    // In the attribute, tab, line feed and carriage return all become references (&#9;, &#10;,
    // &#13;). In the text only carriage return becomes &#13;, while tab and line feed stay
    // literal.
    const CJXString value(L"/home/anna/a\tb\nc\rd\r\n e");
    const CJXString text(L"line 1\r\nline\t2\rend");
    Document document = MakeDocument(L"r");
    document->GetRootNode()->SetAttribute(CJXString(L"path"), value);
    document->GetRootNode()->AddNode(CJXString(L"t"))->SetCharacters(text, false);
    const std::string written = Written(*document);
    EXPECT_EQ(written, kDeclaration + "<r path=\"/home/anna/a&#9;b&#10;c&#13;d&#13;&#10; e\">"
                                      "<t>line 1&#13;\nline\t2&#13;end</t></r>");

    // The written bytes are parsed back from a UTF-8 string to check that both strings survive
    // unchanged.
    Document read(IJX_XMLDocument::CreateWithContentOfString(CJXString::FromUTF8String(written.c_str())));
    ASSERT_NE(read, nullptr);
    CJXString readValue;
    ASSERT_TRUE(read->GetRootNode()->GetAttribute(CJXString(L"path"), readValue));
    EXPECT_EQ(readValue, value);
    ASSERT_NE(read->GetRootNode()->FindFirstNode(CJXString(L"t")), nullptr);
    EXPECT_EQ(read->GetRootNode()->FindFirstNode(CJXString(L"t"))->GetCharacters(), text);
}

TEST(JX_XMLWriter, WritingToAFileReplacesItsContent)
{
    PackhallTest::TempDir dir;
    // The file name holds non-ASCII UTF-8 characters. The 5000 bytes already in the file are
    // longer than the document, so any leftover tail would show if the old content were not
    // replaced.
    boost::filesystem::path path = dir / "d\xc3\xa9j\xc3\xa0.phdx";
    PackhallTest::WriteFile(path, std::string(5000, 'x'));
    Document document = MakeDocument(L"r");
    document->GetRootNode()->AddNode(CJXString(L"c"));
    EXPECT_TRUE(document->WriteTo(path));
    EXPECT_EQ(PackhallTest::ReadFile(path), kDeclaration + "<r><c></c></r>");
    // The string-path overload writes the same bytes.
    EXPECT_TRUE(document->WriteTo(Str(dir / "second.xml")));
    EXPECT_EQ(PackhallTest::ReadFile(dir / "second.xml"), kDeclaration + "<r><c></c></r>");
    // A folder that does not exist cannot take the file.
    EXPECT_FALSE(document->WriteTo(Str(dir / "missing" / "x.xml")));
}

TEST(JX_XMLWriter, AStreamHeldByAnotherAccessorIsReportedAsFailure)
{
    CJXMemoryFileReadWriteAccessor owner;
    // holder and other both use owner's storage. While holder has a write session open, a write
    // through other fails and owner stays empty.
    CJXMemoryFileReadWriteAccessor holder(owner);
    CJXMemoryFileReadWriteAccessor other(owner);
    Document document = MakeDocument(L"r");
    CJXStreamWriteSession busy(holder);
    ASSERT_TRUE(busy.IsValid());
    EXPECT_FALSE(document->WriteTo(other));
    EXPECT_EQ(owner.GetLength(), 0);
}

// Writes a document with a text of textLength characters under a file size
// limit of 256 bytes and exits with 0 when the outcome is the expected one.
[[noreturn]] void WriteUnderSizeLimit(const std::string& file, size_t textLength, bool expectWritten)
{
    // With SIGXFSZ ignored, a write past the limit returns an error instead of ending the process.
    // Both the soft and the hard limit are set to 256 bytes.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{};
    limit.rlim_cur = limit.rlim_max = 256;
    setrlimit(RLIMIT_FSIZE, &limit);
    Document document = MakeDocument(L"r");
    document->GetRootNode()->SetCharacters(CJXString(std::wstring(textLength, L'a')), false);
    bool written = document->WriteTo(CJXString::FromUTF8String(file.c_str()));
    // _Exit skips destructors and exit handlers, so the exit code reflects only whether the
    // outcome matched the expectation.
    std::_Exit(written == expectWritten ? 0 : 1);
}

// A file size limit makes the system refuse bytes beyond it: the writer must
// notice a refused write in the middle and a refused final flush alike.
TEST(JX_XMLWriter, RefusedBytesAreReportedAsFailure)
{
    PackhallTest::TempDir dir;
    // Each call runs in a child process so that the size limit does not reach the test runner. The
    // document is 39 + 3 + n + 4 bytes: 600 characters make 646 bytes and 50000 make 50046, both
    // beyond 256. 10 characters make 56 bytes, which fit.
    EXPECT_EXIT(WriteUnderSizeLimit((dir / "flush.xml").string(), 600, false), ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(WriteUnderSizeLimit((dir / "middle.xml").string(), 50000, false), ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(WriteUnderSizeLimit((dir / "fits.xml").string(), 10, true), ::testing::ExitedWithCode(0), "");
}

TEST(JX_XMLWriter, DirectWritingOperations)
{
    Document document = MakeDocument(L"r");
    auto* writer = dynamic_cast<CJX_XMLDocument*>(document.get());
    ASSERT_NE(writer, nullptr);
    CJXMemoryFileReadWriteAccessor accessor;

    // Nothing is written outside an element.
    writer->SaveTagContext(accessor, CJXString(L"lost"), true);
    // Before any SaveTagBegin there is no element, so neither the text nor the attribute is
    // written.
    writer->SaveTagAttribute(accessor, CJXString(L"n"), 1);
    EXPECT_EQ(Contents(accessor), "");

    // SaveTagBegin leaves the start tag open, without its '>', so that attributes can still be
    // added.
    writer->SaveTagBegin(accessor, CJXString(L"a"));
    writer->SaveTagAttribute(accessor, CJXString(L"n"), 7);
    EXPECT_EQ(Contents(accessor), "<a n=\"7\"");
    // Unsigned, 64-bit, double and char values use their text forms, with '<' escaped. The two raw
    // bytes 0x00 0xff are written as the Base64 text "AP8=".
    writer->SaveTagAttribute(accessor, CJXString(L"u"), 4000000000u);
    writer->SaveTagAttribute(accessor, CJXString(L"l"), -9223372036854775807LL);
    writer->SaveTagAttribute(accessor, CJXString(L"d"), 0.5);
    writer->SaveTagAttribute(accessor, CJXString(L"c"), '<');
    writer->SaveTagAttribute(accessor, CJXString(L"b"), "\x00\xff", 2);
    // Beginning a child closes the parent's start tag with '>'.
    writer->SaveTagBegin(accessor, CJXString(L"b"));
    writer->SaveContextBegin(accessor);
    writer->SaveTagContext(accessor, 'x');
    // Among characters, 0xe9 is written as a hexadecimal reference and 0x01 is dropped. The four
    // raw bytes "abcd" become the Base64 text "YWJjZA==". The string passed with false is written
    // unchanged.
    writer->SaveTagContext(accessor, '\xe9');
    writer->SaveTagContext(accessor, '\x01');
    writer->SaveTagContext(accessor, "abcd", 4);
    writer->SaveTagContext(accessor, CJXString(L"<i/>"), false);
    writer->SaveTagBegin(accessor, CJXString(L"open"));
    // Ends "open" (start tag still open), "b" and "a".
    writer->SaveTagEnd(accessor, CJXString(L"a"));
    // With all elements closed, SaveTagEnd without a name and with an unknown name write nothing
    // more.
    writer->SaveTagEnd(accessor);
    writer->SaveTagEnd(accessor, CJXString(L"none"));
    EXPECT_EQ(Contents(accessor),
              "<a n=\"7\" u=\"4000000000\" l=\"-9223372036854775807\" d=\"0.5\" c=\"&lt;\" b=\"AP8=\">"
              "<b>x&#xE9;YWJjZA==<i/><open></open></b></a>");
}

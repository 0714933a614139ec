// Responses fed through libcurl's callback entry points directly.
#include "Jovix/JXHttpRequest/JXHttpResponse.h"
#include "Jovix/JXProgressController.h"
#include "support/Sha256.h"
#include "support/TempRoot.h"
#include "support/TextHelpers.h"

#include <gtest/gtest.h>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

using PackhallTest::Utf8;

namespace {

void Header(CJXHttpResponse& r, const std::string& line)
{
    std::string copy = line;
    EXPECT_EQ(copy.size(), r.HeaderFunctionProcess(copy.data(), 1, copy.size()));
}

unsigned long Body(CJXHttpResponse& r, const std::string& bytes)
{
    std::string copy = bytes;
    return r.WriteFunctionProcess(copy.data(), 1, copy.size());
}

// Bytes that differ from place to place, so that a piece hashed twice, left
// out or out of order changes the digest.
std::string Scrambled(size_t length, unsigned seed)
{
    std::string bytes(length, '\0');
    unsigned state = seed;
    for (char& c : bytes) {
        state = state * 1103515245u + 12345u;
        c = static_cast<char>(state >> 23);
    }
    return bytes;
}

// A body as a transfer hands it over: in records of 16 KiB.
void BodyInRecords(CJXHttpResponse& r, const std::string& bytes)
{
    for (size_t at = 0; at < bytes.size(); at += 16 * 1024) {
        const std::string record = bytes.substr(at, 16 * 1024);
        ASSERT_EQ(record.size(), Body(r, record));
    }
}

} // namespace

TEST(JXHttpResponseTest, StatusLines)
{
    const struct {
        const char* line;
        const char* version;
        int status;
        const char* reason;
    } cases[] = {
        {"HTTP/1.1 200 OK\r\n", "HTTP/1.1", 200, "OK"},
        {"HTTP/1.1 204\r\n", "HTTP/1.1", 204, ""},
        {"HTTP/1.1 403 Refused (KVPH)\r\n", "HTTP/1.1", 403, "Refused (KVPH)"},
        {"HTTP/1.0 503  Busy \r\n", "HTTP/1.0", 503, "Busy"},
    };
    for (const auto& c : cases) {
        CJXHttpHeadersProcessor p;
        std::string line = c.line;
        EXPECT_EQ(line.size(), p.ProcessHeader(line.data(), 1, line.size()));
        EXPECT_EQ(c.version, Utf8(p.GetVersion()));
        EXPECT_EQ(c.status, p.GetStatusCode());
        EXPECT_EQ(c.reason, Utf8(p.GetReasonPhrase()));
    }
}

TEST(JXHttpResponseTest, HeaderLookUpsJoinRepeatedNamesAndStopAfterABadLine)
{
    CJXHttpMemoryResponse r;
    Header(r, "HTTP/1.1 200 OK\r\n");
    Header(r, "Set-Cookie: a=1\r\n");
    Header(r, "set-cookie:  b=2 \r\n");
    EXPECT_TRUE(r.GetHeaderFieldValueByName(L"SET-COOKIE").IsEmpty());  // block not complete yet
    Header(r, "\r\n");
    EXPECT_EQ("a=1,b=2", Utf8(r.GetHeaderFieldValueByName(L"SET-COOKIE")));
    EXPECT_TRUE(r.GetHeaderFieldValueByName(L"X-None").IsEmpty());

    // A line without ":" is accepted by the response (the transfer goes on)
    // but leaves later look-ups empty until the next status line.
    CJXHttpMemoryResponse bad;
    Header(bad, "HTTP/1.1 200 OK\r\n");
    Header(bad, "X-A: 1\r\n");
    Header(bad, "garbage\r\n");
    Header(bad, "\r\n");
    EXPECT_TRUE(bad.GetHeaderFieldValueByName(L"X-A").IsEmpty());
    Header(bad, "HTTP/1.1 200 OK\r\n");
    Header(bad, "X-A: 2\r\n");
    Header(bad, "\r\n");
    EXPECT_EQ("2", Utf8(bad.GetHeaderFieldValueByName(L"x-a")));
}

TEST(JXHttpResponseTest, CharsetAndAttachmentName)
{
    CJXHttpMemoryResponse r;
    Header(r, "HTTP/1.1 302 Found\r\n");
    Header(r, "Content-Type: text/html; charset=ISO-8859-15\r\n");
    Header(r, "\r\n");
    Header(r, "HTTP/1.1 200 OK\r\n");
    Header(r, "Content-Type: text/plain\r\n");
    Header(r, "Content-Disposition: attachment; filename=\"Pack.ZIP\"\r\n");
    Header(r, "\r\n");
    Body(r, "\xA4 5");  // the euro sign in ISO-8859-15, kept from the first response
    r.SetResult(IJXHttpResponse::eResultOk);
    EXPECT_EQ("\xE2\x82\xAC 5", Utf8(r.GetDataAsText()));
    EXPECT_EQ("pack.zip", Utf8(r.FileName()));
    EXPECT_TRUE(r.GetHeaderFieldValueByName(L"Location").IsEmpty());

    CJXHttpMemoryResponse path;
    Header(path, "HTTP/1.1 200 OK\r\n");
    Header(path, "Content-Disposition: attachment; filename=../../etc/passwd\r\n");
    EXPECT_EQ("passwd", Utf8(path.FileName()));
    Header(path, "Content-Disposition: attachment; filename=..\r\n");
    EXPECT_TRUE(path.FileName().IsEmpty());
}

TEST(JXHttpResponseTest, TextOfTheBody)
{
    const struct {
        const char* contentType;
        std::string body;
        const char* text;
    } cases[] = {
        {"text/xml", "caf\xE9", "caf\xC3\xA9"},                          // no charset: ISO-8859-1
        {"text/xml; charset=UTF-8", "caf\xC3\xA9", "caf\xC3\xA9"},
        {"text/xml; charset=x-unknown", "caf\xC3\xA9", "caf\xC3\xA9"},  // unknown: read as UTF-8
        {"text/plain", std::string("before\0after", 12), "before"},     // a NUL ends the text
    };
    for (const auto& c : cases) {
        CJXHttpMemoryResponse r;
        Header(r, "HTTP/1.1 200 OK\r\n");
        Header(r, std::string("Content-Type: ") + c.contentType + "\r\n");
        Header(r, "\r\n");
        EXPECT_EQ(c.body.size(), Body(r, c.body));
        EXPECT_TRUE(r.GetDataAsText().IsEmpty());  // not done yet
        r.SetResult(IJXHttpResponse::eResultOk);
        EXPECT_EQ(c.text, Utf8(r.GetDataAsText())) << c.contentType;
    }
}

TEST(JXHttpResponseTest, ErrorBodiesAreKeptApartFromTheBody)
{
    CJXHttpMemoryResponse r;
    Header(r, "HTTP/1.1 404 Not Found\r\n");
    Header(r, "\r\n");
    EXPECT_EQ(8u, Body(r, "Not here"));
    EXPECT_EQ("Not here", Utf8(r.GetLastErrorBody()));
    EXPECT_EQ(0, r.GetDataSize());
    EXPECT_EQ(404, r.GetStatusCode());
    EXPECT_FALSE(r.WriteDataToFile(L"/nonexistent/never"));
}

TEST(JXHttpResponseTest, FileResponsesResumeOrStartEmpty)
{
    PackhallTest::TempDir dir;
    std::string path = (dir / "part").string();
    PackhallTest::WriteFile(path, std::string(1000, 'a'));
    {
        CJXHttpFileResponse r(CJXString::FromUTF8String(path.c_str()), true);
        EXPECT_EQ(1000, r.GetDataSize());
        EXPECT_EQ(nullptr, r.GetBuffer());
        Header(r, "HTTP/1.1 206 Partial Content\r\n");
        Header(r, "\r\n");
        Body(r, "xx");
        // A further attempt starts again after the bytes the file held: the
        // digest covers them and the new body, not the abandoned one.
        ASSERT_TRUE(r.ResetForNextAttempt());
        Header(r, "HTTP/1.1 206 Partial Content\r\n");
        Header(r, "\r\n");
        Body(r, "bbb");
        EXPECT_EQ(1003, r.GetDataSize());
        ASSERT_TRUE(r.FinishBody());
        EXPECT_EQ(PackhallTest::Sha256(std::string(1000, 'a') + "bbb"), r.GetBodySha256());
    }
    EXPECT_EQ(std::string(1000, 'a') + "bbb", PackhallTest::ReadFile(path));
    {
        CJXHttpFileResponse r(CJXString::FromUTF8String(path.c_str()), false);
        EXPECT_EQ(0, r.GetDataSize());
        EXPECT_EQ("", PackhallTest::ReadFile(path));
    }
}

// A body of many pieces is written and hashed on threads beside the
// transfer: an attempt given up with pieces in flight, a resumed file and a
// reply that replaces the partial file leave the digest of exactly the bytes
// in the file.
TEST(JXHttpResponseTest, TheDigestOfABodyOfManyPiecesIsThatOfTheFile)
{
    const std::string held = Scrambled(300001, 1);
    const std::string abandoned = Scrambled(700 * 1024 + 5, 2);
    const std::string rest = Scrambled(1536 * 1024 + 7, 3);
    const std::string whole = held + rest;
    struct Case {
        const char* what;
        bool resume;
        const char* status;  // of the attempt that counts
        std::string body;
        std::string file;
    };
    const Case cases[] = {
        {"fresh", false, "HTTP/1.1 200 OK\r\n", whole, whole},
        {"resumed", true, "HTTP/1.1 206 Partial Content\r\n", rest, whole},
        {"range ignored", true, "HTTP/1.1 200 OK\r\n", whole, whole},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PackhallTest::TempDir dir;
        const std::string path = (dir / "part").string();
        PackhallTest::WriteFile(path, held);
        {
            CJXHttpFileResponse r(CJXString::FromUTF8String(path.c_str()), c.resume);
            // The first attempt breaks off after several pieces.
            Header(r, c.status);
            Header(r, "\r\n");
            BodyInRecords(r, abandoned);
            ASSERT_TRUE(r.ResetForNextAttempt());
            Header(r, c.status);
            Header(r, "\r\n");
            BodyInRecords(r, c.body);
            ASSERT_TRUE(r.FinishBody());
            EXPECT_EQ(static_cast<long>(c.file.size()), r.GetDataSize());
            EXPECT_EQ(PackhallTest::Sha256(c.file), r.GetBodySha256());
        }
        EXPECT_TRUE(PackhallTest::ReadFile(path) == c.file);
    }
}

TEST(JXHttpResponseTest, AFileResponseOnAnOpenFileNeverGoesThroughItsName)
{
    // The file the response was given is moved away and a link to another
    // file takes its name: the body still goes into the open file, and the
    // digest of a resumed one covers the bytes it held.
    PackhallTest::TempDir dir;
    PackhallTest::WriteFile(dir / "part", "head");
    PackhallTest::WriteFile(dir / "other", "other");
    for (bool resume : {true, false}) {
        SCOPED_TRACE(resume);
        const int fd = ::open((dir / "part").c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(0, ::rename((dir / "part").c_str(), (dir / "moved").c_str()));
        ASSERT_EQ(0, ::symlink((dir / "other").c_str(), (dir / "part").c_str()));
        {
            CJXHttpFileResponse r(fd, CJXString::FromUTF8String((dir / "part").c_str()), resume);
            ::close(fd);
            EXPECT_EQ(resume ? 4 : 0, r.GetDataSize());
            Header(r, "HTTP/1.1 206 Partial Content\r\n");
            Header(r, "\r\n");
            Body(r, "tail");
            ASSERT_TRUE(r.FinishBody());
            EXPECT_EQ(PackhallTest::Sha256(resume ? "headtail" : "tail"), r.GetBodySha256());
        }
        EXPECT_EQ(resume ? "headtail" : "tail", PackhallTest::ReadFile(dir / "moved"));
        EXPECT_EQ("other", PackhallTest::ReadFile(dir / "other"));
        ::unlink((dir / "part").c_str());
        ASSERT_EQ(0, ::rename((dir / "moved").c_str(), (dir / "part").c_str()));
        PackhallTest::WriteFile(dir / "part", "head");
    }
}

TEST(JXHttpResponseTest, BodyIsWrittenToAFileAndResetBetweenAttempts)
{
    PackhallTest::TempDir dir;
    CJXHttpMemoryResponse r;
    Header(r, "HTTP/1.1 200 OK\r\n");
    Body(r, "first attempt");
    ASSERT_TRUE(r.ResetForNextAttempt());
    EXPECT_EQ(0, r.GetDataSize());
    Header(r, "HTTP/1.1 200 OK\r\n");
    Header(r, "\r\n");
    std::string big(20000, 'z');
    Body(r, big);
    r.SetResult(IJXHttpResponse::eResultOk);
    std::string out = (dir / "copy").string();
    EXPECT_TRUE(r.WriteDataToFile(CJXString::FromUTF8String(out.c_str())));
    EXPECT_EQ(big, PackhallTest::ReadFile(out));
}

namespace {

struct RecordingIndicator : IJXProgressIndicator {
    void Show(bool) override {}
    void SetPosition(int position) override { positions.push_back(position); }
    void SetText(const wchar_t*) override {}
    void SetSubRangeText(const wchar_t*) override {}
    std::vector<int> positions;
};

} // namespace

TEST(JXHttpResponseTest, ProgressIsReportedInFiveThousandSteps)
{
    std::unique_ptr<CJXProgressController> controller(CJXProgressController::CreateController());
    RecordingIndicator indicator;
    controller->SetProgressIndicator(&indicator);
    CJXHttpMemoryResponse r;
    r.SetProgress(controller.get(), L"Downloading");
    r.ProgressFunctionProcess(0, 0, 0, 0);
    EXPECT_EQ(0, controller->CalculateProgressPos());
    r.ProgressFunctionProcess(2000, 500, 0, 0);
    EXPECT_EQ(1250, controller->CalculateProgressPos());
}

TEST(JXHttpResponseTest, ReasonPhrasesWithBytesAboveAscii)
{
    const struct {
        const char* line;
        int status;
        const char* reason;
    } cases[] = {
        {"HTTP/1.1 206 Teilinhalt \xC3\xBC\r\n", 206, "Teilinhalt \xC3\xBC"},     // UTF-8 phrase
        {"HTTP/1.1 404 Introuvable \xE9\r\n", 404, "Introuvable \xC3\xA9"},      // ISO-8859-1 phrase
        {"HTTP/1.1 500 \xFF\xFE\r\n", 500, "\xC3\xBF\xC3\xBE"},
    };
    for (const auto& c : cases) {
        CJXHttpHeadersProcessor p;
        std::string line = c.line;
        EXPECT_EQ(line.size(), p.ProcessHeader(line.data(), 1, line.size()));
        EXPECT_EQ("HTTP/1.1", Utf8(p.GetVersion()));
        EXPECT_EQ(c.status, p.GetStatusCode()) << c.line;
        EXPECT_EQ(c.reason, Utf8(p.GetReasonPhrase()));
    }

    // A resumed download goes on from the partial file under such a 206, and
    // a 404 with such a phrase leaves the partial file alone.
    PackhallTest::TempDir dir;
    std::string path = (dir / "part").string();
    PackhallTest::WriteFile(path, "head");
    {
        CJXHttpFileResponse r(CJXString::FromUTF8String(path.c_str()), true);
        Header(r, "HTTP/1.1 206 Teilinhalt \xC3\xBC\r\n");
        Header(r, "\r\n");
        Body(r, "tail");
    }
    EXPECT_EQ("headtail", PackhallTest::ReadFile(path));
    {
        CJXHttpFileResponse r(CJXString::FromUTF8String(path.c_str()), true);
        Header(r, "HTTP/1.1 404 Introuvable \xE9\r\n");
        Header(r, "\r\n");
        Body(r, "error page");
        EXPECT_EQ(404, r.GetStatusCode());
        EXPECT_EQ("error page", Utf8(r.GetLastErrorBody()));
    }
    EXPECT_EQ("headtail", PackhallTest::ReadFile(path));
}

TEST(JXHttpResponseTest, ErrorBodiesAreDecodedWholeAndCapped)
{
    // A character split between two pieces survives.
    CJXHttpMemoryResponse split;
    Header(split, "HTTP/1.1 500 Error\r\n");
    Header(split, "Content-Type: text/plain; charset=utf-8\r\n");
    Header(split, "\r\n");
    Body(split, "caf\xC3");
    Body(split, "\xA9 ferm\xC3\xA9");
    EXPECT_EQ("caf\xC3\xA9 ferm\xC3\xA9", Utf8(split.GetLastErrorBody()));

    // A large error page is read to its end but only its start is kept; a
    // character cut by the cap is dropped, not the whole text.
    CJXHttpMemoryResponse big;
    Header(big, "HTTP/1.1 502 Bad Gateway\r\n");
    Header(big, "Content-Type: text/html; charset=utf-8\r\n");
    Header(big, "\r\n");
    const size_t cap = CJXHttpResponse::kErrorBodyCap;
    std::string piece(16 * 1024, 'x');
    EXPECT_EQ(cap - 1, Body(big, std::string(cap - 1, 'a')));
    EXPECT_EQ(2u, Body(big, "\xC3\xA9"));
    for (int i = 0; i < 512; ++i)  // 8 MB more
        ASSERT_EQ(piece.size(), Body(big, piece));
    CJXString text = big.GetLastErrorBody();
    EXPECT_EQ(cap - 1, text.Length());
    EXPECT_EQ(std::string(cap - 1, 'a'), Utf8(text));
}

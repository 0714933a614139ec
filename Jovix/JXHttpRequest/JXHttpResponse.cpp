#include "Jovix/JXHttpRequest/JXHttpResponse.h"

#include "Jovix/JXLog.h"
#include "Jovix/JXProgressController.h"
#include "Jovix/JXStreamSession.h"

#include <iconv.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// `count` bytes as US-ASCII text; the empty text when any byte is above 0x7F.
CJXString AsciiText(const char* bytes, size_t count)
{
    std::wstring text;
    text.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        auto b = static_cast<unsigned char>(bytes[i]);
        if (b > 0x7F)
            return CJXString();
        text.push_back(static_cast<wchar_t>(b));
    }
    return CJXString(text);
}

CJXString Utf8Text(const char* bytes, size_t count)
{
    std::string copy(bytes, count);
    return CJXString::FromUTF8String(copy.c_str());
}

// Text of a status line's reason phrase: UTF-8 when the bytes are UTF-8,
// otherwise one character per byte (ISO-8859-1), so no phrase is lost.
CJXString PhraseText(const char* bytes, size_t count)
{
    CJXString text = Utf8Text(bytes, count);
    if (!text.IsEmpty() || count == 0)
        return text;
    std::wstring latin1;
    latin1.reserve(count);
    for (size_t i = 0; i < count; ++i)
        latin1.push_back(static_cast<wchar_t>(static_cast<unsigned char>(bytes[i])));
    return CJXString(latin1);
}

std::string LowerAscii(const char* bytes, size_t count)
{
    std::string copy(bytes, count);
    for (char& c : copy)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return copy;
}

// The last piece of a name sent by a server, so that it can only ever name
// a file inside the folder it is put in: the text after the last "/" or
// "\", and the empty text for "." and "..".
CJXString BaseName(const CJXString& name)
{
    unsigned long slash = name.FindLast(L"/");
    unsigned long backslash = name.FindLast(L"\\");
    unsigned long cut = CJXString::InvalidPos;
    if (slash != CJXString::InvalidPos)
        cut = slash;
    if (backslash != CJXString::InvalidPos && (cut == CJXString::InvalidPos || backslash > cut))
        cut = backslash;
    CJXString base = cut == CJXString::InvalidPos ? name : name.SubString(cut + 1, name.Length() - cut - 1);
    if (base == L"." || base == L"..")
        return CJXString();
    return base;
}

bool FileExists(const CJXString& path)
{
    struct stat info;
    return ::stat(path.MakeUnpredictablySystemEncodedString().c_str(), &info) == 0;
}

} // namespace

// ---------------------------------------------------------------------------
// Header lines

CJXHttpHeadersProcessor::CJXHttpHeadersProcessor()
{
    Clear();
}

void CJXHttpHeadersProcessor::Clear()
{
    m_headers.clear();
    m_statusCode = 0;
    m_version.Clear();
    m_reasonPhrase.Clear();
    m_state = 0;
}

unsigned long CJXHttpHeadersProcessor::ProcessHeader(void* data, unsigned long size, unsigned long count)
{
    if (size != 1)
        return 0;
    const char* bytes = static_cast<const char*>(data);
    unsigned long n = size * count;

    if (n >= 2 && bytes[0] == '\r' && bytes[1] == '\n') {
        // A rejected line spoils its whole header block.
        if (m_state != 3)
            m_state = 2;
        return n;
    }

    if (n >= 5 && std::memcmp(bytes, "HTTP/", 5) == 0) {
        Clear();
        m_state = 1;
        // The version and the three-digit code are ASCII; the reason phrase
        // may hold any bytes above 0x7F and is kept as it comes (UTF-8 when
        // it is, one character per byte otherwise).
        const char* space = static_cast<const char*>(std::memchr(bytes, ' ', n));
        size_t versionEnd = space ? static_cast<size_t>(space - bytes) : n;
        m_version = AsciiText(bytes, versionEnd);
        size_t start = versionEnd + 1;
        size_t end = start;
        while (end < n && bytes[end] >= '0' && bytes[end] <= '9')
            ++end;
        m_statusCode = end > start ? AsciiText(bytes + start, end - start).ToInteger() : 0;
        if (end + 1 < n)
            m_reasonPhrase = PhraseText(bytes + end + 1, n - end - 1).Trim();
        return n;
    }

    if (m_state == 2 || m_state == 3) {
        m_state = 3;
        return 0;
    }

    const char* colon = static_cast<const char*>(std::memchr(bytes, ':', n));
    if (!colon) {
        m_state = 3;
        return 0;
    }
    size_t nameLength = static_cast<size_t>(colon - bytes);
    auto header = std::make_shared<CHeader>();
    header->name = AsciiText(bytes, nameLength);
    CJXString value = AsciiText(colon + 1, n - nameLength - 1).Trim();
    value.ReplaceAll(L"\r", L"");
    value.ReplaceAll(L"\n", L"");
    header->value = value;
    CJXString key = header->name;
    key.ToLower();
    m_headers.emplace(key, header);  // after every entry with the same key
    return n;
}

CJXString CJXHttpHeadersProcessor::GetHeaderFieldValueByName(const CJXString& name) const
{
    if (m_state == 1 || m_state == 3)
        return CJXString();
    CJXString key = name;
    key.ToLower();
    CJXString joined;
    bool first = true;
    auto range = m_headers.equal_range(key);
    for (auto it = range.first; it != range.second; ++it) {
        if (!first)
            joined += L",";
        joined += it->second->value;
        first = false;
    }
    return joined;
}

// ---------------------------------------------------------------------------
// Responses

CJXHttpResponse::CJXHttpResponse() = default;

CJXHttpResponse::~CJXHttpResponse() = default;

int CJXHttpResponse::GetStatusCode() const
{
    return m_statusCode > 0 ? m_statusCode : m_headers.GetStatusCode();
}

CJXString CJXHttpResponse::GetHeaderFieldValueByName(const CJXString& name) const
{
    return m_headers.GetHeaderFieldValueByName(name);
}

CJXString CJXHttpResponse::GetLastErrorBody() const
{
    CJXString text;
    if (m_charset == "utf-8") {
        // A body cut at the cap may end inside a character: that piece goes.
        size_t length = m_errorBytes.size();
        if (length == kErrorBodyCap) {
            size_t lead = length;
            while (lead > 0 && lead > length - 4 && (static_cast<unsigned char>(m_errorBytes[lead - 1]) & 0xC0) == 0x80)
                --lead;
            if (lead > 0) {
                auto b = static_cast<unsigned char>(m_errorBytes[lead - 1]);
                size_t need = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
                if (length - (lead - 1) < need)
                    length = lead - 1;
            }
        }
        text = Utf8Text(m_errorBytes.data(), length);
    } else {
        text = AsciiText(m_errorBytes.data(), m_errorBytes.size());
    }
    if (m_trimErrorBody)
        text.Trim();
    return text;
}

void CJXHttpResponse::SetProgress(CJXProgressController* controller, const std::wstring& description)
{
    m_progressController = controller;
    m_progressDescription = description;
}

unsigned long CJXHttpResponse::HeaderFunctionProcess(void* data, unsigned long size, unsigned long count)
{
    m_headers.ProcessHeader(data, size, count);
    unsigned long n = size * count;
    const char* bytes = static_cast<const char*>(data);
    std::string lower = LowerAscii(bytes, n);

    size_t charset = lower.find("charset=");
    if (lower.find("content-type") != std::string::npos && charset != std::string::npos) {
        size_t begin = charset + 8;
        size_t end = begin;
        while (end < lower.size() && static_cast<unsigned char>(lower[end]) > 0x1F &&
               static_cast<unsigned char>(lower[end]) <= 0x7F)
            ++end;
        m_charset = lower.substr(begin, end - begin);
    }

    CJXString line = AsciiText(lower.data(), lower.size());
    unsigned long filename = line.Find(L"filename=");
    if (line.Find(L"content-disposition: attachment") != CJXString::InvalidPos && filename != CJXString::InvalidPos) {
        CJXString name = line.SubString(filename + 9, line.Length() - filename - 9).Trim();
        name.Trim(L"\"'");
        m_fileName = BaseName(name);
    }
    return n;
}

unsigned long CJXHttpResponse::WriteFunctionProcess(void* data, unsigned long size, unsigned long count)
{
    unsigned long n = size * count;
    const char* bytes = static_cast<const char*>(data);
    if (m_headers.GetStatusCode() >= 300) {
        m_errorBytes.append(bytes, std::min<size_t>(n, kErrorBodyCap - m_errorBytes.size()));
        return n;
    }

    if (!m_bodyStarted) {
        m_bodyStarted = true;
        // A server that ignores the range of a resumed download sends the
        // whole file: it replaces the partial one instead of being appended.
        if (m_resumed && m_initialSize > 0 && m_headers.GetStatusCode() != 206 && !RestartBody())
            return 0;
    }
    return WriteBody(bytes, n);
}

unsigned long CJXHttpResponse::WriteBody(const char* bytes, unsigned long count)
{
    CJXStreamWriteAccessor accessor = GetWriteAccessor();
    CJXStreamWriteSession session(accessor);
    if (!accessor.IsValid() || !session.IsValid())
        return 0;
    return session.WriteBuffer(bytes, count);
}

bool CJXHttpResponse::RestartBody()
{
    CJXStreamWriteAccessor accessor = GetWriteAccessor();
    CJXStreamWriteSession session(accessor);
    return accessor.IsValid() && session.IsValid() && session.Seek(0, CJXStreamBaseSession::JXSeekBegin) &&
           session.Truncate();
}

int CJXHttpResponse::ProgressFunctionProcess(double downloadTotal, double downloadNow, double, double)
{
    if (!m_progressController)
        return 0;
    if (!m_rangeUpdater) {
        m_rangeUpdater = std::make_unique<CJXProgressRangeUpdater>(m_progressDescription.c_str(), true,
                                                                   m_progressController);
        m_rangeUpdater->DeclareSubRange(1.0, 5000, nullptr);
    }
    if (downloadTotal > 0)
        m_rangeUpdater->SetProgressPosition(static_cast<int>(downloadNow / downloadTotal * 5000));
    return 0;
}

bool CJXHttpResponse::ResetForNextAttempt()
{
    m_headers.Clear();
    m_errorBytes.clear();
    m_trimErrorBody = false;
    m_charset.clear();
    m_fileName.Clear();
    m_text.Clear();
    m_textReady = false;
    m_bodyStarted = false;
    CJXStreamWriteAccessor accessor = GetWriteAccessor();
    CJXStreamWriteSession session(accessor);
    if (!accessor.IsValid() || !session.IsValid())
        return false;
    return session.Seek(m_initialSize, CJXStreamBaseSession::JXSeekBegin) && session.Truncate();
}

CJXString CJXHttpResponse::GetDataAsText() const
{
    if (m_textReady || m_result != eResultOk)
        return m_text;
    const char* buffer = GetBuffer();
    long size = GetDataSize();
    if (buffer && size > 0) {
        // The buffer is not terminated: a NUL inside ends the text, the
        // buffer's end ends it otherwise.
        size_t length = strnlen(buffer, static_cast<size_t>(size));
        std::string charset = m_charset.empty() ? "ISO-8859-1" : m_charset;
        bool converted = false;
        iconv_t cd = iconv_open("UTF-8", charset.c_str());
        if (cd != reinterpret_cast<iconv_t>(-1)) {
            std::vector<char> input(buffer, buffer + length);
            std::vector<char> output(length * 6 + 1, '\0');
            char* in = input.data();
            size_t inLeft = length;
            char* out = output.data();
            size_t outLeft = output.size() - 1;
            if (iconv(cd, &in, &inLeft, &out, &outLeft) != static_cast<size_t>(-1) && inLeft == 0) {
                *out = '\0';
                m_text = CJXString::FromUTF8String(output.data());
                converted = true;
            }
            iconv_close(cd);
        }
        if (!converted)
            m_text = Utf8Text(buffer, length);
    }
    m_textReady = true;
    return m_text;
}

bool CJXHttpResponse::WriteDataToFile(const CJXString& path) const
{
    if (m_result != eResultOk)
        return false;
    CJXDiskFileWriteAccessor out(path, true);
    CJXStreamWriteSession writer(out);
    CJXStreamReadAccessor in = GetData();
    CJXStreamReadSession reader(in);
    long written = 0;
    if (writer.IsValid() && reader.IsValid()) {
        reader.Seek(0, CJXStreamBaseSession::JXSeekBegin);
        char block[8192];
        for (;;) {
            unsigned long got = reader.ReadBuffer(block, sizeof block);
            written += static_cast<long>(writer.WriteBuffer(block, got));
            if (got < sizeof block)
                break;
        }
    }
    return written == GetDataSize();
}

// ---------------------------------------------------------------------------
// Memory response

CJXHttpMemoryResponse::CJXHttpMemoryResponse() = default;

CJXHttpMemoryResponse::~CJXHttpMemoryResponse() = default;

CJXStreamReadAccessor CJXHttpMemoryResponse::GetData() const
{
    return CJXStreamReadAccessor(&m_accessor);
}

long CJXHttpMemoryResponse::GetDataSize() const
{
    return m_accessor.IsValid() ? m_accessor.GetLength() : 0;
}

const char* CJXHttpMemoryResponse::GetBuffer() const
{
    return m_accessor.IsValid() ? m_accessor.GetBuffer() : nullptr;
}

CJXStreamWriteAccessor CJXHttpMemoryResponse::GetWriteAccessor() const
{
    return CJXStreamWriteAccessor(&m_accessor);
}

// ---------------------------------------------------------------------------
// File response

// Stores the body beside the transfer, on two threads of its own: the bytes
// handed to it are gathered into pieces of 256 KiB; one thread writes each
// piece to the file, the other adds it to the digest, each in the order the
// pieces came. So the transfer, the writes and the hashing go on at the same
// time and the slowest of them sets the pace, not their sum (on a processor
// without SHA instructions the hashing is slower than the writes). The file
// gets a few large writes instead of one per received record. A piece is
// used again once both threads are done with it, and at most a few wait: a
// transfer that gets further ahead waits for the slower thread.
class CJXHttpFileResponse::BodyWriter {
public:
    using Sink = std::function<bool(const char*, size_t)>;

    BodyWriter(Sink write, CJXSha256& digest) : m_write(std::move(write)), m_digest(digest)
    {
        m_pending.reserve(kPiece);
        m_writer = std::thread([this] { Run(EStage::eWrite); });
        try {
            m_hasher = std::thread([this] { Run(EStage::eHash); });
        } catch (...) {
            Stop();
            throw;
        }
    }
    ~BodyWriter()
    {
        try {
            Drain();
        } catch (...) {
            // The bytes still gathered are lost, as a failed write loses them.
            JXLogCaught(EJXLogLevel::Warning, "writing the rest of a download");
        }
        Stop();
    }
    BodyWriter(const BodyWriter&) = delete;
    BodyWriter& operator=(const BodyWriter&) = delete;

    // False once a write failed: the transfer stops.
    bool Add(const char* bytes, unsigned long count)
    {
        if (m_failed)
            return false;
        m_pending.insert(m_pending.end(), bytes, bytes + count);
        if (m_pending.size() >= kPiece)
            Hand();
        return true;
    }
    // Returns once every byte added is in the file and the digest; false
    // when a write failed since the last Forget().
    bool Drain()
    {
        Hand();
        std::unique_lock<std::mutex> guard(m_lock);
        m_done.wait(guard, [this] { return m_queue.empty(); });
        return !m_failed;
    }
    // After a drain: a failed write no longer counts (its body is dropped).
    void Forget() { m_failed = false; }

private:
    static constexpr size_t kPiece = 256 * 1024;
    static constexpr size_t kWaiting = 4;

    enum class EStage { eWrite, eHash };
    struct Piece {
        std::vector<char> bytes;
        bool written = false;
        bool hashed = false;
    };

    void Hand()
    {
        if (m_pending.empty())
            return;
        std::unique_lock<std::mutex> guard(m_lock);
        m_done.wait(guard, [this] { return m_queue.size() < kWaiting; });
        m_queue.push_back(Piece{std::move(m_pending)});
        // Pieces are used again: fresh memory for every piece costs more
        // than the hashing (page faults).
        if (m_spare.empty()) {
            m_pending = std::vector<char>();
            m_pending.reserve(kPiece);
        } else {
            m_pending = std::move(m_spare.back());
            m_spare.pop_back();
        }
        m_work.notify_all();
    }
    // One thread's loop: the next piece it has not done yet, in order, until
    // it is stopped with nothing left to do.
    void Run(EStage stage)
    {
        size_t& next = stage == EStage::eWrite ? m_nextToWrite : m_nextToHash;
        std::unique_lock<std::mutex> guard(m_lock);
        for (;;) {
            m_work.wait(guard, [&] { return m_stop || next < m_queue.size(); });
            if (next >= m_queue.size())
                return;
            // The piece stays where it is until both threads are done with
            // it (a deque keeps its elements in place as others come and go
            // at its ends).
            Piece& piece = m_queue[next++];
            guard.unlock();
            // After a failed write nothing more is written (the file would
            // have a hole) nor hashed (the body is dropped).
            if (!m_failed) {
                if (stage == EStage::eHash)
                    m_digest.Update(piece.bytes.data(), piece.bytes.size());
                else if (!m_write(piece.bytes.data(), piece.bytes.size()))
                    m_failed = true;
            }
            guard.lock();
            (stage == EStage::eWrite ? piece.written : piece.hashed) = true;
            bool freed = false;
            while (!m_queue.empty() && m_queue.front().written && m_queue.front().hashed) {
                m_queue.front().bytes.clear();
                m_spare.push_back(std::move(m_queue.front().bytes));
                m_queue.pop_front();
                --m_nextToWrite;
                --m_nextToHash;
                freed = true;
            }
            // Only the transfer waits for room: the other thread is not
            // woken for nothing.
            if (freed)
                m_done.notify_all();
        }
    }
    void Stop()
    {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_stop = true;
        }
        m_work.notify_all();
        for (std::thread* thread : {&m_writer, &m_hasher})
            if (thread->joinable())
                thread->join();
    }

    Sink m_write;
    CJXSha256& m_digest;
    std::vector<char> m_pending;
    // The pieces handed over and not yet done by both threads, in order;
    // each thread's next one is at its index.
    std::deque<Piece> m_queue;
    size_t m_nextToWrite = 0;
    size_t m_nextToHash = 0;
    std::vector<std::vector<char>> m_spare;
    std::atomic<bool> m_failed{false};
    bool m_stop = false;
    std::mutex m_lock;
    // New pieces (and the stop) for the two threads; room in the queue for
    // the transfer.
    std::condition_variable m_work;
    std::condition_variable m_done;
    std::thread m_writer;
    std::thread m_hasher;
};

CJXHttpFileResponse::CJXHttpFileResponse(const CJXString& path, bool resume)
    : m_accessor(path, !(resume && FileExists(path)))
{
    Begin(resume);
}

CJXHttpFileResponse::CJXHttpFileResponse(int fd, const CJXString& name, bool resume) : m_accessor(fd, name, !resume)
{
    Begin(resume);
}

void CJXHttpFileResponse::Begin(bool resume)
{
    if (resume && m_accessor.IsValid()) {
        CJXStreamWriteAccessor writer(&m_accessor);
        CJXStreamWriteSession session(writer);
        if (session.IsValid())
            session.Seek(0, CJXStreamBaseSession::JXSeekEnd);
        m_initialSize = GetDataSize();
        m_resumed = m_initialSize > 0;
    }
    // The bytes already in the file are part of the body's digest: they are
    // read once here, through the open file, the new ones are added as they
    // are written.
    if (m_resumed) {
        m_initialDigest.UpdateFromDescriptor(m_accessor.GetDescriptor(), m_initialSize);
        m_digest.CopyFrom(m_initialDigest);
    }
    m_writer = std::make_unique<BodyWriter>(
        [this](const char* bytes, size_t count) { return CJXHttpResponse::WriteBody(bytes, count) == count; },
        m_digest);
}

unsigned long CJXHttpFileResponse::WriteBody(const char* bytes, unsigned long count)
{
    // Nothing may escape into libcurl: a failure here fails the transfer.
    try {
        return m_writer->Add(bytes, count) ? count : 0;
    } catch (...) {
        JXLogCaught(EJXLogLevel::Warning, "writing a download");
        return 0;
    }
}

bool CJXHttpFileResponse::RestartBody()
{
    m_writer->Drain();
    m_writer->Forget();
    m_digest.Reset();
    return CJXHttpResponse::RestartBody();
}

bool CJXHttpFileResponse::ResetForNextAttempt()
{
    m_bodySha256.clear();
    m_writer->Drain();
    m_writer->Forget();
    if (m_resumed)
        m_digest.CopyFrom(m_initialDigest);
    else
        m_digest.Reset();
    return CJXHttpResponse::ResetForNextAttempt();
}

bool CJXHttpFileResponse::FinishBody()
{
    // Gathered and buffered bytes reach the file now; a write that fails
    // here fails the whole request, as one during the transfer does.
    if (!m_writer->Drain())
        return false;
    CJXStreamWriteAccessor accessor = GetWriteAccessor();
    CJXStreamWriteSession session(accessor);
    if (!accessor.IsValid() || !session.IsValid() || !session.Flush())
        return false;
    m_bodySha256 = m_digest.HexDigest();
    return true;
}

CJXHttpFileResponse::~CJXHttpFileResponse() = default;

CJXStreamReadAccessor CJXHttpFileResponse::GetData() const
{
    Settle();
    return CJXStreamReadAccessor(&m_accessor);
}

long CJXHttpFileResponse::GetDataSize() const
{
    Settle();
    return m_accessor.IsValid() ? m_accessor.GetLength() : 0;
}

void CJXHttpFileResponse::Settle() const
{
    // While the constructor runs there is no writer yet.
    if (m_writer)
        m_writer->Drain();
}

CJXStreamWriteAccessor CJXHttpFileResponse::GetWriteAccessor() const
{
    return CJXStreamWriteAccessor(&m_accessor);
}

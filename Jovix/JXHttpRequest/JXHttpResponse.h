#pragma once

// The outcome of one HTTP request: result, status line, header values and
// the body, kept in memory (CJXHttpMemoryResponse) or written straight into
// a file that may continue a partial download (CJXHttpFileResponse).
//
// The session creates the response, libcurl feeds it through the three
// callbacks while the transfer runs, and the caller owns it afterwards.

#include "Jovix/JXDiskFileAccessor.h"
#include "Jovix/JXHttpRequest/JXTransferFailure.h"
#include "Jovix/JXMemoryFileAccessor.h"
#include "Jovix/JXSha256.h"
#include "Jovix/JXStreamAccessor.h"
#include "Jovix/JXString.h"

#include <map>
#include <memory>
#include <string>

class CJXProgressController;
class CJXProgressRangeUpdater;

class IJXHttpResponse {
public:
    enum EResult {
        eResultOk = 0,             // finished, status below 400
        eResultEmptyUrl = 1,       // no URL, no request made
        eResultConnectFailed = 2,  // host not resolved or not reachable
        eResultHttpError = 3,      // status 400 or above
        eResultFailed = 4,         // any other failure
    };

    virtual ~IJXHttpResponse() = default;
    virtual EResult GetResult() const = 0;
    virtual int GetStatusCode() const = 0;
    virtual CJXString GetStatusReasonPhrase() const = 0;
    virtual CJXString GetLastErrorBody() const = 0;
    virtual CJXString GetHeaderFieldValueByName(const CJXString& name) const = 0;
    virtual CJXString GetDataAsText() const = 0;
    virtual CJXStreamReadAccessor GetData() const = 0;
    virtual CJXString FileName() const = 0;
    virtual long GetDataSize() const = 0;
    virtual const char* GetBuffer() const = 0;
    virtual bool WriteDataToFile(const CJXString& path) const = 0;
    // The lower-case hex SHA-256 of a body written into a file, computed as
    // it was written (the earlier bytes of a resumed file included); empty
    // for a body kept in memory and after a failed write.
    virtual std::string GetBodySha256() const = 0;
    // Why the transfer ended without a reply (eNone after any reply), and
    // the server it was for, "host[:port]" (no user name, path or query).
    virtual EJXTransferFailure GetTransferFailure() const = 0;
    virtual std::string GetServerName() const = 0;
};

// Parses the status and header lines of a response as libcurl hands them over.
class CJXHttpHeadersProcessor {
public:
    struct CHeader {
        CJXString name;   // as received
        CJXString value;  // trimmed
    };

    CJXHttpHeadersProcessor();

    // One line of the header callback, CR LF included; size × count when the
    // line is accepted, 0 when it is rejected.
    unsigned long ProcessHeader(void* data, unsigned long size, unsigned long count);
    void Clear();
    // Values of every header of that name (any letter case) joined with ","
    // in order of arrival; empty text while a header block is incomplete or
    // after a rejected line.
    CJXString GetHeaderFieldValueByName(const CJXString& name) const;

    int GetState() const { return m_state; }
    const CJXString& GetVersion() const { return m_version; }
    int GetStatusCode() const { return m_statusCode; }
    const CJXString& GetReasonPhrase() const { return m_reasonPhrase; }

private:
    std::multimap<CJXString, std::shared_ptr<CHeader>> m_headers;
    int m_state = 0;  // 0 nothing, 1 status line, 2 blank line, 3 a line rejected
    CJXString m_version;
    int m_statusCode = 0;
    CJXString m_reasonPhrase;
};

class CJXHttpResponse : public IJXHttpResponse {
public:
    // Bytes of an error reply's body kept; the rest is read and dropped.
    static constexpr size_t kErrorBodyCap = 64 * 1024;

    CJXHttpResponse();
    ~CJXHttpResponse() override;
    CJXHttpResponse(const CJXHttpResponse&) = delete;
    CJXHttpResponse& operator=(const CJXHttpResponse&) = delete;

    EResult GetResult() const override { return m_result; }
    int GetStatusCode() const override;
    CJXString GetStatusReasonPhrase() const override { return m_headers.GetReasonPhrase(); }
    CJXString GetLastErrorBody() const override;
    CJXString GetHeaderFieldValueByName(const CJXString& name) const override;
    CJXString GetDataAsText() const override;
    CJXString FileName() const override { return m_fileName; }
    bool WriteDataToFile(const CJXString& path) const override;
    std::string GetBodySha256() const override { return m_bodySha256; }
    EJXTransferFailure GetTransferFailure() const override { return m_transferFailure; }
    std::string GetServerName() const override { return m_serverName; }

    virtual CJXStreamWriteAccessor GetWriteAccessor() const = 0;

    // libcurl's callbacks, forwarded by the session.
    unsigned long HeaderFunctionProcess(void* data, unsigned long size, unsigned long count);
    unsigned long WriteFunctionProcess(void* data, unsigned long size, unsigned long count);
    int ProgressFunctionProcess(double downloadTotal, double downloadNow, double uploadTotal, double uploadNow);

    // Set by the session.
    void SetResult(EResult result) { m_result = result; }
    void SetStatusCode(int status) { m_statusCode = status; }
    void SetTransferFailure(EJXTransferFailure failure, const std::string& serverName)
    {
        m_transferFailure = failure;
        m_serverName = serverName;
    }
    void SetProgress(CJXProgressController* controller, const std::wstring& description);
    void TrimLastErrorBody() { m_trimErrorBody = true; }
    // Puts the response back as it was before the first attempt: the body at
    // the length it had then, no error body, no headers. Called before every
    // further attempt of the same request.
    virtual bool ResetForNextAttempt();
    // Called once the transfer is over: false when the body could not be
    // stored whole (a write that failed late), which fails the request.
    virtual bool FinishBody() { return true; }

protected:
    // Appends body bytes; the count stored.
    virtual unsigned long WriteBody(const char* bytes, unsigned long count);
    // Empties the body, for a reply that replaces a partial one.
    virtual bool RestartBody();

    // Body length when the request began (the partial file's length for a
    // resumed download).
    long m_initialSize = 0;
    // Set when the body was taken over from a partial file: a reply that
    // ignores the range request (status 200) replaces the file instead of
    // being appended to it.
    bool m_resumed = false;
    bool m_bodyStarted = false;
    std::string m_bodySha256;

private:
    CJXHttpHeadersProcessor m_headers;
    std::string m_charset;
    CJXString m_fileName;
    int m_statusCode = 0;
    EResult m_result = eResultFailed;
    EJXTransferFailure m_transferFailure = EJXTransferFailure::eNone;
    std::string m_serverName;
    // The body of a reply with status 300 or above: raw bytes up to
    // kErrorBodyCap, decoded only when asked for.
    std::string m_errorBytes;
    bool m_trimErrorBody = false;
    mutable CJXString m_text;
    mutable bool m_textReady = false;
    std::unique_ptr<CJXProgressRangeUpdater> m_rangeUpdater;
    CJXProgressController* m_progressController = nullptr;
    std::wstring m_progressDescription;
};

class CJXHttpMemoryResponse : public CJXHttpResponse {
public:
    CJXHttpMemoryResponse();
    ~CJXHttpMemoryResponse() override;

    CJXStreamReadAccessor GetData() const override;
    long GetDataSize() const override;
    const char* GetBuffer() const override;
    CJXStreamWriteAccessor GetWriteAccessor() const override;

private:
    mutable CJXMemoryFileReadWriteAccessor m_accessor;
};

class CJXHttpFileResponse : public CJXHttpResponse {
public:
    // Without resume the file is created or emptied at once; with resume an
    // existing file is kept and the body is appended to it.
    CJXHttpFileResponse(const CJXString& path, bool resume);
    // The same for a file already open for reading and writing (one the
    // caller checked): the body goes through a copy of the descriptor and
    // the file is never opened by name; `name` names it in messages.
    CJXHttpFileResponse(int fd, const CJXString& name, bool resume);
    ~CJXHttpFileResponse() override;

    CJXStreamReadAccessor GetData() const override;
    long GetDataSize() const override;
    const char* GetBuffer() const override { return nullptr; }
    CJXStreamWriteAccessor GetWriteAccessor() const override;
    bool ResetForNextAttempt() override;
    bool FinishBody() override;

protected:
    unsigned long WriteBody(const char* bytes, unsigned long count) override;
    bool RestartBody() override;

private:
    class BodyWriter;

    // Takes over the file's bytes for a resume and starts the writer.
    void Begin(bool resume);
    // Every byte handed to the writer is in the file (GetData, GetDataSize).
    void Settle() const;

    mutable CJXDiskFileReadWriteAccessor m_accessor;
    // The digest of the bytes written so far, and of the bytes the file
    // held before (where a further attempt starts again).
    CJXSha256 m_digest;
    CJXSha256 m_initialDigest;
    // Writes the body to the file and hashes it into m_digest beside the
    // transfer; the file and m_digest are touched here only after Drain().
    std::unique_ptr<BodyWriter> m_writer;
};

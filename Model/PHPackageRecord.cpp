#include "Model/PHPackageRecord.h"

#include "Jovix/JXFileUtilities.h"
#include "Jovix/JXSha256.h"
#include "Model/PathManager.h"
#include "Tools/PlatformSpecificFunctions/Linux/PlatformSpecificFunctions.h"

#include <boost/filesystem/operations.hpp>

#include <cerrno>
#include <fcntl.h>
#include <fstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fs = boost::filesystem;

namespace Packhall {

namespace {

const char kRecordFile[] = "PackageRecords";
const char kLockFile[] = ".PackageRecords.lock";

const char kHexDigits[] = "0123456789abcdef";

std::string Hex(const unsigned char* bytes, std::size_t length)
{
    std::string text;
    text.reserve(length * 2);
    for (std::size_t i = 0; i < length; ++i) {
        text.push_back(kHexDigits[bytes[i] >> 4]);
        text.push_back(kHexDigits[bytes[i] & 0x0f]);
    }
    return text;
}

std::string Hex(const std::string& bytes)
{
    return Hex(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

// The digest in lower case; empty when it is not 64 hex digits.
std::string NormalisedDigest(const std::string& digest)
{
    if (digest.size() != 64)
        return std::string();
    std::string lower;
    for (char c : digest) {
        if (c >= 'A' && c <= 'F')
            c = static_cast<char>(c - 'A' + 'a');
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return std::string();
        lower.push_back(c);
    }
    return lower;
}

// The folder of the record, the user's own; empty when it cannot be had.
fs::path RecordFolder()
{
    return PathManager::ProvideUserDataSubDirectory(nullptr);
}

// The key of the current product folder and the code; empty when either is
// unknown.
std::string Key(const CJXString& code)
{
    if (code.IsEmpty())
        return std::string();
    const fs::path product = PathManager::ProvidePackhallDirectory();
    if (product.empty())
        return std::string();
    return Hex(product.string()) + " " + Hex(JXUtf8(code));
}

// Holds an exclusive lock on the record's lock file while it lives.
class RecordLock {
public:
    explicit RecordLock(const fs::path& folder)
        : m_fd(::open((folder / kLockFile).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600))
    {
        if (m_fd >= 0) {
            int rc;
            while ((rc = ::flock(m_fd, LOCK_EX)) != 0 && errno == EINTR) {
            }
            if (rc != 0) {
                ::close(m_fd);
                m_fd = -1;
            }
        }
    }
    ~RecordLock()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    RecordLock(const RecordLock&) = delete;
    RecordLock& operator=(const RecordLock&) = delete;
    bool Held() const { return m_fd >= 0; }

private:
    int m_fd;
};

// The lines of the record; an absent file has none.
std::vector<std::string> ReadLines(const fs::path& file)
{
    std::vector<std::string> lines;
    std::string line;
    std::ifstream text(file.c_str());
    while (std::getline(text, line))
        if (!line.empty())
            lines.push_back(line);
    return lines;
}

// A line is the 64-digit digest, a space and the key.
bool LineHasKey(const std::string& line, const std::string& key)
{
    return line.size() > 65 && line[64] == ' ' && line.compare(65, std::string::npos, key) == 0;
}

// Replaces the line of key with the digest, or removes it when the digest is
// empty, under the lock.
bool Change(const CJXString& code, const std::string& digest)
{
    const std::string key = Key(code);
    const fs::path folder = RecordFolder();
    if (key.empty() || folder.empty())
        return false;
    RecordLock lock(folder);
    if (!lock.Held())
        return false;
    const fs::path file = folder / kRecordFile;
    std::string text;
    bool changed = false;
    for (const std::string& line : ReadLines(file)) {
        if (LineHasKey(line, key))
            changed = true;
        else
            text += line + "\n";
    }
    if (!digest.empty()) {
        text += digest + " " + key + "\n";
        changed = true;
    }
    return !changed || JXFileUtilities::WriteFileWhole(file.string(), text, 0600);
}

} // namespace

bool SavePackageRecord(const CJXString& code, const std::string& sha256Hex)
{
    std::string digest = NormalisedDigest(sha256Hex);
    return !digest.empty() && Change(code, digest);
}

std::string FindPackageRecord(const CJXString& code)
{
    const std::string key = Key(code);
    const fs::path folder = RecordFolder();
    if (key.empty() || folder.empty())
        return std::string();
    for (const std::string& line : ReadLines(folder / kRecordFile))
        if (LineHasKey(line, key))
            return NormalisedDigest(line.substr(0, 64));
    return std::string();
}

bool RemovePackageRecord(const CJXString& code)
{
    return Change(code, std::string());
}

std::string Sha256OfFile(const fs::path& file)
{
    CJXSha256 hash;
    return hash.UpdateFromFile(file) ? hash.HexDigest() : std::string();
}

} // namespace Packhall

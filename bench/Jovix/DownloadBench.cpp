// Downloading a file to disk over HTTPS from the loopback server, against the
// curl command-line tool fetching the same file from the same server.
#include "support/BenchReport.h"

#include "Jovix/JXHttpRequest/JXHttpSession.h"
#include "support/FakeSystemProxyResolver.h"
#include "support/LoopbackServer.h"

#include <boost/filesystem/operations.hpp>

#include <cstdio>
#include <string>
#include <vector>

namespace fs = boost::filesystem;

namespace {

// A file of `bytes` bytes that does not compress to nothing.
bool MakeFile(const fs::path& path, std::uint64_t bytes)
{
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
        return false;
    // One 1 MiB block is built once and written again and again; only its first byte is changed
    // from block to block.
    std::vector<char> block(1 << 20);
    for (size_t i = 0; i < block.size(); ++i)
        block[i] = static_cast<char>((i * 2654435761u) >> 13);
    bool ok = true;
    // done advances by a whole block each pass, and the last write is cut to what remains:
    // 100,000,000 bytes are 95 full blocks (99,614,720 bytes) and then 385,280 bytes, while 1 GiB
    // is exactly 1,024 blocks.
    for (std::uint64_t done = 0; ok && done < bytes; done += block.size()) {
        size_t n = static_cast<size_t>(std::min<std::uint64_t>(block.size(), bytes - done));
        // The block index is cut to a char, so this byte repeats every 256 blocks.
        block[0] = static_cast<char>(done >> 20);  // each block a little different
        ok = std::fwrite(block.data(), 1, n, file) == n;
    }
    // The file is closed even after a failed write, and the result is false if either the writes
    // or the close failed.
    return std::fclose(file) == 0 && ok;
}

} // namespace

int main()
{
    PackhallBench::Environment environment;
    PackhallTest::ScopedFakeSystemProxyResolver directOnly;
    PackhallTest::TempDir dir;
    PackhallTest::LoopbackServer server;
    const std::string ca = PackhallTest::LoopbackServer::TrustedCaFile();
    // The same CA file goes to curl through --cacert and to our session as its default extra CA,
    // so both accept the loopback server's certificate; it is cleared again before main returns.
    IJXHttpSession::SetDefaultExtraCAFile(CJXString::FromUTF8String(ca.c_str()));

    const struct {
        const char* name;
        std::uint64_t bytes;
        int runs;
    } sizes[] = {
        {"100 MB", 100ull * 1000 * 1000, 3},
        {"1 GiB", 1ull << 30, 2},
    };
    for (const auto& size : sizes) {
        const fs::path source = dir / "source.bin";
        const fs::path target = dir / "target.bin";
        if (!MakeFile(source, size.bytes))
            return 1;
        // The route is set for each size, naming the source file just written for that size.
        server.Route("/file.bin", PackhallTest::FileHandler(source.string()));
        const std::string url = server.Url("/file.bin");

        // The runs of the two alternate, so that both meet the same load of
        // a shared machine.
        double curl = 1e9;
        double ours = 1e9;
        for (int run = 0; run < size.runs; ++run) {
            double seconds = 0;
            long peak = 0;
            if (!PackhallBench::RunProgram({"curl", "--silent", "--fail", "--http1.1", "--cacert", ca, "--output",
                                            target.string(), url},
                                           seconds, peak) ||
                fs::file_size(target) != size.bytes)
                return 1;
            curl = std::min(curl, seconds);
            // The target is removed between the two downloads, so each one writes a new file
            // rather than one left by the other.
            fs::remove(target);

            // Only the request call is timed here, while curl's figure is the whole process as
            // RunProgram measures it.
            const double start = PackhallBench::Now();
            const int result = IJXHttpSession::EasyRequestFile(CJXString::FromUTF8String(url.c_str()),
                                                               CJXString::FromUTF8String(target.c_str()), nullptr);
            ours = std::min(ours, PackhallBench::Now() - start);
            if (result != IJXHttpResponse::eResultOk || fs::file_size(target) != size.bytes)
                return 1;
            fs::remove(target);
        }
        // The best run of each is compared, with 1.2 passed as the goal.
        PackhallBench::ReportTime(std::string("download to a file, ") + size.name, ours, "curl", curl, 1.2);
        fs::remove(source);
    }
    IJXHttpSession::SetDefaultExtraCAFile(CJXString());
    return 0;
}

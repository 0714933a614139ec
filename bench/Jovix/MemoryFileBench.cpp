// Writing a growing body into a memory file piece by piece, as a server reply
// arrives (a write session per piece), against appending the same pieces to
// a std::vector.
#include "support/BenchReport.h"

#include "Jovix/JXMemoryFileAccessor.h"
#include "Jovix/JXStreamSession.h"

#include <cstdio>
#include <vector>

int main()
{
    PackhallBench::Environment environment;
    const unsigned long total = 64ul << 20;
    std::vector<char> piece(16 << 10);
    for (size_t i = 0; i < piece.size(); ++i)
        piece[i] = static_cast<char>(i * 31);

    bool complete = true;
    const double ours = PackhallBench::BestOf(5, [&] {
        CJXMemoryFileReadWriteAccessor accessor;
        unsigned long written = 0;
        while (written < total) {
            CJXStreamWriteSession session(accessor);
            written += session.WriteBuffer(piece.data(), piece.size());
            if (!session.IsValid())
                break;
        }
        complete = complete && static_cast<unsigned long>(accessor.GetLength()) == total;
    });
    const double vector = PackhallBench::BestOf(5, [&] {
        std::vector<char> body;
        while (body.size() < total)
            body.insert(body.end(), piece.begin(), piece.end());
        complete = complete && body.size() == total;
    });
    if (!complete) {
        std::printf("a write came up short\n");
        return 1;
    }
    PackhallBench::ReportTime("memory file, 64 MiB written in 16 KiB pieces", ours, "std::vector append", vector,
                              3.0);
    return 0;
}

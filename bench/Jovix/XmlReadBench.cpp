// Reading catalogue documents of 5 and 100 MB into the XML tree, against
// xmllint reading them into libxml2's own tree: wall time and peak memory of
// a process that does only that, the runs of the two alternating (best of 5
// and of 3).
#include "support/BenchReport.h"

#include "Jovix/JX_XMLDocument.h"
#include "support/CatalogueFiles.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// The child: reads the document and ends.
int ReadDocument(const char* path)
{
    std::unique_ptr<IJX_XMLDocument> document(IJX_XMLDocument::CreateWithContentsOfFile(CJXString::FromUTF8String(path)));
    return document && document->GetRootNode() ? 0 : 1;
}

struct Figures {
    double seconds = 1e9;
    long peakKiB = 0;
};

bool RunOnce(const std::vector<std::string>& program, Figures& figures)
{
    double seconds = 0;
    long peak = 0;
    if (!PackhallBench::RunProgram(program, seconds, peak))
        return false;
    figures.seconds = std::min(figures.seconds, seconds);
    figures.peakKiB = figures.peakKiB == 0 ? peak : std::min(figures.peakKiB, peak);
    return true;
}

// The runs of the two programs alternate, so that both meet the same load
// of a shared machine.
bool Measure(const std::vector<std::string>& first, Figures& firstFigures, const std::vector<std::string>& second,
             Figures& secondFigures, int runs)
{
    for (int run = 0; run < runs; ++run)
        if (!RunOnce(first, firstFigures) || !RunOnce(second, secondFigures))
            return false;
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && std::strcmp(argv[1], "--read") == 0)
        return ReadDocument(argv[2]);

    PackhallBench::Environment environment;
    PackhallTest::TempDir dir;
    const struct {
        const char* name;
        int items;
        int runs;
    } sizes[] = {{"5 MB", 22000, 5}, {"100 MB", 440000, 3}};
    for (const auto& size : sizes) {
        std::vector<PackhallTest::CatalogueItem> items;
        for (int i = 0; i < size.items; ++i) {
            char code[16];
            std::snprintf(code, sizeof code, "K%06d", i);
            items.emplace_back(code, "3.2.1", i % 5 ? "Solution" : "Product", "Area" + std::to_string(i % 40),
                               std::to_string(i), std::string("Solution pack ") + code + " for diagrams", "19.90");
        }
        const boost::filesystem::path file = dir / "catalogue.xml";
        {
            const std::string document = PackhallTest::CatalogueDocument(items);
            PackhallTest::WriteFile(file, document);
            std::printf("document: %.1f MB\n", static_cast<double>(document.size()) / 1e6);
        }

        Figures xmllint;
        Figures ours;
        if (!Measure({"xmllint", "--noout", file.string()}, xmllint,
                     {PackhallBench::SelfPath(), "--read", file.string()}, ours, size.runs))
            return 1;
        const std::string what = std::string("XML read, ") + size.name + " catalogue: ";
        PackhallBench::ReportTime(what + "time", ours.seconds, "xmllint", xmllint.seconds, 1.5);
        const double memoryRatio = static_cast<double>(ours.peakKiB) / static_cast<double>(xmllint.peakKiB);
        PackhallBench::Report(what + "peak memory", PackhallBench::KiB(ours.peakKiB),
                              "xmllint " + PackhallBench::KiB(xmllint.peakKiB), memoryRatio, "ratio <= 1.50",
                              memoryRatio <= 1.5);
    }
    return 0;
}

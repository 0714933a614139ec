// Install of a 500 MB package of 5,000 files, timed against the system's
// unzip into a folder plus "cp -r" of the same files, in the same run, each
// as whole processes: the installer program KVPHinst started on a queue that
// holds the package, against the two tools started one after the other.
//
//   InstallerBench [work folder]    (default: a new folder below /tmp)
//
// Prints the median of three runs of each and their ratio; the goal is a
// ratio of at most 1.2. The installer's time includes the one-second pause
// that follows every placed solution; the figure without it is printed too.
#include "Jovix/JXLocale.h"
#include "LayerProjects/Installer/PHInstallerFolders.h"
#include "Tools/PlatformSpecificFunctions/Linux/LProcess.h"
#include "support/BenchReport.h"

#include <boost/filesystem/operations.hpp>
#include <zip.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = boost::filesystem;

namespace {

constexpr int kFiles = 5000;
constexpr size_t kFileSize = 100 * 1000;  // 5,000 x 100 kB = 500 MB
constexpr int kRuns = 3;

const char* const kDocument =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?><PackhallDocument><Downloads>"
    "<DownloadItem code=\"BENCH\" type=\"Solution\" area=\"AREA1\"/></Downloads></PackhallDocument>";

bool WriteText(const fs::path& file, const std::string& text)
{
    FILE* out = std::fopen(file.c_str(), "wb");
    if (!out)
        return false;
    bool ok = std::fwrite(text.data(), 1, text.size(), out) == text.size();
    return std::fclose(out) == 0 && ok;
}

// Text-like content that deflates to about a third, as drawings and
// templates do.
bool MakePackage(const fs::path& archive)
{
    int error = 0;
    zip_t* zip = zip_open(archive.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!zip)
        return false;
    std::mt19937 random(42);
    const char* words[] = {"shape ", "line ", "<node id=", "\"42\" ", "connector ", "style=", "0.5 ", "\n"};
    std::vector<std::string> contents(kFiles);
    zip_dir_add(zip, "BENCH/", 0);
    zip_source_t* doc = zip_source_buffer(zip, kDocument, std::char_traits<char>::length(kDocument), 0);
    zip_file_add(zip, "BENCH/BENCH.phdx", doc, 0);
    for (int i = 0; i < kFiles; ++i) {
        std::string& text = contents[i];
        text.reserve(kFileSize);
        while (text.size() < kFileSize) {
            text += words[random() % 8];
            text += std::to_string(random() % 100000);
        }
        text.resize(kFileSize);
        const std::string folder = "BENCH/folder" + std::to_string(i / 100) + "/";
        if (i % 100 == 0)
            zip_dir_add(zip, folder.c_str(), 0);
        zip_source_t* source = zip_source_buffer(zip, text.data(), text.size(), 0);
        zip_int64_t index = zip_file_add(zip, (folder + "file" + std::to_string(i) + ".txt").c_str(), source, 0);
        zip_set_file_compression(zip, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 1);
    }
    return zip_close(zip) == 0;
}

double Seconds(std::chrono::steady_clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

bool RunTool(const std::string& program, const std::vector<std::string>& arguments)
{
    pid_t pid = Packhall::Linux::SpawnProgram(program, arguments, false);
    int status = -1;
    return pid > 0 && Packhall::Linux::WaitForChild(pid, &status) && status == 0;
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    JXUseUtf8Locale();
    const fs::path work = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path() / fs::unique_path("installer-bench-%%%%%%");
    fs::create_directories(work / "system/var/lib");
    fs::create_directories(work / "home");
    ::setenv("PACKHALL_SYSTEM_ROOT", (work / "system").c_str(), 1);
    ::setenv("HOME", (work / "home").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (work / "home/data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (work / "home/config").c_str(), 1);
    // The installer program's content folder: its place below the system root.
    const fs::path content = work / "system/var/lib/Kestrova Gallerine";
    fs::create_directories(content / "AREA1");

    fs::path downloaded;
    if (!Packhall::GetInstallerFolder(Packhall::EInstallerFolder_t::Downloaded, downloaded)) {
        std::fprintf(stderr, "no product folder below %s\n", work.c_str());
        return 1;
    }
    const fs::path package = work / "BENCH.zip";
    std::printf("building the package (%d files, %zu bytes each)...\n", kFiles, kFileSize);
    if (!MakePackage(package)) {
        std::fprintf(stderr, "cannot build the package\n");
        return 1;
    }
    std::printf("package: %.1f MB compressed\n", static_cast<double>(fs::file_size(package)) / 1e6);

    // The tools' listings would only measure the terminal.
    std::fflush(stdout);
    const int savedOut = ::dup(1);
    const int devNull = ::open("/dev/null", O_WRONLY);
    ::dup2(devNull, 1);

    std::vector<double> plain, install;
    bool ok = true;
    for (int run = 0; run < kRuns && ok; ++run) {
        const fs::path unpacked = work / "plain-unzip";
        const fs::path copied = work / "plain-copy";
        fs::remove_all(unpacked);
        fs::remove_all(copied);
        auto start = std::chrono::steady_clock::now();
        ok = RunTool("/usr/bin/unzip", {"--f-u-n", "-o", package.string(), "-d", unpacked.string()})
            && RunTool("/bin/cp", {"-r", (unpacked / "BENCH").string(), copied.string()});
        plain.push_back(Seconds(std::chrono::steady_clock::now() - start));
        fs::remove_all(unpacked);
        fs::remove_all(copied);

        fs::remove_all(content / "AREA1" / "BENCH");
        fs::copy_file(package, downloaded / "BENCH.zip", fs::copy_options::overwrite_existing);
        WriteText(downloaded / "BENCH.phdx", kDocument);
        start = std::chrono::steady_clock::now();
        ok = ok && RunTool(PACKHALL_KVPHINST, {});
        install.push_back(Seconds(std::chrono::steady_clock::now() - start));
        ok = ok && fs::exists(content / "AREA1/BENCH/folder49/file4999.txt");
    }

    ::dup2(savedOut, 1);
    if (!ok) {
        std::fprintf(stderr, "a run failed\n");
        return 1;
    }
    const double anchor = Median(plain);
    const double figure = Median(install);
    std::printf("install of 500 MB / 5,000 files: %.2f s (%.2f s without the one-second pause); unzip + cp -r: "
                "%.2f s; ratio %.2f (goal <= 1.20)\n",
                figure, figure - 1.0, anchor, figure / anchor);
    PackhallBench::ReportTime("install program, 500 MB / 5,000 files (with its 1 s pause)", figure,
                              "unzip + cp -r", anchor, 1.2);
    if (argc <= 1)
        fs::remove_all(work);
    return 0;
}

// Entry point of every test program: a UTF-8 locale so that non-ASCII paths
// work under LANG=C, and a private home, XDG folders and system root for the
// whole run so that no test can reach the real ones.
#include "support/TempRoot.h"

#include <boost/filesystem/path.hpp>
#include <gtest/gtest.h>

#include <clocale>
#include <locale>
#include <memory>

int main(int argc, char** argv)
{
    if (!std::setlocale(LC_ALL, "C.UTF-8"))
        std::setlocale(LC_ALL, "");
    try {
        std::locale::global(std::locale("C.UTF-8"));
    } catch (...) {
    }
    boost::filesystem::path::imbue(std::locale());

    ::testing::InitGoogleTest(&argc, argv);
    auto root = std::make_unique<PackhallTest::TempRoot>();
    int rc = RUN_ALL_TESTS();
    root.reset();
    return rc;
}

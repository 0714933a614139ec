#include "Jovix/JXLocale.h"

#include <boost/filesystem/path.hpp>

#include <clocale>
#include <locale>
#include <stdexcept>

void JXUseUtf8Locale()
{
    if (!std::setlocale(LC_ALL, "C.UTF-8"))
        std::setlocale(LC_ALL, "");
    try {
        std::locale::global(std::locale("C.UTF-8"));
    } catch (const std::runtime_error&) {
        // No such locale on this system: keep the C library's choice.
    }
    boost::filesystem::path::imbue(std::locale());
}

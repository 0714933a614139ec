// Run-time loading of shared libraries by name or path.
#include "Jovix/JXDynamicLibrary.h"
#include "Jovix/JXString.h"
#include "support/TempRoot.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <memory>

namespace {

std::unique_ptr<IJXDynamicLibrary> Load(const wchar_t* path)
{
    return std::unique_ptr<IJXDynamicLibrary>(IJXDynamicLibrary::Load(CJXString(path)));
}

} // namespace

TEST(LJXDynamicLibrary, LoadsTheXmlLibraryByNameAndLooksUpItsFunctions)
{
    auto library = Load(L"libxml2.so.2");
    ASSERT_NE(library, nullptr);
    EXPECT_NE(library->GetAddress("xmlParseChunk"), nullptr);
    EXPECT_NE(library->GetAddress("xmlMemGet"), nullptr);
    EXPECT_EQ(library->GetAddress("xmlNoSuchFunctionAnywhere"), nullptr);
    EXPECT_EQ(library->GetAddress(nullptr), nullptr);
}

TEST(LJXDynamicLibrary, KeepsTheLibrarySymbolsOutOfTheGlobalNamespace)
{
    auto library = Load(L"libxml2.so.2");
    ASSERT_NE(library, nullptr);
    // This program does not link the library; loaded locally, its symbols
    // must not become visible to everything else in the process.
    EXPECT_EQ(dlsym(RTLD_DEFAULT, "xmlParseChunk"), nullptr);
}

TEST(LJXDynamicLibrary, AnswersNullForWhatCannotBeLoaded)
{
    PackhallTest::TempDir dir;
    PackhallTest::WriteFile(dir / "not-a-library.so", "just text\n");
    CJXString textFile(CJXString::FromUTF8String((dir / "not-a-library.so").string().c_str()));
    CJXString missing(CJXString::FromUTF8String((dir / "missing.so").string().c_str()));

    EXPECT_EQ(IJXDynamicLibrary::Load(textFile), nullptr);
    EXPECT_EQ(IJXDynamicLibrary::Load(missing), nullptr);
    EXPECT_EQ(IJXDynamicLibrary::Load(CJXString::FromUTF8String(dir.Str().c_str())), nullptr);
    // An empty path would otherwise open the running program itself.
    EXPECT_EQ(IJXDynamicLibrary::Load(CJXString()), nullptr);
    EXPECT_EQ(IJXDynamicLibrary::Load(CJXString(L"")), nullptr);
}

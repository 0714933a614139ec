/*
 * Tests how desktop entry Exec values are written and read back. MakeDesktopExecValue quotes an
 * argument list into one value, ParseDesktopExecValue splits a value back into arguments, and
 * ReadDesktopEntryCommand reads a file's main-group Exec and parses it. The round-trip test checks
 * that parsing undoes writing for paths with quotes, shell characters, percent signs and UTF-8.
 * Other cases cover values written elsewhere, whose field codes are dropped, and values or files
 * that are refused.
 */
#include "Tools/PlatformSpecificFunctions/Linux/LProcess.h"

#include "support/TempRoot.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using Packhall::Linux::MakeDesktopExecValue;
using Packhall::Linux::ParseDesktopExecValue;
using Packhall::Linux::ReadDesktopEntryCommand;

TEST(DesktopExecValue, QuotesEveryArgumentAndEscapesReservedCharacters)
{
    EXPECT_EQ(MakeDesktopExecValue({"/opt/Kestrova Packhall/KVPHAutostart"}),
              "\"/opt/Kestrova Packhall/KVPHAutostart\"");
    // Inside quotes " ` $ and \ get a backslash; the value's own escaping
    // then doubles every backslash; % is doubled so it is no field code.
    EXPECT_EQ(MakeDesktopExecValue({"/a\"b`c$d\\e%f"}),
              "\"/a\\\\\"b\\\\`c\\\\$d\\\\\\\\e%%f\"");
    // Each argument is quoted on its own, and the quoted arguments are joined by one space.
    EXPECT_EQ(MakeDesktopExecValue({"/bin/x", "-a b"}), "\"/bin/x\" \"-a b\"");
}

TEST(DesktopExecValue, RefusesWhatOneLineCannotCarry)
{
    // An empty result is the refusal. A newline or carriage return would break the key file's
    // line, and an empty argument is refused too.
    EXPECT_EQ(MakeDesktopExecValue({"/a\nb"}), "");
    EXPECT_EQ(MakeDesktopExecValue({"/a\rb"}), "");
    EXPECT_EQ(MakeDesktopExecValue({""}), "");
}

TEST(DesktopExecValue, ReadsBackWhatItWrites)
{
    const std::vector<std::string> paths = {
        "/usr/bin/plain",
        "/opt/Kestrova Tollace/Packhall/KVPHAutostart",
        "/tmp/quote\"d/$HOME/`id`/back\\slash/100%/;rm -rf ~/*",
        "/tmp/'single' (paren) <x> |pipe| &amp #hash ?q",
        "/tmp/\xc3\xbcml\xc3\xa4ut",
    };
    for (const auto& p : paths) {
        // The second argument checks that splitting keeps the path whole beside it.
        auto parsed = ParseDesktopExecValue(MakeDesktopExecValue({p, "--flag"}));
        ASSERT_TRUE(parsed.has_value()) << p;
        EXPECT_EQ(*parsed, (std::vector<std::string>{p, "--flag"})) << p;
    }
}

TEST(DesktopExecValue, ParsesEntriesOthersWrote)
{
    struct Case {
        std::string value;
        std::vector<std::string> expected;
    };
    // In the last case, key-file escaping turns four backslashes into two, and unquoting turns
    // those two into one.
    const Case cases[] = {
        {"/usr/bin/foo --bar %U", {"/usr/bin/foo", "--bar"}},
        {"\"/opt/my app/run\" %f", {"/opt/my app/run"}},
        {"/usr/bin/100%%", {"/usr/bin/100%"}},
        {"\"/a\\\\\\\\b\"", {"/a\\b"}},
    };
    for (const auto& c : cases) {
        auto parsed = ParseDesktopExecValue(c.value);
        ASSERT_TRUE(parsed.has_value()) << c.value;
        EXPECT_EQ(*parsed, c.expected) << c.value;
    }
    // These are refused: an unclosed quote, an unquoted ';', a backslash before 'q' inside quotes,
    // and a trailing lone backslash.
    for (const char* bad : {"\"/unclosed", "/bin/a;b", "\"/x\\q\"", "trailing\\"})
        EXPECT_FALSE(ParseDesktopExecValue(bad).has_value()) << bad;
}

TEST(DesktopExecValue, ReadsTheExecOfTheMainGroupOfAnEntryFile)
{
    PackhallTest::TempDir dir;
    struct Case {
        std::string text;
        std::optional<std::vector<std::string>> expected;
    };
    // In the first case, the spaces around '=' and the escaped leading space are skipped. The
    // second shows that Exec is taken only from the [Desktop Entry] group.
    const Case cases[] = {
        {"# comment\n[Desktop Entry]\nName=x\nExec = \\s\"/opt/my app/run\" --a %U\n",
         std::vector<std::string>{"/opt/my app/run", "--a"}},
        {"[Desktop Action new]\nExec=/bin/action\n[Desktop Entry]\nExec=/bin/main\n",
         std::vector<std::string>{"/bin/main"}},
        {"[Desktop Entry]\nName=no command\n", std::nullopt},
        {"[Desktop Entry]\nExec=\"/x\\\\q\"\n", std::nullopt},
        {"not a key file\n", std::nullopt},
    };
    for (const auto& c : cases) {
        PackhallTest::WriteFile(dir / "entry.desktop", c.text);
        EXPECT_EQ(ReadDesktopEntryCommand(dir / "entry.desktop"), c.expected) << c.text;
    }
    // A missing file yields no value, as an unparsable one does.
    EXPECT_FALSE(ReadDesktopEntryCommand(dir / "missing.desktop").has_value());
}

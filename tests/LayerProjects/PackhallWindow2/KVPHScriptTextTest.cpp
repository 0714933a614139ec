#include "LayerProjects/PackhallWindow2/kvphwnd/KVPHScriptText.h"

#include <gtest/gtest.h>

TEST(KVPHScriptTextTest, EscapesWhatWouldEndOrBendASingleQuotedLiteral)
{
    const struct {
        std::string text;
        std::string body;
    } cases[] = {
        {"KVPH_ABOUT", "KVPH_ABOUT"},
        {"", ""},
        {"it's", "it\\'s"},
        {"a\\b", "a\\\\b"},
        {"\\'", "\\\\\\'"},
        {"say \"hi\"", "say \\\"hi\\\""},
        {"line\nbreak\r\ttab", "line\\nbreak\\r\\ttab"},
        {std::string("nul\0x", 5), "nul\\x00x"},
        {"\x01\x1f\x7f", "\\x01\\x1F\\x7F"},
        {"\xE2\x80\xA8|\xE2\x80\xA9", "\\u2028|\\u2029"},
        {"Gr\xC3\xBC\xC3\x9F\xE2\x82\xAC", "Gr\xC3\xBC\xC3\x9F\xE2\x82\xAC"}, // other UTF-8 stays
        {"');alert(1);//", "\\');alert(1);//"},
        {"</script>", "</script>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.body, KVPHEscapeScriptString(c.text));
    }
}

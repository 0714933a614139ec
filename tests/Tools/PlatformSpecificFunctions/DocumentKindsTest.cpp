// The judgement of a document's bytes on documents of every length: a
// document cut short anywhere in its kind's signature is not of the kind, and
// no length or content makes the judge fail.
#include "Tools/PlatformSpecificFunctions/LinkDocuments.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <random>
#include <string>
#include <vector>

namespace {

using K = Packhall::EDocumentKind_t;

struct SSignature {
    K kind;
    std::string bytes;     // the start of a document of the kind
    std::size_t shortest;  // the fewest of these bytes that are of the kind
};

const std::vector<SSignature>& Signatures()
{
    static const std::vector<SSignature> signatures = {
        {K::ePng, std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16), 8},
        {K::eJpeg, "\xFF\xD8\xFF\xE0", 3},
        {K::eGif, "GIF89a\x01\x00", 6},
        {K::eBmp, "BM" + std::string(30, '\0'), 26},
        {K::eWebp, "RIFF\x24\0\0\0WEBPVP8 " + std::string(4, '\0'), 12},
        {K::eTiff, std::string("II*\0\x08\0\0\0", 8), 4},
        {K::ePdf, "%PDF-1.4\n", 5},
        {K::eText, "Plain words.\n", 1},
        {K::eExcelSheet, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1\0\0", 8},
        {K::eExcelWorkbook, "PK\x03\x04\x14\0", 4},
        {K::eHostDocument, "kestrova diagram", 1},
    };
    return signatures;
}

} // namespace

// Every kind with every prefix of its signature: of the kind from the
// shortest prefix that holds the whole signature on, not before, and never a
// failure (a WebP document of four to seven bytes once ended the program that
// judged it).
TEST(DocumentKinds, EveryPrefixOfASignatureIsJudgedWithoutFailing)
{
    for (const SSignature& signature : Signatures()) {
        for (std::size_t length = 0; length <= signature.bytes.size(); ++length) {
            const std::string prefix = signature.bytes.substr(0, length);
            SCOPED_TRACE(std::to_string(static_cast<int>(signature.kind)) + " with " + std::to_string(length) +
                         " bytes");
            bool judged = false;
            EXPECT_NO_THROW(judged = Packhall::DocumentBytesAreOfKind(signature.kind, prefix));
            EXPECT_EQ(judged, length >= signature.shortest);
        }
    }
}

// Documents of 0 to 16 bytes, made of the signatures' bytes and of bytes
// drawn at random (the same each run), judged as every kind and as the
// start of markup: no judgement fails.
TEST(DocumentKinds, NoDocumentOfAnyShortLengthMakesAJudgementFail)
{
    std::vector<std::string> pieces;
    for (const SSignature& signature : Signatures())
        pieces.push_back(signature.bytes);
    for (const char* piece : {"<", "<?xml encoding='UTF-16'?>", "\xFF\xFE<\0", "\xEF\xBB\xBF<", "&#x3A;", "#!"})
        pieces.emplace_back(piece);
    std::mt19937 random(20260301);
    std::size_t runs = 0;
    for (std::size_t length = 0; length <= 16; ++length) {
        std::vector<std::string> documents;
        for (const std::string& piece : pieces) {
            std::string document = piece.substr(0, length);
            while (document.size() < length)
                document += static_cast<char>(random() & 0xFF);
            documents.push_back(document);
        }
        for (int i = 0; i < 2000; ++i) {
            std::string document;
            while (document.size() < length)
                document += static_cast<char>(random() & 0xFF);
            documents.push_back(document);
        }
        for (const std::string& document : documents) {
            for (const SSignature& signature : Signatures()) {
                EXPECT_NO_THROW(Packhall::DocumentBytesAreOfKind(signature.kind, document))
                    << static_cast<int>(signature.kind) << " " << length;
                ++runs;
            }
            EXPECT_NO_THROW(Packhall::DocumentBytesAreOfKind(K::eNone, document));
            EXPECT_NO_THROW(Packhall::DocumentStartsAsMarkup(document));
        }
    }
    EXPECT_GT(runs, 17u * 2000u * Signatures().size());
}

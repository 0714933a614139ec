#include "support/HashFlood.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <string_view>

namespace PackhallTest {

namespace {

// The C++ library's hash of a text (MurmurHash64A with a fixed seed) works
// on 8-byte blocks: state = (state ^ Mix(block)) * kMul. Both steps can be
// undone, so for a state before a block and any state wanted after it, the
// one block that leads there is known. A pair of blocks whose first is
// chosen at random and whose second is that block gives, from one state,
// always the same state after it; where the second block happens to be made
// of the allowed characters (about one in 5,000 tries), the pair is kept.
// Texts of two such places, each with many pairs to choose from, all
// reach one state, and so one hash.
constexpr std::uint64_t kMul = 0xc6a4a7935bd1e995ull;
constexpr std::uint64_t kSeed = 0xc70f6907ull;
constexpr std::size_t kPlaces = 2; // texts of 32 bytes

// Printable ASCII but for the blank and what XML or a list line treats apart.
bool Allowed(unsigned char c)
{
    return c > ' ' && c < 0x7f && c != '"' && c != '\'' && c != '<' && c != '>' && c != '&';
}

std::uint64_t ShiftMix(std::uint64_t v)
{
    return v ^ (v >> 47);
}

std::uint64_t Inverse(std::uint64_t odd)
{
    std::uint64_t x = odd; // right in the lowest 3 bits; each step doubles them
    for (int i = 0; i < 5; ++i)
        x *= 2 - odd * x;
    return x;
}

std::uint64_t Mix(std::uint64_t block)
{
    return ShiftMix(block * kMul) * kMul;
}

std::uint64_t Unmix(std::uint64_t mixed, std::uint64_t inverse)
{
    return ShiftMix(mixed * inverse) * inverse;
}

bool Allowed(std::uint64_t block)
{
    for (int i = 0; i < 8; ++i)
        if (!Allowed(static_cast<unsigned char>(block >> (8 * i))))
            return false;
    return true;
}

std::string Bytes(std::uint64_t block)
{
    std::string text(8, '\0');
    for (int i = 0; i < 8; ++i)
        text[i] = static_cast<char>(block >> (8 * i));
    return text;
}

// A block of the allowed characters, a letter first.
std::uint64_t RandomBlock(std::mt19937_64& random)
{
    static const std::string letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    static const std::string allowed = [] {
        std::string all;
        for (int c = 0; c < 0x80; ++c)
            if (Allowed(static_cast<unsigned char>(c)))
                all += static_cast<char>(c);
        return all;
    }();
    std::uint64_t bits = random();
    std::uint64_t block = static_cast<unsigned char>(letters[bits % letters.size()]);
    bits /= letters.size();
    for (int i = 1; i < 8; ++i, bits /= allowed.size())
        block |= std::uint64_t(static_cast<unsigned char>(allowed[bits % allowed.size()])) << (8 * i);
    return block;
}

} // namespace

std::vector<std::string> TextsOfOneStdHash(std::size_t count)
{
    const std::uint64_t inverse = Inverse(kMul);
    std::mt19937_64 random(20261216);
    std::uint64_t state = kSeed ^ (kPlaces * 16 * kMul);
    std::size_t choicesEach = 1;
    while (choicesEach * choicesEach < count)
        ++choicesEach;
    std::vector<std::vector<std::string>> places(kPlaces);
    for (std::vector<std::string>& choices : places) {
        const std::uint64_t first = RandomBlock(random);
        const std::uint64_t second = RandomBlock(random);
        const std::uint64_t next = (((state ^ Mix(first)) * kMul) ^ Mix(second)) * kMul;
        choices.push_back(Bytes(first) + Bytes(second));
        while (choices.size() < choicesEach) {
            const std::uint64_t block = RandomBlock(random);
            const std::uint64_t forced = Unmix(((state ^ Mix(block)) * kMul) ^ (next * inverse), inverse);
            if (Allowed(forced))
                choices.push_back(Bytes(block) + Bytes(forced));
        }
        state = next;
    }
    std::vector<std::string> texts;
    for (std::size_t n = 0; texts.size() < count; ++n) {
        std::string text;
        for (std::size_t place = 0, rest = n; place < kPlaces; ++place, rest /= choicesEach)
            text += places[place][rest % choicesEach];
        texts.push_back(std::move(text));
    }
    return texts;
}

bool ShareOneStdHash(const std::vector<std::string>& texts)
{
    for (const std::string& text : texts)
        if (std::hash<std::string_view>()(text) != std::hash<std::string_view>()(texts.front()))
            return false;
    return true;
}

std::string NumberedText(std::size_t number, std::size_t length, char fill)
{
    const std::string digits = std::to_string(number);
    return std::string(length > digits.size() ? length - digits.size() : 0, fill) + digits;
}

std::vector<std::string> NumberedTexts(std::size_t count, std::size_t length, char fill)
{
    std::vector<std::string> texts;
    for (std::size_t n = 0; n < count; ++n)
        texts.push_back(NumberedText(n, length, fill));
    return texts;
}

STimeRatio TimeRatioOf(const std::function<void()>& crafted, const std::function<void()>& ordinary, int runs,
                       const std::function<void(bool crafted)>& prepare)
{
    const auto seconds = [&](const std::function<void()>& work) {
        if (prepare)
            prepare(&work == &crafted);
        const auto start = std::chrono::steady_clock::now();
        work();
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    STimeRatio best;
    for (int run = 0; run < runs; ++run) {
        const double c = seconds(crafted);
        const double o = seconds(ordinary);
        best.crafted = run == 0 ? c : std::min(best.crafted, c);
        best.ordinary = run == 0 ? o : std::min(best.ordinary, o);
    }
    return best;
}

} // namespace PackhallTest

/*
 * Computes SipHash over byte ranges and, through JXKeyedHash, under one 128-bit key per process.
 * ProcessKey builds that key on first use in a function-local static, whose initialization the
 * language makes thread-safe, so every overload on every thread hashes under the same key. DrawKey
 * fills the key from getrandom, or else mixes clocks, a stack address and the process id with
 * SipHash-2-4. JXSipHash runs SSipState through compression rounds for each 8-byte block, then for
 * one last block carrying the length, then through the final rounds.
 */
#include "Jovix/JXKeyedHash.h"

#include <chrono>
#include <cstring>

#include <sys/random.h>
#include <unistd.h>

namespace {

// bits must lie in 1 to 63, because a shift by 64 is undefined; the shown callers use 13, 16, 17,
// 21 and 32.
constexpr std::uint64_t RotateLeft(std::uint64_t value, int bits)
{
    return (value << bits) | (value >> (64 - bits));
}

struct SSipState {
    std::uint64_t v0, v1, v2, v3;

    // One SipRound. The rotation amounts and the order of steps are fixed by the algorithm, and
    // changing any of them changes every hash.
    void Round()
    {
        v0 += v1;
        v1 = RotateLeft(v1, 13);
        v1 ^= v0;
        v0 = RotateLeft(v0, 32);
        v2 += v3;
        v3 = RotateLeft(v3, 16);
        v3 ^= v2;
        v0 += v3;
        v3 = RotateLeft(v3, 21);
        v3 ^= v0;
        v2 += v1;
        v1 = RotateLeft(v1, 17);
        v1 ^= v2;
        v2 = RotateLeft(v2, 32);
    }
};

// Builds the value with bytes[0] as its lowest byte by walking from the last byte down: {0x01,
// 0x02} gives 0x0201. A count of 0 gives 0.
std::uint64_t LittleEndian(const unsigned char* bytes, std::size_t count)
{
    std::uint64_t value = 0;
    for (std::size_t i = count; i-- > 0;)
        value = value << 8 | bytes[i];
    return value;
}

struct SProcessKey {
    std::uint64_t k0 = 0;
    std::uint64_t k1 = 0;
};

// Sixteen bytes of the system's random source. Where it cannot answer (a
// kernel without getrandom, a sandbox that refuses it), the time, the process
// id and where the system placed this program's data stand in: still nothing
// a file written beforehand can know.
SProcessKey DrawKey()
{
    SProcessKey key;
    unsigned char bytes[16];
    std::size_t got = 0;
    // getrandom may return fewer bytes than asked, so the loop asks again for the remainder. A
    // zero or negative result ends the loop and leads to the fallback below.
    while (got < sizeof bytes) {
        const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
        if (n <= 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    if (got == sizeof bytes) {
        key.k0 = LittleEndian(bytes, 8);
        key.k1 = LittleEndian(bytes + 8, 8);
        return key;
    }
    // Each call keys on two of these values and hashes a third, so both key halves depend on both
    // clocks.
    const auto now = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    const auto wall = static_cast<std::uint64_t>(std::chrono::system_clock::now().time_since_epoch().count());
    const auto place = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(&key));
    const auto process = static_cast<std::uint64_t>(::getpid());
    key.k0 = JXSipHash<2, 4>(now, place, &wall, sizeof wall);
    key.k1 = JXSipHash<2, 4>(wall, process, &now, sizeof now);
    return key;
}

const SProcessKey& ProcessKey()
{
    static const SProcessKey key = DrawKey();
    return key;
}

} // namespace

template <int CompressionRounds, int FinalRounds>
std::uint64_t JXSipHash(std::uint64_t k0, std::uint64_t k1, const void* bytes, std::size_t length)
{
    SSipState s{k0 ^ 0x736f6d6570736575ull, k1 ^ 0x646f72616e646f6dull, k0 ^ 0x6c7967656e657261ull,
                k1 ^ 0x7465646279746573ull};
    const auto* in = static_cast<const unsigned char*>(bytes);
    // whole is length rounded down to a multiple of 8: 13 bytes give one full block and 5 bytes
    // left over.
    const std::size_t whole = length - length % 8;
    for (std::size_t at = 0; at < whole; at += 8) {
        std::uint64_t m;
        // memcpy reads the block without needing alignment. On a little-endian host the bytes are
        // already in the algorithm's order; on any other host the block is rebuilt byte by byte.
        std::memcpy(&m, in + at, 8);
        if constexpr (__BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__)
            m = LittleEndian(in + at, 8);
        s.v3 ^= m;
        for (int i = 0; i < CompressionRounds; ++i)
            s.Round();
        s.v0 ^= m;
    }
    // The last block: the bytes left over and the length's lowest byte.
    const std::uint64_t last = LittleEndian(in + whole, length % 8) | std::uint64_t(length & 0xff) << 56;
    // For 13 bytes, bytes 8 to 12 fill the low five bytes and 13 sits in the top byte. For exactly
    // 8 bytes nothing is left over, so last is just 8 << 56.
    s.v3 ^= last;
    for (int i = 0; i < CompressionRounds; ++i)
        s.Round();
    s.v0 ^= last;
    s.v2 ^= 0xff;
    for (int i = 0; i < FinalRounds; ++i)
        s.Round();
    return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

// The template is defined only in this file, so these two round counts are the only ones other
// files can link against.
template std::uint64_t JXSipHash<1, 3>(std::uint64_t, std::uint64_t, const void*, std::size_t);
template std::uint64_t JXSipHash<2, 4>(std::uint64_t, std::uint64_t, const void*, std::size_t);

std::uint64_t JXKeyedHash(std::string_view bytes)
{
    const SProcessKey& key = ProcessKey();
    return JXSipHash<1, 3>(key.k0, key.k1, bytes.data(), bytes.size());
}

std::uint64_t JXKeyedHash(std::wstring_view text)
{
    const SProcessKey& key = ProcessKey();
    // Hashes the raw wchar_t bytes, four per character on Linux, so the result differs from a hash
    // of the same text as UTF-8.
    return JXSipHash<1, 3>(key.k0, key.k1, text.data(), text.size() * sizeof(wchar_t));
}

std::uint64_t JXKeyedHash(std::uint64_t value)
{
    const SProcessKey& key = ProcessKey();
    // Hashes the value's 8 bytes in host order. Equal values match only within one process,
    // because the key changes from run to run.
    return JXSipHash<1, 3>(key.k0, key.k1, &value, sizeof value);
}

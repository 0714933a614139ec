#pragma once

// The hash of every table whose texts or keys a file or a server reply
// chooses. A fixed hash (the C++ library's std::hash is the same in every
// process) lets a file be made beforehand of thousands of texts that all land
// in one place of a table, so that each look-up walks all of them and
// reading the file costs the square of its size. SipHash-1-3 with a key
// drawn from the system's random source once per process gives no file a
// place to aim at. Usable from any thread.

#include <cstddef>
#include <cstdint>
#include <string_view>

// SipHash-c-d of the bytes under the 128-bit key (k0, k1): its two 8-byte
// halves read in little-endian order, as the algorithm's definition takes
// them. Instantiated for <1, 3> (the tables) and <2, 4> (its published test
// vectors).
template <int CompressionRounds, int FinalRounds>
std::uint64_t JXSipHash(std::uint64_t k0, std::uint64_t k1, const void* bytes, std::size_t length);

// The keyed hash of this process.
std::uint64_t JXKeyedHash(std::string_view bytes);
// Of a wide text: the bytes of its characters.
std::uint64_t JXKeyedHash(std::wstring_view text);
std::uint64_t JXKeyedHash(std::uint64_t value);

// The keyed hash as the standard unordered containers take it; for tables of
// std::string it finds string views too (with std::equal_to<>).
struct SJXKeyedHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view bytes) const { return JXKeyedHash(bytes); }
    std::size_t operator()(std::wstring_view text) const { return JXKeyedHash(text); }
    std::size_t operator()(std::uint64_t value) const { return JXKeyedHash(value); }
};

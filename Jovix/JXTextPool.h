#pragma once

// Compact tables for many small entries, where a node of the standard
// containers (and a string of the system's, a quarter of a kilobyte) would
// cost many times what an entry holds: a pool of texts, each held once and
// known by its number, and a set of 64-bit keys. Both are filled to three
// quarters at most and searched from the slot a hash picks (linear probing):
// the process's keyed hash (JXKeyedHash.h), so that no file can choose texts
// or keys that all land in one run of slots. Neither is thread-safe.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Texts numbered in the order they were first added. A text costs its bytes
// and some twenty more.
class CJXTextPool {
public:
    static constexpr std::uint32_t kNone = ~std::uint32_t(0);

    // The number of the text; it is added when new.
    std::uint32_t Add(std::string_view text);
    // The number of the text, or kNone.
    std::uint32_t Find(std::string_view text) const;
    // The text of a number below Size(); valid until the next Add.
    std::string_view Text(std::uint32_t number) const;
    std::size_t Size() const { return m_spans.size(); }
    // Room for that many texts of that many bytes in all: room not yet
    // written to costs no memory, and none is moved on the way.
    void Reserve(std::size_t texts, std::size_t bytes);
    void Clear();

private:
    void Grow();

    std::string m_bytes; // the texts one after another
    std::vector<std::pair<std::uint32_t, std::uint32_t>> m_spans; // offset and length of each
    std::vector<std::uint32_t> m_slots; // by hash: number + 1, 0 when free
};

// A set of 64-bit keys, all but the one with every bit set.
class CJXKeySet {
public:
    // False when the key was there already.
    bool Insert(std::uint64_t key);
    bool Contains(std::uint64_t key) const;
    std::size_t Size() const { return m_count; }
    // Room for that many keys without growing on the way.
    void Reserve(std::size_t keys);
    void Clear();

private:
    static constexpr std::uint64_t kFree = ~std::uint64_t(0);
    void Grow(std::size_t slots);

    std::size_t m_count = 0;
    std::vector<std::uint64_t> m_slots;
};

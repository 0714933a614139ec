/*
 * Keeps each text once in a single byte string, with an offset and length per number, and keeps
 * 64-bit keys in a flat array. Both are indexed by open addressing with linear probing. A hash is
 * scaled to a slot by multiplying, so a table of any size works. Add and Insert grow the table
 * before an entry would fill more than three quarters of it, so a free slot always ends a probe. A
 * grown table is rebuilt from the entries themselves.
 */
#include "Jovix/JXTextPool.h"

#include "Jovix/JXKeyedHash.h"

#include <algorithm>

namespace {

// The slot a hash picks: its place in the table's size, so that a table is
// sized to what it holds rather than to a power of two.
std::size_t SlotOf(std::uint64_t hash, std::size_t size)
{
    // The high 64 bits of hash × size always fall in 0..size-1. For example, hash 2^63 with size
    // 20 gives slot 10.
    return static_cast<std::size_t>((static_cast<unsigned __int128>(hash) * size) >> 64);
}

std::size_t NextSlot(std::size_t slot, std::size_t size)
{
    // Wraps from the last slot back to the first.
    return slot + 1 == size ? 0 : slot + 1;
}

// A table size for that many entries: at least 16 slots, at most three
// quarters of them used.
std::size_t SizeFor(std::size_t entries)
{
    // For example, 12 entries give 12/3*4+4 = 20 slots. Since 12*4 = 48 is not above 20*3 = 60,
    // the new table is not crowded at once.
    return std::max<std::size_t>(16, entries / 3 * 4 + 4);
}

bool Crowded(std::size_t entries, std::size_t size)
{
    // Integer form of entries/size > 3/4. With no slots at all, any entry counts as crowded, so
    // the first Add or Insert creates the table.
    return entries * 4 > size * 3;
}

} // namespace

// ---------------------------------------------------------------- text pool

std::uint32_t CJXTextPool::Find(std::string_view text) const
{
    // Before the first Add there are no slots to probe.
    if (m_slots.empty())
        return kNone;
    // Slots hold number + 1 so that 0 can mark a free slot. A text is always stored in the first
    // free slot of its run, so reaching a free slot proves it is absent.
    for (std::size_t at = SlotOf(JXKeyedHash(text), m_slots.size());; at = NextSlot(at, m_slots.size())) {
        if (m_slots[at] == 0)
            return kNone;
        if (Text(m_slots[at] - 1) == text)
            return m_slots[at] - 1;
    }
}

std::uint32_t CJXTextPool::Add(std::string_view text)
{
    // Growing before probing keeps the slot found below valid for the table the text goes into.
    if (Crowded(m_spans.size() + 1, m_slots.size()))
        Grow();
    std::size_t at = SlotOf(JXKeyedHash(text), m_slots.size());
    for (; m_slots[at] != 0; at = NextSlot(at, m_slots.size()))
        if (Text(m_slots[at] - 1) == text)
            return m_slots[at] - 1;
    // Numbers follow the order of m_spans, to which only Add appends.
    const auto number = static_cast<std::uint32_t>(m_spans.size());
    m_spans.emplace_back(static_cast<std::uint32_t>(m_bytes.size()), static_cast<std::uint32_t>(text.size()));
    m_bytes.append(text);
    m_slots[at] = number + 1;
    return number;
}

std::string_view CJXTextPool::Text(std::uint32_t number) const
{
    const auto& [offset, length] = m_spans[number];
    return std::string_view(m_bytes).substr(offset, length);
}

void CJXTextPool::Reserve(std::size_t texts, std::size_t bytes)
{
    m_spans.reserve(texts);
    m_bytes.reserve(bytes);
}

void CJXTextPool::Grow()
{
    // The old table is released before the new one is allocated, since the texts in m_spans are
    // enough to rebuild it.
    std::vector<std::uint32_t>().swap(m_slots);
    // The new table is sized for twice the texts plus one. For example, 12 texts give SizeFor(25)
    // = 36 slots.
    m_slots.resize(SizeFor(m_spans.size() * 2 + 1));
    for (std::uint32_t number = 0; number < m_spans.size(); ++number) {
        std::size_t at = SlotOf(JXKeyedHash(Text(number)), m_slots.size());
        // Texts are distinct, so placing one needs only the next free slot and no comparison.
        while (m_slots[at] != 0)
            at = NextSlot(at, m_slots.size());
        m_slots[at] = number + 1;
    }
}

void CJXTextPool::Clear()
{
    // Swapping with empty containers frees their memory, which clear() would keep.
    std::string().swap(m_bytes);
    std::vector<std::pair<std::uint32_t, std::uint32_t>>().swap(m_spans);
    std::vector<std::uint32_t>().swap(m_slots);
}

// ------------------------------------------------------------------ key set

bool CJXKeySet::Insert(std::uint64_t key)
{
    // Grows to room for about twice the keys, so Insert does not rebuild on every call.
    if (Crowded(m_count + 1, m_slots.size()))
        Grow(SizeFor(m_count * 2 + 1));
    std::size_t at = SlotOf(JXKeyedHash(key), m_slots.size());
    // A run of taken slots ends at kFree, which is why that value cannot be stored as a key.
    for (; m_slots[at] != kFree; at = NextSlot(at, m_slots.size()))
        if (m_slots[at] == key)
            return false;
    m_slots[at] = key;
    ++m_count;
    return true;
}

bool CJXKeySet::Contains(std::uint64_t key) const
{
    if (m_slots.empty())
        return false;
    for (std::size_t at = SlotOf(JXKeyedHash(key), m_slots.size()); m_slots[at] != kFree;
         at = NextSlot(at, m_slots.size()))
        if (m_slots[at] == key)
            return true;
    return false;
}

void CJXKeySet::Reserve(std::size_t keys)
{
    // Grows only when the keys would fill more than three quarters of the current table. For
    // example, 100 keys need more than the 16-slot minimum and get SizeFor(100) = 136 slots.
    if (Crowded(keys, m_slots.size()))
        Grow(SizeFor(keys));
}

void CJXKeySet::Grow(std::size_t slots)
{
    // A fresh all-free table is swapped in, and the old one is then walked to place each stored
    // key again.
    std::vector<std::uint64_t> old(slots, kFree);
    old.swap(m_slots);
    for (const std::uint64_t key : old) {
        if (key == kFree)
            continue;
        std::size_t at = SlotOf(JXKeyedHash(key), m_slots.size());
        while (m_slots[at] != kFree)
            at = NextSlot(at, m_slots.size());
        m_slots[at] = key;
    }
}

void CJXKeySet::Clear()
{
    m_count = 0;
    std::vector<std::uint64_t>().swap(m_slots);
}

#pragma once

// Dotted version number of catalogue items, areas and installed content
// ("2.0.0.1275"), with numeric ordering and a text form.

#include "Jovix/JXString.h"

#include <cstdint>
#include <vector>

class CVersion {
public:
    // An empty, invalid version: it never compares as lower, higher, equal or
    // unequal, and its text form is empty.
    CVersion();
    // Parses the text at every "."; pieces that are not a non-negative number
    // are dropped. The result is valid even when no part survived.
    CVersion(CJXString text);

    bool operator<(const CVersion& other) const;
    bool operator>(const CVersion& other) const;
    bool operator==(const CVersion& other) const;
    // True only when both are valid and not equal.
    bool operator!=(const CVersion& other) const;

    // The parts joined with "."; empty for an invalid version or one without
    // parts.
    CJXString ToString() const;

private:
    std::vector<std::uint32_t> m_parts;  // most significant first
    bool m_valid;
};

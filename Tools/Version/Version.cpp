/*
 * Version numbers are split at dots into unsigned parts, compared part by part from the most
 * significant, and written back as dotted text. Only the default-constructed version is invalid.
 */
#include "Tools/Version/Version.h"

CVersion::CVersion() : m_valid(false) {}

CVersion::CVersion(CJXString text) : m_valid(true)
{
    std::vector<CJXString> pieces;
    text.Split(L".", pieces);
    for (const CJXString& piece : pieces) {
        bool ok = false;
        int value = piece.ToInteger(&ok);
        // A piece such as "x" or "-1" is dropped without leaving a gap, so "2.x.3" gives the parts
        // 2 and 3, the same as "2.3".
        if (ok && value >= 0)
            m_parts.push_back(static_cast<std::uint32_t>(value));
    }
}

bool CVersion::operator<(const CVersion& other) const
{
    if (!m_valid || !other.m_valid)
        return false;
    // Example: "2.0.0.1275" against "2.0.1" compares three parts; they first differ at index 2 (0
    // < 1), so the first is lower.
    size_t common = m_parts.size() < other.m_parts.size() ? m_parts.size() : other.m_parts.size();
    for (size_t i = 0; i < common; ++i) {
        if (m_parts[i] != other.m_parts[i])
            return m_parts[i] < other.m_parts[i];
    }
    // When all common parts are equal, the shorter version is lower, so "2.0" < "2.0.0".
    return m_parts.size() < other.m_parts.size();
}

bool CVersion::operator>(const CVersion& other) const
{
    return other < *this;
}

bool CVersion::operator==(const CVersion& other) const
{
    return m_valid && other.m_valid && m_parts == other.m_parts;
}

bool CVersion::operator!=(const CVersion& other) const
{
    return m_valid && other.m_valid && m_parts != other.m_parts;
}

CJXString CVersion::ToString() const
{
    CJXString text;
    if (!m_valid)
        return text;
    for (size_t i = 0; i < m_parts.size(); ++i) {
        if (i > 0)
            text += L".";
        text += CJXString::FromFormat(L"%d", static_cast<int>(m_parts[i]));
    }
    return text;
}

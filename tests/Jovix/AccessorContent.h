// The bytes a memory-file accessor holds, for the stream tests' checks.
#pragma once

#include "Jovix/JXMemoryFileAccessor.h"

#include <string>

namespace JovixTesting {

inline std::string Content(const CJXMemoryFileBaseAccessor& accessor)
{
    return std::string(accessor.GetBuffer(), static_cast<std::size_t>(accessor.GetLength()));
}

} // namespace JovixTesting

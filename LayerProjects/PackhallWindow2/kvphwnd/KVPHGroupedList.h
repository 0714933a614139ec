#pragma once
// The grouped item list that the list pages are built from: groups of
// (area record, item records) in the shape the collections hand out, but
// holding deep copies that the list owns, so it can be filtered and written
// without any collection lock held.

#include "Model/SolutionInfo.h"

#include <memory>
#include <vector>

struct KVPHGroup {
    std::unique_ptr<Packhall::ISolutionInfo> area; // null for a group without area record
    std::vector<std::unique_ptr<Packhall::ISolutionInfo>> items;
};

typedef std::vector<KVPHGroup> KVPHGroupedList;

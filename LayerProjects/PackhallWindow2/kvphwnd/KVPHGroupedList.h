#pragma once
// The grouped item list that the list pages are built from: groups of
// (area record, item records) in the shape the collections hand out, but
// holding copies that the list owns, so it can be filtered and written
// without any collection lock held. Area records are whole copies; item
// records carry what a list uses (identifier, version and title): a catalogue
// page copies thousands of them for every request.

#include "Model/SolutionInfo.h"

#include <memory>
#include <vector>

struct KVPHGroup {
    std::unique_ptr<Packhall::ISolutionInfo> area; // null for a group without area record
    std::vector<std::unique_ptr<Packhall::ISolutionInfo>> items;
};

typedef std::vector<KVPHGroup> KVPHGroupedList;

#pragma once
// The grouped item list that the list pages are built from: groups of
// (area record, item rows) in the shape the collections hand out, but holding
// copies that the list owns, so it can be filtered and written without any
// collection lock held. Area records are whole copies; an item row carries
// only what a list uses of its record: a catalogue page copies a row for each
// of many thousand items on every request.

#include "Model/SolutionInfo.h"

#include <memory>
#include <string>
#include <vector>

// The identifier keeps the record's wide text, so that look-ups and
// comparisons by identifier are the collections' own, and has its UTF-8 form
// beside it for the page and the search index; the title is the UTF-8 text
// the page shows.
struct KVPHListItem {
    std::wstring identifier;
    std::string identifierUtf8;
    std::string title;
    CVersion version;
};

struct KVPHGroup {
    std::unique_ptr<Packhall::ISolutionInfo> area; // null for a group without area record
    std::vector<KVPHListItem> items;
};

typedef std::vector<KVPHGroup> KVPHGroupedList;

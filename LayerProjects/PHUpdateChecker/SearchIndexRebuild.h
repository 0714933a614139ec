#pragma once
// The rebuild of the search index file "index.txt" that the window
// application reads: the words of the installed content and of the catalogue
// titles.

namespace Packhall {

// Builds the index from scratch and writes it; false when it could not be
// built or written.
bool RebuildSearchIndexFile();

} // namespace Packhall

#pragma once
// Command files that tell a running host application of the suite about a
// solution placed in or removed from the content folder. Each file goes into
// the host's drop folder <content folder>/AREA_KVTOLLACE/<host code>/~Commands.
//
// The suite's interaction library, loaded from a fixed absolute path (a
// setting of the build, below the system root), tells where a host is
// installed through its C function
//     const wchar_t* FindApplication(int32_t host);
// which answers the host's program path or null; a host gets a command only
// while a process runs that program.

#include "Jovix/JXString.h"

#include <boost/filesystem/path.hpp>

#include <cstdint>
#include <string>
#include <vector>

class IJX_XMLNode;
class IJXDynamicLibrary;

namespace Packhall {

// 0 diagram editor, 1 project planner, 2 mind-map editor, -1 none.
typedef std::int32_t IAApplicationEnum;

namespace KVTLInteractionSymbols {
extern const char* const FindApplication;
}

// The path the interaction library is loaded from.
boost::filesystem::path InteractionLibraryPath();

IAApplicationEnum code2IAApplicationEnum(const CJXString& code);
// Appends the host of every "item" child that has a "code" child element;
// false for a null element.
bool GetReqApps(const IJX_XMLNode* requirements, std::vector<IAApplicationEnum>& hosts);
boost::filesystem::path GetPathToApplication(const IJXDynamicLibrary* library, IAApplicationEnum host);

// The command document as the hosts read it (UTF-8 XML); empty for a number
// that names no host.
std::string MakeCommandDocument(IAApplicationEnum host, const CJXString& name, const CJXString& path,
                                const CJXString& data);
// When the host runs: writes the command into its drop folder (made when
// missing) under a new unique name ending in ".kvtlcmd", whole (a temporary
// name renamed into place). Answers the file's path, or empty when nothing
// was written.
boost::filesystem::path CreateKVTLInteractionCommand(IAApplicationEnum host, const CJXString& name,
                                                     const CJXString& path, const CJXString& data);

// One command to one host; true when a command file was placed.
bool sendSolutionDidInstalledCommand(IAApplicationEnum host, const boost::filesystem::path& folder);
bool SendSolutionDidUnInstalledCommand(IAApplicationEnum host, const boost::filesystem::path& folder);
// "Solution Did Installed" to every host the requirements name; false for a
// null element.
bool SendSolutionDidInstalledCommand(const IJX_XMLNode* requirements, const boost::filesystem::path& folder);

} // namespace Packhall

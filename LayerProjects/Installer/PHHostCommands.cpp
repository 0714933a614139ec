/*
 * Drops command files that tell running suite host applications a solution was installed or
 * removed. A host number indexes kHosts for its folder code and recipient tag.
 * CreateKVTLInteractionCommand needs a valid host, a content folder and a running host program,
 * found through the interaction library's FindApplication. It then builds the XML with
 * MakeCommandDocument and writes it below the content folder. The Send functions wrap it, and the
 * requirements variant first collects host numbers through GetReqApps.
 */
#include "LayerProjects/Installer/PHHostCommands.h"

#include "Jovix/JXDynamicLibrary.h"
#include "Jovix/JXFileUtilities.h"
#include "Jovix/JXMemoryFileAccessor.h"
#include "Jovix/JX_XMLDocument.h"
#include "Jovix/JX_XMLNode.h"
#include "LayerProjects/Installer/PHInstallerFolders.h"
#include "LayerProjects/Installer/PHInstallerSupport.h"
#include "Model/DocumentXml.h"
#include "Model/PHItemsManager.h"
#include "Tools/PlatformSpecificFunctions/Linux/PlatformSpecificFunctions.h"
#include "Tools/PlatformSpecificFunctions/ProcessControl.h"

#include <boost/filesystem/operations.hpp>

#include <memory>
#include <string>
#include <cstdlib>
#include <unistd.h>

namespace fs = boost::filesystem;

namespace Packhall {

// Looked up by this exact name in the interaction library, so it must match the exported C
// function.
const char* const KVTLInteractionSymbols::FindApplication = "FindApplication";

namespace {

struct SHost {
    const wchar_t* code;
    const wchar_t* recipient;
};

// The index is the host number: host 1 has code "KVSAN", which names its drop subfolder, and
// recipient "SA", which goes into the Recipient attribute.
const SHost kHosts[] = {
    {L"KVORV", L"KV"},
    {L"KVSAN", L"SA"},
    {L"KVLUM", L"LU"},
};

// A name no other command file has: the process id and twelve random
// letters, so that two installers (of two users) never pick the same one.
std::string UniqueCommandName()
{
    // For example "cmd-4242-" plus twelve letters plus ".kvtlcmd".
    return "cmd-" + std::to_string(::getpid()) + "-" + JXFileUtilities::RandomLetters(12) + ".kvtlcmd";
}

const SHost* HostOf(IAApplicationEnum host)
{
    // The bounds match kHosts' three entries, so -1 from an unknown code gives null and no
    // command.
    return host >= 0 && host < 3 ? &kHosts[host] : nullptr;
}

typedef const wchar_t* (*FindApplication_t)(std::int32_t);

// True when the interaction library names the host's program and a process
// runs it.
bool IsHostRunning(IAApplicationEnum host)
{
    std::unique_ptr<IJXDynamicLibrary> library(IJXDynamicLibrary::Load(PathToString(InteractionLibraryPath())));
    // A library that cannot be loaded makes the host count as not running.
    if (!library)
        return false;
    const fs::path program = GetPathToApplication(library.get(), host);
    return !program.empty() && IsApplicationAlreadyRunning(program);
}

bool SendCommand(IAApplicationEnum host, const wchar_t* name, const fs::path& folder)
{
    // No data is passed, so the Data element carries only the Path attribute.
    return !CreateKVTLInteractionCommand(host, CJXString(name), PathToString(folder), CJXString()).empty();
}

} // namespace

fs::path InteractionLibraryPath()
{
    const fs::path configured(PACKHALL_INTERACTION_LIBRARY);
    // A relative configured path gives an empty path rather than one resolved against the working
    // directory.
    return configured.is_absolute() ? SystemPath(configured) : fs::path();
}

IAApplicationEnum code2IAApplicationEnum(const CJXString& code)
{
    for (IAApplicationEnum host = 0; host < 3; ++host)
        if (code == kHosts[host].code)
            return host;
    // Unknown codes still come back as -1, and GetReqApps appends them; HostOf rejects them later.
    return -1;
}

bool GetReqApps(const IJX_XMLNode* requirements, std::vector<IAApplicationEnum>& hosts)
{
    if (!requirements)
        return false;
    for (unsigned i = 0; i < requirements->GetNodeCount(); ++i) {
        const IJX_XMLNode* item = requirements->GetNode(i);
        // Children other than items are skipped, and items without a code child add nothing.
        if (item->GetName() != DocumentXml::sItemNode)
            continue;
        if (const IJX_XMLNode* code = item->FindFirstNode(DocumentXml::sCodeNode))
            hosts.push_back(code2IAApplicationEnum(code->GetCharacters()));
    }
    return true;
}

fs::path GetPathToApplication(const IJXDynamicLibrary* library, IAApplicationEnum host)
{
    if (!library)
        return fs::path();
    auto find = reinterpret_cast<FindApplication_t>(library->GetAddress(KVTLInteractionSymbols::FindApplication));
    // A missing symbol or a null answer both end in an empty path, which IsHostRunning reads as
    // not running.
    const wchar_t* path = find ? find(host) : nullptr;
    return path ? StringToPath(CJXString(path)) : fs::path();
}

std::string MakeCommandDocument(IAApplicationEnum host, const CJXString& name, const CJXString& path,
                                const CJXString& data)
{
    const SHost* recipient = HostOf(host);
    if (!recipient)
        return std::string();
    std::unique_ptr<IJX_XMLDocument> document(IJX_XMLDocument::CreateWithRootNodeName(CJXString(L"Command")));
    IJX_XMLNode* root = document->GetRootNode();
    root->SetAttribute(CJXString(L"Version"), 1u);
    root->SetAttribute(CJXString(L"SenderApplication"), L"PH");
    root->ProvideNode(CJXString(L"Name"))->SetValue(name);
    IJX_XMLNode* dataNode = root->ProvideNode(CJXString(L"Data"));
    dataNode->SetAttribute(CJXString(L"Path"), path);
    // An empty data string leaves the Data element without a value.
    if (!data.IsEmpty())
        dataNode->SetValue(data);
    root->SetAttribute(CJXString(L"Recipient"), recipient->recipient);

    CJXMemoryFileReadWriteAccessor memory;
    if (!document->WriteTo(memory) || !memory.GetBuffer())
        return std::string();
    // Takes exactly GetLength bytes and does not rely on a terminator in the buffer.
    const std::string bytes(memory.GetBuffer(), static_cast<size_t>(memory.GetLength()));
    return bytes;
}

fs::path CreateKVTLInteractionCommand(IAApplicationEnum host, const CJXString& name, const CJXString& path,
                                      const CJXString& data)
{
    const SHost* recipient = HostOf(host);
    const fs::path content = GetContentFolder();
    // The cheap checks come first; the library is loaded only when they pass.
    if (!recipient || content.empty() || !IsHostRunning(host))
        return fs::path();
    const std::string document = MakeCommandDocument(host, name, path, data);
    if (document.empty())
        return fs::path();

    // The drop folder lies in the shared content folder, where any user of
    // the group may plant a link: it is made and written without following
    // one. The name is new each time (the hosts read only names ending in
    // ".kvtlcmd", which the whole file gets by its rename).
    const std::string relative = std::string("AREA_KVTOLLACE/") + CJXString(recipient->code).GetUTF8Buffer() +
                                 "/~Commands/" + UniqueCommandName();
    // The file is written with mode 0644, readable by the hosts of other users.
    const bool written = JXFileUtilities::WriteFileWholeBelow(content.string(), relative, document, 0644);
    if (!written)
        InstallerLog("command file " + (content / relative).string() + " cannot be written");
    const fs::path target = content / relative;
    // The path comes back only when the write succeeded, which SendCommand turns into its boolean.
    return written ? target : fs::path();
}

bool sendSolutionDidInstalledCommand(IAApplicationEnum host, const fs::path& folder)
{
    return SendCommand(host, L"Solution Did Installed", folder);
}

bool SendSolutionDidUnInstalledCommand(IAApplicationEnum host, const fs::path& folder)
{
    return SendCommand(host, L"Solution Did Uninstalled", folder);
}

bool SendSolutionDidInstalledCommand(const IJX_XMLNode* requirements, const fs::path& folder)
{
    std::vector<IAApplicationEnum> hosts;
    if (!GetReqApps(requirements, hosts))
        return false;
    // Each host's result is ignored, so true means only that the element was read, even when no
    // host received a command.
    for (IAApplicationEnum host : hosts)
        sendSolutionDidInstalledCommand(host, folder);
    return true;
}

} // namespace Packhall

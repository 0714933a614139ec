#include "Jovix/JXFileUtilities.h"
#include "Jovix/JXLog.h"
#include "Model/Linux/PHPreferencesPlatformSepificFunctions.h"

#include "Jovix/JXSecretStore.h"
#include "Jovix/JXSharedFolder.h"
#include "Model/PathManager.h"
#include "Model/SharedFiles.h"
#include "Tools/PlatformSpecificFunctions/Linux/PlatformSpecificFunctions.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/filesystem/operations.hpp>
#include <plist/plist.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fs = boost::filesystem;
namespace pt = boost::posix_time;

namespace Packhall {

namespace {

const char kLastUpdateBalloonTimeKey[] = "LastUpdateBalloonTime";
const char kLastCheckupTimeKey[] = "LastCheckupTime";
const char kProductsCheckupServerTimeKey[] = "ProductsCheckupServerTime";
const char kProfileCheckupServerTimeKey[] = "ProfileCheckupServerTime";
const char kUValueFile[] = "UV.plist";

struct PlistDeleter {
    void operator()(plist_t node) const
    {
        if (node)
            plist_free(node);
    }
};
typedef std::unique_ptr<void, PlistDeleter> PlistPtr;

// ---- property-list files ------------------------------------------------

// The dictionary of the bytes; an empty dictionary when they hold none.
PlistPtr DictionaryOf(const std::string& bytes)
{
    plist_t root = nullptr;
    if (!bytes.empty() && bytes.size() < 0xffffffffu)
        plist_from_memory(bytes.data(), static_cast<uint32_t>(bytes.size()), &root);
    PlistPtr dict(root);
    if (!dict || plist_get_node_type(dict.get()) != PLIST_DICT)
        dict.reset(plist_new_dict());
    return dict;
}

// The file's dictionary; an empty dictionary when the file is missing, cannot
// be read or holds no dictionary.
PlistPtr ReadDictionary(const fs::path& file)
{
    std::ifstream in(file.string(), std::ios::binary);
    std::string bytes;
    if (in)
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return DictionaryOf(bytes);
}

// The same for a file of a folder other users can write into, read as every
// shared file is: never through a link, never from a FIFO, a small file only,
// and only in the XML form every program writes. A binary list may name one
// object from any number of places, and the library makes a copy of the
// object for each: a list of a hundred bytes can stand for billions of
// objects. One is passed over as a file that holds no dictionary, said once
// per version of the file.
PlistPtr ReadSharedDictionary(const fs::path& file)
{
    std::string bytes;
    ReadSharedFile(file, SSharedFileLimits::kInstallationId, bytes);
    if (bytes.compare(0, 6, "bplist") == 0) {
        static std::mutex toldLock;
        static std::optional<SharedFileVersion> told;
        struct stat status;
        const std::optional<SharedFileVersion> version =
            ::lstat(file.c_str(), &status) == 0 ? std::optional(SharedFileVersionOf(status)) : std::nullopt;
        std::lock_guard<std::mutex> guard(toldLock);
        if (!version || version != told)
            JXLog(EJXLogLevel::Notice, "%s not read: it is a binary property list, which no program writes",
                  JXLoggable(file.string()).c_str());
        told = version;
        bytes.clear();
    }
    return DictionaryOf(bytes);
}


// The dictionary's XML form; false when it cannot be had.
bool DictionaryBytes(plist_t dict, std::string& bytes)
{
    char* xml = nullptr;
    uint32_t length = 0;
    plist_to_xml(dict, &xml, &length);
    if (!xml)
        return false;
    bytes.assign(xml, length);
    plist_to_xml_free(xml);
    return true;
}

bool WriteDictionary(const fs::path& file, plist_t dict, mode_t mode)
{
    std::string bytes;
    return DictionaryBytes(dict, bytes) && JXFileUtilities::WriteFileWhole(file.string(), bytes, mode);
}

// ---- values -------------------------------------------------------------

plist_t Item(plist_t dict, const char* key)
{
    return plist_dict_get_item(dict, key);
}

bool GetUtf8(plist_t dict, const char* key, std::string& out)
{
    plist_t node = Item(dict, key);
    if (!node || plist_get_node_type(node) != PLIST_STRING)
        return false;
    uint64_t length = 0;
    const char* text = plist_get_string_ptr(node, &length);
    out.assign(text ? text : "", text ? static_cast<size_t>(length) : 0);
    return true;
}

CJXString GetText(plist_t dict, const char* key)
{
    std::string utf8;
    if (!GetUtf8(dict, key, utf8))
        return CJXString();
    return CJXString::FromUTF8String(utf8.c_str());
}

bool GetBool(plist_t dict, const char* key)
{
    plist_t node = Item(dict, key);
    if (!node || plist_get_node_type(node) != PLIST_BOOLEAN)
        return false;
    uint8_t value = 0;
    plist_get_bool_val(node, &value);
    return value != 0;
}

// An integer entry, or a string of digits; 0 otherwise and above 32 bits.
unsigned GetUnsigned(plist_t dict, const char* key)
{
    plist_t node = Item(dict, key);
    if (!node)
        return 0;
    uint64_t value = 0;
    if (plist_get_node_type(node) == PLIST_UINT) {
        plist_get_uint_val(node, &value);
    } else {
        std::string text;
        if (!GetUtf8(dict, key, text) || text.empty() || text.size() > 10)
            return 0;
        for (char c : text) {
            if (c < '0' || c > '9')
                return 0;
            value = value * 10 + static_cast<uint64_t>(c - '0');
        }
    }
    return value <= 0xffffffffu ? static_cast<unsigned>(value) : 0;
}

void SetText(plist_t dict, const char* key, const CJXString& value)
{
    const char* utf8 = value.IsEmpty() ? "" : value.GetUTF8Buffer();
    plist_dict_set_item(dict, key, plist_new_string(utf8 ? utf8 : ""));
}

void SetBool(plist_t dict, const char* key, bool value)
{
    plist_dict_set_item(dict, key, plist_new_bool(value ? 1 : 0));
}

// ---- interval and time texts --------------------------------------------

std::string IntervalText(const pt::time_duration& interval)
{
    if (interval.is_not_a_date_time())
        return "PNV";
    if (interval.is_pos_infinity())
        return "P0";
    if (interval.is_special())
        return "";
    if (interval == IPreferencesManager::timeMonthInterval)
        return "P1M";
    if (interval == IPreferencesManager::timeWeekInterval)
        return "P1W";
    if (interval == IPreferencesManager::timeDayInterval)
        return "P1D";
    return "";
}

pt::time_duration IntervalFromText(const std::string& text)
{
    if (text == "PNV")
        return IPreferencesManager::timeOfflineInterval;
    if (text == "P0")
        return IPreferencesManager::timeNeverInterval;
    if (text == "P1M")
        return IPreferencesManager::timeMonthInterval;
    if (text == "P1D")
        return IPreferencesManager::timeDayInterval;
    return IPreferencesManager::timeWeekInterval;
}

std::string TimeText(const pt::ptime& time)
{
    return pt::to_iso_string(time);
}

// The basic ISO form "YYYYMMDDTHHMMSS[.ffffff]"; false for anything else,
// special values included. Never throws.
bool ParseTime(const std::string& text, pt::ptime& out)
{
    // Eight date digits, "T", six time digits, optionally "." and digits.
    if (text.size() < 15 || text[8] != 'T' || (text.size() > 15 && (text[15] != '.' || text.size() == 16)))
        return false;
    for (size_t i = 0; i < text.size(); ++i) {
        if (i == 8 || i == 15)
            continue;
        if (text[i] < '0' || text[i] > '9')
            return false;
    }
    auto number = [&text](size_t pos) { return (text[pos] - '0') * 10 + (text[pos + 1] - '0'); };
    if (number(9) > 23 || number(11) > 59 || number(13) > 59)
        return false;
    try {
        pt::ptime parsed = pt::from_iso_string(text);
        if (parsed.is_special())
            return false;
        out = parsed;
        return true;
    } catch (...) {
        JXLogCaught(EJXLogLevel::Warning, "reading a time of the preferences");
        return false;
    }
}

pt::ptime TimeOr(plist_t dict, const char* key, const pt::ptime& fallback)
{
    std::string text;
    pt::ptime parsed;
    if (GetUtf8(dict, key, text) && ParseTime(text, parsed))
        return parsed;
    return fallback;
}

// ---- secrets ------------------------------------------------------------

SJXSecretAttributes SecretAttributes(IPreferencesManager::ESecret_t which)
{
    SJXSecretAttributes attributes;
    attributes.service = kPreferencesSecretService;
    attributes.account = which == IPreferencesManager::SecretPassword ? kAccountPasswordSecretAccount
                                                                      : kProxyPasswordSecretAccount;
    return attributes;
}

// The password from the secret store, or else the profile's old entry; marks
// the secret pending when the old entry still has to move to the store.
CJXString LoadSecret(IPreferencesManager::ESecret_t which, plist_t dict, const char* legacyKey, bool& pending)
{
    pending = false;
    std::shared_ptr<IJXSecretStore> store = IJXSecretStore::GetInstance();
    SJXSecret found;
    if (store && store->Lookup(SecretAttributes(which), found) == IJXSecretStore::eSecretOk)
        return CJXString::FromUTF8String(found.secret.c_str());
    CJXString legacy = GetText(dict, legacyKey);
    pending = !legacy.IsEmpty();
    return legacy;
}

// Hands a changed password to the secret store (an emptied one is removed);
// true when the store took it.
bool StoreSecret(IPreferencesManager::ESecret_t which, const CJXString& value)
{
    std::shared_ptr<IJXSecretStore> store = IJXSecretStore::GetInstance();
    if (!store)
        return false;
    if (value.IsEmpty()) {
        IJXSecretStore::EResult_t result = store->Remove(SecretAttributes(which));
        return result == IJXSecretStore::eSecretOk || result == IJXSecretStore::eSecretNotFound;
    }
    const char* utf8 = value.GetUTF8Buffer();
    const char* label = which == IPreferencesManager::SecretPassword ? "Kestrova Packhall account password"
                                                                     : "Kestrova Packhall proxy password";
    return store->Store(SecretAttributes(which), label, utf8 ? utf8 : "") == IJXSecretStore::eSecretOk;
}

// Saves one pending password. When the store does not take it, an old
// profile entry that holds this very value is kept, so the password is not
// lost; a password is never newly written into the profile.
void SaveSecret(IPreferencesManager* preferences, IPreferencesManager::ESecret_t which, const CJXString& value,
                plist_t oldDict, plist_t newDict, const char* legacyKey)
{
    if (!preferences->IsSecretPending(which))
        return;
    if (StoreSecret(which, value)) {
        preferences->SetSecretPending(which, false);
        return;
    }
    if (!value.IsEmpty() && GetText(oldDict, legacyKey) == value)
        SetText(newDict, legacyKey, value);
}

} // namespace

fs::path GetUserProfilePath()
{
    return GetCurrUserConfigDirectory() / "Norvane" / "UserProfile.plist";
}

fs::path GetUValuePath()
{
    const fs::path folder = PathManager::GetMakerPreferencesDirectory();
    return folder.empty() ? fs::path() : folder / kUValueFile;
}

void LoadUserProfile(IPreferencesManager* preferences)
{
    PlistPtr holder = ReadDictionary(GetUserProfilePath());
    plist_t dict = holder.get();

    preferences->SetFirstName(GetText(dict, KVTLUserProfile::FirstName));
    preferences->SetLastName(GetText(dict, KVTLUserProfile::LastName));
    preferences->SetCompanyName(GetText(dict, KVTLUserProfile::Company));

    bool passwordPending = false;
    CJXString password =
        LoadSecret(IPreferencesManager::SecretPassword, dict, KVTLUserProfile::Password, passwordPending);
    preferences->SetLoginAndPassword(GetText(dict, KVTLUserProfile::Login), password);
    preferences->SetSecretPending(IPreferencesManager::SecretPassword, passwordPending);

    std::string interval;
    GetUtf8(dict, KVTLUserProfile::CheckUpInterval, interval);
    preferences->SetCheckupTimeInterval(IntervalFromText(interval));
    preferences->SetPaperSize(GetText(dict, KVTLUserProfile::PaperSize));
    preferences->SetMeasurement(GetText(dict, KVTLUserProfile::Measurement));
    preferences->SetHelpDeskId(GetText(dict, KVTLUserProfile::HelpDeskId));
    preferences->SetSHelpDeskId(GetText(dict, KVTLUserProfile::SHelpDeskId));
    preferences->SetKestrovaId(GetText(dict, KVTLUserProfile::KestrovaId));

    preferences->SetLastUpdateBalloonTime(
        TimeOr(dict, kLastUpdateBalloonTimeKey, pt::second_clock::local_time()));
    preferences->SetLastCheckupTime(TimeOr(dict, kLastCheckupTimeKey, pt::ptime(pt::not_a_date_time)));
    preferences->SetProductsCheckupServerTime(TimeOr(dict, kProductsCheckupServerTimeKey, pt::ptime(pt::neg_infin)));
    preferences->SetProfileCheckupServerTime(TimeOr(dict, kProfileCheckupServerTimeKey, pt::ptime(pt::neg_infin)));

    preferences->SetFirstRun(GetBool(dict, KVTLUserProfile::FirstRun));
    preferences->SetProxyType(GetText(dict, KVTLUserProfile::ProxyType));
    preferences->SetProxyHost(GetText(dict, KVTLUserProfile::ProxyHostname));
    preferences->SetProxyPort(GetUnsigned(dict, KVTLUserProfile::ProxyPort));
    preferences->UseProxyAuthorization(GetBool(dict, KVTLUserProfile::ProxyAuthorization));
    if (Item(dict, KVTLUserProfile::AutomaticProxyDetection))
        preferences->SetAutomaticProxyDetectionEnabled(GetBool(dict, KVTLUserProfile::AutomaticProxyDetection));
    preferences->SetProxyUsername(GetText(dict, KVTLUserProfile::ProxyUsername));

    bool proxyPending = false;
    preferences->SetProxyPassword(
        LoadSecret(IPreferencesManager::SecretProxyPassword, dict, KVTLUserProfile::ProxyPassword, proxyPending));
    preferences->SetSecretPending(IPreferencesManager::SecretProxyPassword, proxyPending);
}

void LoadKVTollace3(IPreferencesManager* preferences)
{
    const fs::path folder = PathManager::GetContentDirectory();
    preferences->SetGallerinePath(CJXString::FromUTF8String((folder.string() + "/").c_str()));
}

void LoadUValue(IPreferencesManager* preferences)
{
    // Where an earlier version kept the file (in the sticky maker folder
    // itself, where only the user who wrote it first could renew it) while
    // the shared folder holds none yet.
    fs::path file = GetUValuePath();
    struct stat st;
    if (::lstat(file.c_str(), &st) != 0 && errno == ENOENT)
        file = file.parent_path().parent_path() / kUValueFile;
    PlistPtr holder = ReadSharedDictionary(file);
    preferences->SetUnitIdAndValude(GetText(holder.get(), "uid"), GetText(holder.get(), "uValue"));
}

void LoadInstallType(IPreferencesManager* preferences)
{
    preferences->SetInstallType(CJXString(L"AllUsers"));
}

void WriteUserProfile(IPreferencesManager* preferences)
{
    const fs::path file = GetUserProfilePath();

    PlistPtr holder(plist_new_dict());
    plist_t dict = holder.get();
    SetText(dict, KVTLUserProfile::FirstName, preferences->GetFirstName());
    SetText(dict, KVTLUserProfile::LastName, preferences->GetLastName());
    SetText(dict, KVTLUserProfile::Company, preferences->GetCompanyName());
    SetText(dict, KVTLUserProfile::Login, preferences->GetLogin());
    plist_dict_set_item(dict, KVTLUserProfile::CheckUpInterval,
                        plist_new_string(IntervalText(preferences->GetCheckupTimeInterval()).c_str()));
    SetText(dict, KVTLUserProfile::PaperSize, preferences->GetPaperSize());
    SetText(dict, KVTLUserProfile::Measurement, preferences->GetMeasurement());
    SetText(dict, KVTLUserProfile::HelpDeskId, preferences->GetHelpDeskId());
    SetText(dict, KVTLUserProfile::SHelpDeskId, preferences->GetSHelpDeskId());
    SetText(dict, KVTLUserProfile::KestrovaId, preferences->GetKestrovaId());
    plist_dict_set_item(dict, kLastUpdateBalloonTimeKey,
                        plist_new_string(TimeText(preferences->GetLastUpdateBalloonTime()).c_str()));
    plist_dict_set_item(dict, kLastCheckupTimeKey,
                        plist_new_string(TimeText(preferences->GetLastCheckupTime()).c_str()));
    plist_dict_set_item(dict, kProductsCheckupServerTimeKey,
                        plist_new_string(TimeText(preferences->GetProductsCheckupServerTime()).c_str()));
    plist_dict_set_item(dict, kProfileCheckupServerTimeKey,
                        plist_new_string(TimeText(preferences->GetProfileCheckupServerTime()).c_str()));
    SetBool(dict, KVTLUserProfile::AutomaticProxyDetection, preferences->IsAutomaticProxyDetectionEnabled());
    SetText(dict, KVTLUserProfile::ProxyType, preferences->GetProxyType());
    SetText(dict, KVTLUserProfile::ProxyHostname, preferences->GetProxyHost());
    plist_dict_set_item(dict, KVTLUserProfile::ProxyPort, plist_new_uint(preferences->GetProxyPort()));
    SetBool(dict, KVTLUserProfile::ProxyAuthorization, preferences->IsProxyUsingAuthorization());
    SetText(dict, KVTLUserProfile::ProxyUsername, preferences->GetProxyUsername());
    SetBool(dict, KVTLUserProfile::FirstRun, preferences->IsFirstRun());

    PlistPtr old = ReadDictionary(file);
    SaveSecret(preferences, IPreferencesManager::SecretPassword, preferences->GetPassword(), old.get(), dict,
               KVTLUserProfile::Password);
    SaveSecret(preferences, IPreferencesManager::SecretProxyPassword, preferences->GetProxyPassword(), old.get(),
               dict, KVTLUserProfile::ProxyPassword);

    // The profile's folder is the user's own, closed to the others (also
    // where an earlier version made it open to all); a folder that is not
    // the user's own is not written into.
    if (!PathManager::ProvideUserConfigDirectory().empty())
        WriteDictionary(file, dict, 0600);
}

bool WriteUValue(IPreferencesManager* preferences)
{
    // The installation id is the machine's, shared by every user: any
    // user's programs renew it in the shared folder, replacing the file
    // whole through the folder's descriptor (whatever stands at the name is
    // replaced, never written through).
    const fs::path folder = PathManager::ProvideMakerPreferencesDirectory();
    const CJXSharedFolder shared = folder.empty() ? CJXSharedFolder() : CJXSharedFolder::Open(folder);
    PlistPtr holder(plist_new_dict());
    SetText(holder.get(), "uid", preferences->GetUnitId());
    SetText(holder.get(), "uValue", preferences->GetUnitValue());
    std::string bytes;
    return shared.IsOpen() && DictionaryBytes(holder.get(), bytes)
           && JXFileUtilities::WriteFileWholeIn(shared.Fd(), kUValueFile, bytes, 0644);
}

} // namespace Packhall

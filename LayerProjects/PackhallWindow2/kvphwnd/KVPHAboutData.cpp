/*
 * Builds the about box and the proxy form as JSON objects for the page, and writes the proxy form
 * back into the preferences. AboutInfoJson and PreferencesDataJson load the preferences manager
 * and pass name and value pairs to KVPHCompactJson, which escapes every key and value through
 * AppendEscaped. StorePreferencesDataJson goes the other way: it parses the page's JSON, requires
 * every member, converts the port and truth values, and saves only when the preferences loaded.
 * The password mask links the two directions: it goes out in place of a stored password and, sent
 * back, leaves that password as it is.
 */
#include "LayerProjects/PackhallWindow2/kvphwnd/KVPHAboutData.h"

#include "LayerProjects/PackhallWindow2/kvphwnd/KVPHClientApp.h"
#include "LayerProjects/PackhallWindow2/kvphwnd/KVPHPageCommands.h"
#include "Model/PHErrorManager.h"
#include "Model/PathManager.h"
#include "Model/PreferencesManager/IPreferencesManager.h"
#include "Tools/PlatformSpecificFunctions/Linux/PlatformSpecificFunctions.h"
#include "View/Common/StatusManager.h"
#include "PackhallVersion.h"

#include <boost/filesystem/path.hpp>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <sys/utsname.h>

using Packhall::IPreferencesManager;
namespace fs = boost::filesystem;

namespace {

const char* const kVersion = PACKHALL_VERSION_TEXT;

// A JSON string body as the page's script reads it: "/" escaped, characters
// below U+0020 and above U+00FF as \u escapes, the rest as UTF-8. Written by
// hand: nlohmann-json's writer neither escapes "/" nor follows that rule.
void AppendEscaped(std::string& out, const CJXString& text)
{
    char hex[8];
    auto unit = [&](unsigned value) {
        std::snprintf(hex, sizeof hex, "\\u%04X", value);
        out += hex;
    };
    const wchar_t* chars = text.GetBuffer();
    // A null buffer writes nothing.
    for (unsigned long i = 0; chars && i < text.Length(); ++i) {
        const auto c = static_cast<std::uint32_t>(chars[i]);
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '/': out += "\\/"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        default:
            if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
                unit(0xFFFD); // not a character: the replacement character
            } else if (c < 0x20 || (c > 0xFF && c <= 0xFFFF)) {
                unit(c);
            } else if (c > 0xFFFF) {
                // A character outside the basic plane as a surrogate pair, so
                // the text stays valid JSON.
                unit(0xD800 + ((c - 0x10000) >> 10));
                unit(0xDC00 + ((c - 0x10000) & 0x3FF));
            } else if (c < 0x80) {
                // U+0020 to U+007F are written as one byte.
                out += static_cast<char>(c);
            } else {
                // U+0080 to U+00FF are written as two-byte UTF-8.
                JXAppendUtf8(out, c);
            }
        }
    }
}

CJXString Text(const char* utf8) { return CJXString::FromUTF8String(utf8); }
CJXString Text(const std::string& utf8) { return Text(utf8.c_str()); }
CJXString Flag(bool value) { return CJXString(value ? L"true" : L"false"); }

// The connection as the about box shows it: the status file decides when it
// exists; otherwise the status manager.
bool IsOnline()
{
    Packhall::IStatusManager* status = Packhall::IStatusManager::GetInstance();
    // The status manager's answer stands only when GetStatusFileCode gives none; any code not in
    // the list below makes the result online.
    bool online = status->GetConnectionStatus();
    // The status file, when there is one, decides alone.
    if (const std::optional<std::string> code = status->GetStatusFileCode())
        online = *code != "PE" && *code != "NE" && *code != "UE" && *code != "SA"
                 && *code != Packhall::kStatusCodeTooSlow;
    return online;
}

} // namespace

std::string KVPHCompactJson(const std::vector<std::pair<std::string, CJXString>>& members)
{
    std::string out = "{";
    for (size_t i = 0; i < members.size(); ++i) {
        if (i)
            out += ",";
        out += "\"";
        // Keys get the same escaping as values; e.g. the pair "a" and "x/y" gives {"a":"x\/y"} and
        // a line break.
        AppendEscaped(out, Text(members[i].first));
        out += "\":\"";
        AppendEscaped(out, members[i].second);
        out += "\"";
    }
    return out + "}\n";
}

CJXString KVPHHelpDeskIdDisplay(const CJXString& helpDeskId)
{
    if (helpDeskId.IsEmpty())
        return CJXString(L"000-000");
    std::wstring id(helpDeskId.GetBuffer(), helpDeskId.Length());
    // E.g. "0123456789ABCDEFGHIJ" (20 characters) takes indexes 15 to 19, "FGHIJ", shown as
    // "FGH-IJ"; an id of 15 characters or fewer leaves an empty part, shown as "-".
    std::wstring part = id.size() > 15 ? id.substr(15, 6) : std::wstring();
    part.insert(std::min<size_t>(3, part.size()), L"-");
    return CJXString(part.c_str());
}

std::string KVPHSuiteFolder(const std::string& programFolder)
{
    fs::path path(programFolder);
    // The program folder itself is checked first, then each parent in turn until none is left;
    // e.g. "/opt/Tollace Suite/bin" gives "/opt/Tollace Suite/".
    while (path.has_parent_path() && path != path.parent_path()) {
        if (path.filename().string().find("Tollace") != std::string::npos)
            return path.string() + "/";
        path = path.parent_path();
    }
    return "//";
}

std::string get_system_str()
{
    // Zero-initialised, so a failed uname leaves the machine name empty.
    utsname system{};
    ::uname(&system);
    return std::string(system.machine) + " Linux " + JXUtf8(Packhall::GetOsVersionString()) + "; ";
}

std::string AboutInfoJson()
{
    IPreferencesManager* preferences = IPreferencesManager::GetInstance();
    preferences->TryLoadPreferences();
    const CJXString first = preferences->GetFirstName();
    const CJXString last = preferences->GetLastName();
    // The space goes in only when both parts are there, so a single name has no stray blank.
    CJXString userName = first;
    if (!first.IsEmpty() && !last.IsEmpty())
        userName += CJXString(L" ");
    userName += last;
    const CJXString helpDeskId = preferences->GetHelpDeskId();
    // Synchronized needs at least one name part and both help-desk ids.
    const bool synchronized = !(first.IsEmpty() && last.IsEmpty()) && !helpDeskId.IsEmpty() &&
                              !preferences->GetSHelpDeskId().IsEmpty();
    const bool offline = preferences->GetCheckupTimeInterval() == IPreferencesManager::timeOfflineInterval;
    return KVPHCompactJson({
        {"Version", Text(kVersion)},
        {"HDI", KVPHHelpDeskIdDisplay(helpDeskId)},
        {"userName", userName},
        {"Online", Flag(IsOnline())},
        {"OfflineMode", Flag(offline)},
        {"Synchronized", Flag(synchronized)},
        {"Login", preferences->GetLogin()},
        {"System", Text(get_system_str())},
        {"UserAgent", GetUserAgent()},
        {"AppPath", Text(KVPHSuiteFolder(Packhall::GetApplicationDirectory().string()))},
        {"GallerinePath", preferences->GetGallerinePath()},
    });
}

std::string PreferencesDataJson()
{
    IPreferencesManager* preferences = IPreferencesManager::GetInstance();
    preferences->TryLoadPreferences();
    const CJXString type = preferences->GetProxyType();
    // Automatic detection wins over any stored type; otherwise an empty or "NONE" type means no
    // proxy, and any other type means manual.
    const char* useProxy = preferences->IsAutomaticProxyDetectionEnabled()      ? "AUTO"
                           : (type.IsEmpty() || type == CJXString(L"NONE")) ? "NOPS"
                                                                               : "MANUAL";
    // The stored password never reaches the page; it gets a mask.
    const bool hasPassword = !preferences->GetProxyPassword().IsEmpty();
    return KVPHCompactJson({
        {"useProxy", Text(useProxy)},
        {"proxyType", type},
        {"proxyHost", preferences->GetProxyHost()},
        {"proxyPort", Text(std::to_string(preferences->GetProxyPort()))},
        {"proxyLogin", preferences->GetProxyUsername()},
        {"proxyPassword", hasPassword ? Text(kKVPHPasswordMask) : CJXString()},
        {"useAuthorization", Flag(preferences->IsProxyUsingAuthorization())},
    });
}

namespace {

// A member's value as text: a string as it is, a number or truth value as
// JSON writes it. False for anything else.
bool MemberText(const nlohmann::json& object, const char* key, std::string& text)
{
    // E.g. 8080 becomes "8080" and true becomes "true" through dump; null, arrays and objects are
    // refused.
    auto it = object.find(key);
    if (it == object.end())
        return false;
    if (it->is_string())
        text = it->get<std::string>();
    else if (it->is_number() || it->is_boolean())
        text = it->dump();
    else
        return false;
    return true;
}

bool ReadTruth(const std::string& received, bool& value)
{
    const std::string text = JXTrimmed(received);
    if (text == "true" || text == "1")
        value = true;
    else if (text == "false" || text == "0")
        value = false;
    else
        return false;
    return true;
}

// The port of the form: the whole text a decimal number from 1 to 65535;
// anything else ("80x", "-1", "") is no port and gives 0.
unsigned PortNumber(const std::string& received)
{
    const std::string text = JXTrimmed(received);
    unsigned port = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
    // from_chars for an unsigned type rejects a sign and reports out_of_range past its limit;
    // "70000" parses but exceeds 0xFFFF, so it also gives 0.
    return error == std::errc() && end == text.data() + text.size() && port <= 0xFFFF ? port : 0;
}

} // namespace

void StorePreferencesDataJson(const std::string& json)
{
    // Parsing without exceptions marks bad text as discarded instead of throwing.
    const nlohmann::json form = nlohmann::json::parse(json, nullptr, false);
    if (form.is_discarded() || !form.is_object())
        return;
    std::string useProxy, type, host, port, login, password, authorization;
    bool useAuthorization = false;
    // All seven members must be present and be strings, numbers or truth values, and
    // useAuthorization must read as a truth value; otherwise nothing is stored.
    if (!MemberText(form, "useProxy", useProxy) || !MemberText(form, "proxyType", type) ||
        !MemberText(form, "proxyHost", host) || !MemberText(form, "proxyPort", port) ||
        !MemberText(form, "proxyLogin", login) || !MemberText(form, "proxyPassword", password) ||
        !MemberText(form, "useAuthorization", authorization) || !ReadTruth(authorization, useAuthorization))
        return;

    IPreferencesManager* preferences = IPreferencesManager::GetInstance();
    // When the stored preferences do not load, the form is dropped and nothing is saved.
    if (!preferences->TryLoadPreferences())
        return;
    preferences->SetAutomaticProxyDetectionEnabled(useProxy == "AUTO");
    // With "AUTO" the stored proxy type stays as it was; only "MANUAL" and "NOPS" set it.
    if (useProxy == "MANUAL")
        preferences->SetProxyType(Text(type));
    else if (useProxy == "NOPS")
        preferences->SetProxyType(CJXString(L"NONE"));
    preferences->SetProxyHost(Text(host));
    preferences->SetProxyPort(PortNumber(port));
    preferences->UseProxyAuthorization(useAuthorization);
    preferences->SetProxyUsername(Text(login));
    // The mask coming back means the field was left alone, so the stored password stays.
    if (password != kKVPHPasswordMask)
        preferences->SetProxyPassword(Text(password));
    preferences->SavePreferences();
}

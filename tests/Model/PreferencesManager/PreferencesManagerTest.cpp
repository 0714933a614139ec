/*
 * Tests CPreferencesManager against real files under the test root and a fake secret store. Each
 * fixture test starts with neither the profile list nor the installation-id list present, and
 * removes both again afterwards. Load builds a fresh manager, which reads both files at
 * construction. Dict lets a test plant a property list before a load and inspect what a save
 * wrote. Passwords are checked through the store's items, never through the profile. The last two
 * tests plant hostile entries at the installation-id path and check that loading neither follows
 * them, blocks on them nor exhausts memory on them.
 */
#include "Model/PreferencesManager/PreferencesManager.h"

#include "Model/Linux/PHPreferencesPlatformSepificFunctions.h"
#include "Jovix/JXLog.h"
#include "support/FakeSecretStore.h"
#include "support/MemoryRise.h"
#include "support/OtherUser.h"
#include "support/PlantedEntries.h"
#include "support/TempRoot.h"
#include "support/TextHelpers.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/filesystem/operations.hpp>
#include <gtest/gtest.h>
#include <plist/plist.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace fs = boost::filesystem;
namespace pt = boost::posix_time;
using namespace Packhall;
using PackhallTest::FakeSecretStore;
using PackhallTest::Utf8;

namespace {

// A property-list dictionary read from or written to a file by the test.
class Dict {
public:
    // An empty dictionary for a test to fill with Set or SetBool and then Write out as a planted
    // file.
    Dict() : m_dict(plist_new_dict()) {}
    // Starts null so that a file which gives no bytes, or bytes that do not parse, leaves the
    // object invalid rather than holding an empty dictionary.
    explicit Dict(const fs::path& file) : m_dict(nullptr)
    {
        std::string bytes = PackhallTest::ReadFile(file);
        // The parse result goes straight into m_dict; Valid then decides whether it is usable.
        if (!bytes.empty())
            plist_from_memory(bytes.data(), static_cast<uint32_t>(bytes.size()), &m_dict);
    }
    // Frees the root only when one was created or parsed, because the reading constructor can
    // leave it null.
    ~Dict()
    {
        if (m_dict)
            plist_free(m_dict);
    }
    // Copying is deleted because two copies would free the same root node twice.
    Dict(const Dict&) = delete;
    Dict& operator=(const Dict&) = delete;

    // The top node must be a dictionary, so an array or string read from a file counts as
    // unreadable for Has and String.
    bool Valid() const { return m_dict && plist_get_node_type(m_dict) == PLIST_DICT; }
    bool Has(const char* key) const { return Valid() && plist_dict_get_item(m_dict, key); }
    std::string String(const char* key) const
    {
        plist_t node = Valid() ? plist_dict_get_item(m_dict, key) : nullptr;
        if (!node || plist_get_node_type(node) != PLIST_STRING)
            return "<none>";
        // The length comes from the library rather than from a terminating NUL, so the full stored
        // text is returned.
        uint64_t length = 0;
        const char* text = plist_get_string_ptr(node, &length);
        return std::string(text, length);
    }
    // Used to check the node type a save chose for a key, such as unsigned integer for ProxyPort
    // and boolean for FirstRun.
    plist_type Type(const char* key) const { return plist_get_node_type(plist_dict_get_item(m_dict, key)); }
    // Counts only top-level keys; the first test expects 21 after a default save.
    unsigned Size() const { return plist_dict_get_size(m_dict); }

    // Replaces any earlier value for the key and returns *this, so calls can be chained before
    // Write.
    Dict& Set(const char* key, const char* value)
    {
        plist_dict_set_item(m_dict, key, plist_new_string(value));
        return *this;
    }
    Dict& SetBool(const char* key, bool value)
    {
        plist_dict_set_item(m_dict, key, plist_new_bool(value));
        return *this;
    }
    // Writes the XML form and first creates the parent folders, so a profile can be planted before
    // the manager has ever made its folder.
    void Write(const fs::path& file) const
    {
        char* xml = nullptr;
        uint32_t length = 0;
        // The library allocates the XML text; it is copied into a std::string before being freed
        // with the matching library call.
        plist_to_xml(m_dict, &xml, &length);
        fs::create_directories(file.parent_path());
        PackhallTest::WriteFile(file, std::string(xml, length));
        plist_to_xml_free(xml);
    }

private:
    // The owned root node, or null when nothing was read.
    plist_t m_dict;
};

class PreferencesManagerTest : public ::testing::Test {
protected:
    // Both paths come from the platform functions, so the tests use exactly the files the manager
    // reads and writes.
    void SetUp() override
    {
        profile = GetUserProfilePath();
        uvalue = GetUValuePath();
        fs::remove(profile);
        fs::remove(uvalue);
    }
    void TearDown() override
    {
        fs::remove(profile);
        fs::remove(uvalue);
    }

    // Each call makes an independent manager that loads at construction, unlike
    // IPreferencesManager::GetInstance, which returns one shared object.
    std::unique_ptr<CPreferencesManager> Load() { return std::make_unique<CPreferencesManager>(); }

    // The stored secret of one account name, "<none>" when there is none.
    std::string StoredSecret(const char* account) const
    {
        // Walks every stored item and returns the first whose service and account both match.
        for (const auto& item : store->Items()) {
            if (item.attributes.service == kPreferencesSecretService && item.attributes.account == account)
                return item.secret;
        }
        return "<none>";
    }

    // Lives for the whole test, so every manager loaded in one test talks to the same fake store;
    // tests use it to switch availability and count calls.
    PackhallTest::ScopedFakeSecretStore store;
    fs::path profile, uvalue;
};

TEST_F(PreferencesManagerTest, WithoutFilesEveryFieldTakesItsDefault)
{
    // The default balloon time is taken from the clock during the load, so it must fall between
    // these two second-precision readings.
    pt::ptime before = pt::second_clock::local_time();
    auto prefs = Load();
    pt::ptime after = pt::second_clock::local_time();

    for (const CJXString& text : {prefs->GetFirstName(), prefs->GetLastName(), prefs->GetCompanyName(),
                                  prefs->GetLogin(), prefs->GetPassword(), prefs->GetPaperSize(),
                                  prefs->GetMeasurement(), prefs->GetHelpDeskId(), prefs->GetSHelpDeskId(),
                                  prefs->GetKestrovaId(), prefs->GetUnitId(), prefs->GetProxyType(),
                                  prefs->GetProxyHost(), prefs->GetProxyUsername(), prefs->GetProxyPassword(),
                                  prefs->GetPublishURL(), prefs->GetUploadPath(), prefs->GetLevelAbr()})
        EXPECT_TRUE(text.IsEmpty()) << Utf8(text);
    // Without a profile, the interval is the week, the last checkup is not-a-date-time, and both
    // server times are minus infinity.
    EXPECT_EQ(prefs->GetCheckupTimeInterval(), IPreferencesManager::timeWeekInterval);
    EXPECT_GE(prefs->GetLastUpdateBalloonTime(), before);
    EXPECT_LE(prefs->GetLastUpdateBalloonTime(), after);
    EXPECT_TRUE(prefs->GetLastCheckupTime().is_not_a_date_time());
    EXPECT_TRUE(prefs->GetProductsCheckupServerTime().is_neg_infinity());
    EXPECT_TRUE(prefs->GetProfileCheckupServerTime().is_neg_infinity());
    EXPECT_TRUE(prefs->IsAutomaticProxyDetectionEnabled());
    EXPECT_EQ(prefs->GetProxyPort(), 0u);
    EXPECT_FALSE(prefs->IsFirstRun());
    EXPECT_FALSE(prefs->IsProxyUsingAuthorization());
    // The Gallerine path is built from the system root and ends in a slash.
    EXPECT_EQ(Utf8(prefs->GetGallerinePath()),
              std::string(std::getenv(PackhallTest::kSystemRootVariable)) + "/var/lib/Kestrova Gallerine/");
    EXPECT_EQ(Utf8(prefs->GetInstallType()), "AllUsers");

    // A 32-digit installation value was derived and both files were written.
    std::string value = Utf8(prefs->GetUnitValue());
    // The derived value is 32 lowercase hexadecimal digits.
    EXPECT_EQ(value.size(), 32u);
    EXPECT_EQ(value.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(Dict(uvalue).String("uValue"), value);
    EXPECT_EQ(Dict(uvalue).String("uid"), "");
    Dict written(profile);
    ASSERT_TRUE(written.Valid());
    // A default save writes 21 keys, none of them Password or uValue.
    EXPECT_EQ(written.Size(), 21u);
    EXPECT_EQ(written.String("CheckUpInterval"), "P1W");
    // Special times are written in their text forms, such as "not-a-date-time" and "-infinity".
    EXPECT_EQ(written.String("LastCheckupTime"), "not-a-date-time");
    EXPECT_EQ(written.String("ProductsCheckupServerTime"), "-infinity");
    // The port is stored as an unsigned integer and FirstRun as a boolean, not as text.
    EXPECT_EQ(written.Type("ProxyPort"), PLIST_UINT);
    EXPECT_EQ(written.Type("FirstRun"), PLIST_BOOLEAN);
    EXPECT_FALSE(written.Has("Password"));
    EXPECT_FALSE(written.Has("uValue"));

    struct stat st;
    ASSERT_EQ(::stat(profile.c_str(), &st), 0);
    // The profile is readable and writable only by its owner.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // The next load keeps the stored value.
    EXPECT_EQ(Utf8(Load()->GetUnitValue()), value);
}

TEST_F(PreferencesManagerTest, SavedValuesComeBack)
{
    auto prefs = Load();
    // The fractional time has 250 microseconds, written as ".000250"; the whole one is written
    // with no fraction at all.
    pt::ptime withFraction(boost::gregorian::date(2026, 3, 1), pt::time_duration(13, 5, 9) + pt::microseconds(250));
    pt::ptime whole(boost::gregorian::date(2025, 12, 31), pt::time_duration(23, 59, 59));
    prefs->SetFirstName(L"Zoë");
    prefs->SetLastName(L"Ōtani");
    prefs->SetCompanyName(L"Norvane & Söhne");
    prefs->SetLoginAndPassword(L"zoe@example.org", L"pässword");
    prefs->SetCheckupTimeInterval(IPreferencesManager::timeDayInterval);
    prefs->SetPaperSize(L"A4");
    prefs->SetMeasurement(L"Metric");
    prefs->SetHelpDeskId(L"hd-1");
    prefs->SetSHelpDeskId(L"shd-2");
    prefs->SetKestrovaId(L"K-3");
    prefs->SetLastUpdateBalloonTime(withFraction);
    prefs->SetLastCheckupTime(whole);
    prefs->SetProductsCheckupServerTime(whole);
    prefs->SetProfileCheckupServerTime(withFraction);
    prefs->SetFirstRun(true);
    prefs->SetAutomaticProxyDetectionEnabled(false);
    prefs->SetProxyType(L"SOCKS5");
    prefs->SetProxyHost(L"proxy.example");
    prefs->SetProxyPort(3128);
    prefs->UseProxyAuthorization(true);
    prefs->SetProxyUsername(L"proxyuser");
    prefs->SetProxyPassword(L"proxy secret");
    // The setter name is used exactly as the interface spells it.
    prefs->SetUnitIdAndValude(L"id-7", L"0123456789abcdef0123456789abcdef");
    prefs->SavePreferences();

    EXPECT_EQ(Dict(profile).String("LastUpdateBalloonTime"), "20260301T130509.000250");
    EXPECT_EQ(Dict(profile).String("LastCheckupTime"), "20251231T235959");
    EXPECT_FALSE(Dict(profile).Has("Password"));
    EXPECT_FALSE(Dict(profile).Has("ProxyPassword"));
    // "ssword<" would match a Password or ProxyPassword key tag and the end of the "pässword"
    // value, so neither a key nor the value may appear anywhere in the file.
    EXPECT_EQ(PackhallTest::ReadFile(profile).find("ssword<"), std::string::npos);
    // The store holds UTF-8 bytes, so "ä" becomes C3 A4.
    EXPECT_EQ(StoredSecret(kAccountPasswordSecretAccount), "p\xC3\xA4ssword");
    EXPECT_EQ(StoredSecret(kProxyPasswordSecretAccount), "proxy secret");

    // A new manager reads the names from the profile and the passwords back from the store.
    auto again = Load();
    EXPECT_EQ(Utf8(again->GetFirstName()), "Zo\xC3\xAB");
    EXPECT_EQ(Utf8(again->GetLastName()), "\xC5\x8Ctani");
    EXPECT_EQ(Utf8(again->GetCompanyName()), "Norvane & S\xC3\xB6hne");
    EXPECT_EQ(Utf8(again->GetLogin()), "zoe@example.org");
    EXPECT_EQ(Utf8(again->GetPassword()), "p\xC3\xA4ssword");
    EXPECT_EQ(again->GetCheckupTimeInterval(), IPreferencesManager::timeDayInterval);
    EXPECT_EQ(Utf8(again->GetPaperSize()), "A4");
    EXPECT_EQ(Utf8(again->GetMeasurement()), "Metric");
    EXPECT_EQ(Utf8(again->GetHelpDeskId()), "hd-1");
    EXPECT_EQ(Utf8(again->GetSHelpDeskId()), "shd-2");
    EXPECT_EQ(Utf8(again->GetKestrovaId()), "K-3");
    // The microseconds survive the round trip through the profile text.
    EXPECT_EQ(again->GetLastUpdateBalloonTime(), withFraction);
    EXPECT_EQ(again->GetLastCheckupTime(), whole);
    EXPECT_EQ(again->GetProductsCheckupServerTime(), whole);
    EXPECT_EQ(again->GetProfileCheckupServerTime(), withFraction);
    EXPECT_TRUE(again->IsFirstRun());
    EXPECT_FALSE(again->IsAutomaticProxyDetectionEnabled());
    EXPECT_EQ(Utf8(again->GetProxyType()), "SOCKS5");
    EXPECT_EQ(Utf8(again->GetProxyHost()), "proxy.example");
    EXPECT_EQ(again->GetProxyPort(), 3128u);
    EXPECT_TRUE(again->IsProxyUsingAuthorization());
    EXPECT_EQ(Utf8(again->GetProxyUsername()), "proxyuser");
    EXPECT_EQ(Utf8(again->GetProxyPassword()), "proxy secret");
    EXPECT_EQ(Utf8(again->GetUnitId()), "id-7");
    EXPECT_EQ(Utf8(again->GetUnitValue()), "0123456789abcdef0123456789abcdef");
}

// The profile's folder is the user's own and closed to the others, whether a
// save makes it or finds it as an earlier version made it, open to all.
TEST_F(PreferencesManagerTest, TheProfilesFolderIsClosedToOtherUsers)
{
    const fs::path folder = profile.parent_path();
    const struct {
        const char* what;
        // A mode of 0 stands for the case with no folder present.
        mode_t found; // 0: no folder yet
    } cases[] = {{"no folder yet", 0}, {"a folder open to all", 0755}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(folder);
        if (c.found) {
            // chmod follows mkdir because the process umask may narrow mkdir's mode; the folder
            // then has exactly 0755.
            ASSERT_EQ(0, ::mkdir(folder.c_str(), c.found));
            ASSERT_EQ(0, ::chmod(folder.c_str(), c.found));
        }
        auto prefs = Load();
        prefs->SetLoginAndPassword(L"zoe@example.org", L"secret");
        prefs->SavePreferences();
        // lstat does not follow links, and the mask 07777 also catches setuid, setgid or sticky
        // bits.
        for (const auto& [entry, mode] : {std::pair{folder, 0700u}, std::pair{profile, 0600u}}) {
            struct stat st {};
            ASSERT_EQ(0, ::lstat(entry.c_str(), &st)) << entry;
            EXPECT_EQ(st.st_mode & 07777, mode) << entry;
        }
    }
}

TEST_F(PreferencesManagerTest, IntervalTexts)
{
    // Only the exact uppercase texts are recognised; "p1d", "" and "P2D" all fall back to the
    // week.
    const std::pair<const char*, pt::time_duration> reads[] = {
        {"PNV", IPreferencesManager::timeOfflineInterval}, {"P0", IPreferencesManager::timeNeverInterval},
        {"P1M", IPreferencesManager::timeMonthInterval},   {"P1W", IPreferencesManager::timeWeekInterval},
        {"P1D", IPreferencesManager::timeDayInterval},     {"p1d", IPreferencesManager::timeWeekInterval},
        {"", IPreferencesManager::timeWeekInterval},       {"P2D", IPreferencesManager::timeWeekInterval},
    };
    for (const auto& [text, interval] : reads) {
        Dict().Set("CheckUpInterval", text).Write(profile);
        pt::time_duration loaded = Load()->GetCheckupTimeInterval();
        // Whichever intervals are special values, only their kind is compared; plain durations are
        // compared by value.
        EXPECT_EQ(loaded.is_not_a_date_time(), interval.is_not_a_date_time()) << text;
        EXPECT_EQ(loaded.is_pos_infinity(), interval.is_pos_infinity()) << text;
        if (!interval.is_special()) {
            EXPECT_EQ(loaded, interval) << text;
        }
    }
    // Missing key: the week.
    Dict().Write(profile);
    EXPECT_EQ(Load()->GetCheckupTimeInterval(), IPreferencesManager::timeWeekInterval);

    auto prefs = Load();
    // A duration with no text form, such as five hours or minus infinity, is written as an empty
    // string.
    const std::pair<pt::time_duration, const char*> writes[] = {
        {IPreferencesManager::timeOfflineInterval, "PNV"}, {IPreferencesManager::timeNeverInterval, "P0"},
        {IPreferencesManager::timeMonthInterval, "P1M"},   {IPreferencesManager::timeWeekInterval, "P1W"},
        {IPreferencesManager::timeDayInterval, "P1D"},     {pt::hours(5), ""},
        {pt::time_duration(pt::neg_infin), ""},
    };
    for (const auto& [interval, text] : writes) {
        prefs->SetCheckupTimeInterval(interval);
        prefs->SavePreferences();
        EXPECT_EQ(Dict(profile).String("CheckUpInterval"), text);
    }
    // The last save wrote "", so a reload falls back to the week.
    EXPECT_EQ(Load()->GetCheckupTimeInterval(), IPreferencesManager::timeWeekInterval);
}

TEST_F(PreferencesManagerTest, TimesThatDoNotParseTakeTheKeysFallback)
{
    // The texts cover special forms, empty text, month 13, February 30, hour 25, minute 60, a bare
    // dot, a comma fraction, a non-digit in the fraction, the extended format and a non-ASCII
    // character in the seconds.
    const char* texts[] = {"not-a-date-time", "+infinity", "-infinity", "", "garbage",
                           "20261301T000000", "20260230T000000", "20260101T250000", "20260101T106000", "20260101T100000.",
                           "20260101T100000,5", "20260101T100000.12x", "2026-01-01 10:00:00", "20260101T10000\xC3\xA4"};
    for (const char* text : texts) {
        Dict()
            .Set("LastUpdateBalloonTime", text)
            .Set("LastCheckupTime", text)
            .Set("ProductsCheckupServerTime", text)
            .Set("ProfileCheckupServerTime", text)
            .Write(profile);
        // Every text is refused, so each key takes its own fallback: the balloon time becomes the
        // load time, the last checkup not-a-date-time, and both server times minus infinity. This
        // holds even for "+infinity", which a save itself writes.
        pt::ptime before = pt::second_clock::local_time();
        auto prefs = Load();
        EXPECT_GE(prefs->GetLastUpdateBalloonTime(), before) << text;
        EXPECT_TRUE(prefs->GetLastCheckupTime().is_not_a_date_time()) << text;
        EXPECT_TRUE(prefs->GetProductsCheckupServerTime().is_neg_infinity()) << text;
        EXPECT_TRUE(prefs->GetProfileCheckupServerTime().is_neg_infinity()) << text;
    }
    // Saved special values are written in their text form.
    auto prefs = Load();
    // Explicitly set special values are saved in text form, although the loads above refuse those
    // same texts.
    prefs->SetLastCheckupTime(pt::ptime(pt::not_a_date_time));
    prefs->SetProfileCheckupServerTime(pt::ptime(pt::neg_infin));
    prefs->SetProductsCheckupServerTime(pt::ptime(pt::pos_infin));
    prefs->SavePreferences();
    Dict written(profile);
    EXPECT_EQ(written.String("LastCheckupTime"), "not-a-date-time");
    EXPECT_EQ(written.String("ProfileCheckupServerTime"), "-infinity");
    EXPECT_EQ(written.String("ProductsCheckupServerTime"), "+infinity");
}

TEST_F(PreferencesManagerTest, ProxyEntries)
{
    // A port stored as text "8080" is still read as a number, although a save writes it as an
    // integer.
    Dict().Set("ProxyPort", "8080").SetBool("AutomaticProxyDetection", false).Write(profile);
    auto prefs = Load();
    EXPECT_EQ(prefs->GetProxyPort(), 8080u);
    EXPECT_FALSE(prefs->IsAutomaticProxyDetectionEnabled());

    // Non-digits, empty text and a value too large for a port all give 0.
    for (const char* port : {"80a", "", "99999999999"}) {
        Dict().Set("ProxyPort", port).Write(profile);
        EXPECT_EQ(Load()->GetProxyPort(), 0u) << port;
    }
    // A missing key leaves automatic detection on, also after it was off.
    Dict().Write(profile);
    // Reloading the same object resets keys missing from the file to their defaults rather than
    // keeping values from the earlier load, where detection was off.
    prefs->TryLoadPreferences();
    EXPECT_TRUE(prefs->IsAutomaticProxyDetectionEnabled());
}

TEST_F(PreferencesManagerTest, SystemFileAloneDecidesTheInstallationId)
{
    // A uid and uValue in the profile are ignored: the id stays empty, a new value is derived, and
    // the save made by the load drops uid from the profile.
    Dict().Set("uid", "profile-id").Set("uValue", "profile-value").Write(profile);
    auto prefs = Load();
    EXPECT_TRUE(prefs->GetUnitId().IsEmpty());
    EXPECT_EQ(prefs->GetUnitValue().Length(), 32u);
    EXPECT_NE(Utf8(prefs->GetUnitValue()), "profile-value");
    EXPECT_FALSE(Dict(profile).Has("uid"));

    // An empty value is derived again and both files are saved.
    Dict().Set("uid", "machine-1").Set("uValue", "").Write(uvalue);
    fs::remove(profile);
    auto again = Load();
    EXPECT_EQ(Utf8(again->GetUnitId()), "machine-1");
    EXPECT_EQ(again->GetUnitValue().Length(), 32u);
    EXPECT_EQ(Dict(uvalue).String("uid"), "machine-1");
    EXPECT_EQ(Dict(uvalue).String("uValue"), Utf8(again->GetUnitValue()));
    // The profile exists again because the load saved after deriving the value.
    EXPECT_TRUE(fs::exists(profile));
}

TEST_F(PreferencesManagerTest, UnsavedChangesAreLostOnReload)
{
    Dict().Set("FirstName", "Anna").Write(profile);
    auto prefs = Load();
    prefs->SetFirstName(L"Berta");
    prefs->SetLoginAndPassword(L"b@example.org", L"new");
    // Reloading replaces both the unsaved name and the unsaved password.
    prefs->TryLoadPreferences();
    EXPECT_EQ(Utf8(prefs->GetFirstName()), "Anna");
    EXPECT_TRUE(prefs->GetPassword().IsEmpty());
    // The discarded password is not written by a later save either.
    prefs->SavePreferences();
    // The discarded password never reaches the store.
    EXPECT_EQ(StoredSecret(kAccountPasswordSecretAccount), "<none>");
}

TEST_F(PreferencesManagerTest, OldProfilePasswordMovesToTheSecretStore)
{
    Dict().Set("Login", "a@example.org").Set("Password", "legacy").Set("ProxyPassword", "old proxy").Write(profile);
    // No installation-id file exists, so the load derives a value and saves. That save moves both
    // clear-text passwords into the store and out of the profile.
    auto prefs = Load();
    // Loading already saved once (a new installation value was derived), and
    // that save moved both passwords.
    EXPECT_EQ(Utf8(prefs->GetPassword()), "legacy");
    EXPECT_EQ(Utf8(prefs->GetProxyPassword()), "old proxy");
    EXPECT_EQ(StoredSecret(kAccountPasswordSecretAccount), "legacy");
    EXPECT_EQ(StoredSecret(kProxyPasswordSecretAccount), "old proxy");
    EXPECT_FALSE(Dict(profile).Has("Password"));
    EXPECT_FALSE(Dict(profile).Has("ProxyPassword"));
    EXPECT_EQ(Utf8(Load()->GetPassword()), "legacy");
}

TEST_F(PreferencesManagerTest, OldProfilePasswordStaysUntilTheStoreTakesIt)
{
    // A valid installation id is planted first, so the load derives nothing and does not save; the
    // profile's clear-text password stays until an explicit save.
    Dict().Set("uid", "m").Set("uValue", "0123456789abcdef0123456789abcdef").Write(uvalue);
    Dict().Set("Login", "a@example.org").Set("Password", "legacy").Write(profile);
    // With the store refusing, the old password is still read from the profile, and a save keeps
    // it there alongside the new name.
    store->SetUnavailable(true);
    auto prefs = Load();
    EXPECT_EQ(Utf8(prefs->GetPassword()), "legacy");
    prefs->SetFirstName(L"Anna");
    prefs->SavePreferences();
    EXPECT_EQ(Dict(profile).String("Password"), "legacy");
    EXPECT_EQ(Dict(profile).String("FirstName"), "Anna");

    // A password typed in while no store answers is never written in clear;
    // the stale old one goes.
    prefs->SetLoginAndPassword(L"a@example.org", L"typed");
    prefs->SavePreferences();
    EXPECT_FALSE(Dict(profile).Has("Password"));
    EXPECT_EQ(PackhallTest::ReadFile(profile).find("typed"), std::string::npos);

    // Once the store answers, the next save stores the password.
    store->SetUnavailable(false);
    // The pending password is still held in memory, so this save stores it.
    prefs->SavePreferences();
    EXPECT_EQ(StoredSecret(kAccountPasswordSecretAccount), "typed");
}

TEST_F(PreferencesManagerTest, LockedStoreAtLoadNeverWipesTheStoredPassword)
{
    // A valid id again stops the load from saving while the store is unavailable.
    Dict().Set("uid", "m").Set("uValue", "0123456789abcdef0123456789abcdef").Write(uvalue);
    auto first = Load();
    first->SetLoginAndPassword(L"a@example.org", L"secret");
    first->SetProxyPassword(L"proxy");
    first->SavePreferences();

    store->SetUnavailable(true);
    auto second = Load();
    // The stored password cannot be read, so it loads as empty.
    EXPECT_TRUE(second->GetPassword().IsEmpty());
    store->SetUnavailable(false);
    // Calls are counted only after the store answers again. Setting the same empty password is no
    // change, so this save must make no store call at all and leaves both stored secrets intact.
    int calls = store->Calls();
    second->SetFirstName(L"Anna");
    second->SetLoginAndPassword(L"a@example.org", L"");  // unchanged: still empty here
    second->SavePreferences();
    EXPECT_EQ(store->Calls(), calls);
    EXPECT_EQ(StoredSecret(kAccountPasswordSecretAccount), "secret");
    EXPECT_EQ(StoredSecret(kProxyPasswordSecretAccount), "proxy");

    // A setter that really changes a password is honoured; clearing removes.
    auto third = Load();
    // This manager loaded "secret", so setting "" is a real change: the save removes only the
    // account password and leaves the proxy one.
    third->SetLoginAndPassword(L"a@example.org", L"");
    third->SavePreferences();
    EXPECT_EQ(StoredSecret(kAccountPasswordSecretAccount), "<none>");
    EXPECT_EQ(StoredSecret(kProxyPasswordSecretAccount), "proxy");
}

TEST_F(PreferencesManagerTest, UnreadableFilesReadAsEmpty)
{
    fs::create_directories(profile.parent_path());
    fs::create_directories(uvalue.parent_path());
    // A truncated XML list and plain text both read as empty; the load then derives a value and
    // rewrites both files as valid dictionaries.
    PackhallTest::WriteFile(profile, "<?xml version=\"1.0\"?><plist><dict><key>FirstName");
    PackhallTest::WriteFile(uvalue, "not a property list");
    auto prefs = Load();
    EXPECT_TRUE(prefs->GetFirstName().IsEmpty());
    EXPECT_EQ(prefs->GetUnitValue().Length(), 32u);
    EXPECT_TRUE(Dict(profile).Valid());
    EXPECT_TRUE(Dict(uvalue).Valid());
}

TEST_F(PreferencesManagerTest, RefusedSystemFolderKeepsTheValueInMemory)
{
    // A file where the folder of the system file belongs.
    fs::remove_all(uvalue.parent_path());
    // A plain file sits where the installation-id folder belongs, so that folder can never be
    // created.
    fs::create_directories(uvalue.parent_path().parent_path());
    PackhallTest::WriteFile(uvalue.parent_path(), "in the way");
    auto prefs = Load();
    // The value is derived and kept in memory, writing it fails, and the profile is still saved.
    EXPECT_EQ(prefs->GetUnitValue().Length(), 32u);
    EXPECT_FALSE(WriteUValue(prefs.get()));
    EXPECT_TRUE(fs::exists(profile));
    // The planted file is removed because tearing down only the list path would leave it blocking
    // later tests.
    fs::remove(uvalue.parent_path());
}

TEST_F(PreferencesManagerTest, UsableFromSeveralThreads)
{
    auto prefs = Load();
    std::vector<std::thread> threads;
    // Four threads each run 200 iterations and save at 0, 50, 100 and 150, which makes 16 saves
    // racing with the setters. Every name read must be one whole value.
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&prefs, t] {
            for (int i = 0; i < 200; ++i) {
                prefs->SetFirstName(t % 2 ? L"Anna" : L"Berta");
                CJXString name = prefs->GetFirstName();
                EXPECT_TRUE(name == L"Anna" || name == L"Berta");
                if (i % 50 == 0)
                    prefs->SavePreferences();
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    // The saved name is whichever thread saved last, but it must still be one of the two names.
    std::string saved = Dict(profile).String("FirstName");
    EXPECT_TRUE(saved == "Anna" || saved == "Berta") << saved;
}

TEST(PreferencesInstanceTest, OneObjectPerProcess)
{
    // This test has no fixture, so it sets up its own fake store for the shared instance's load.
    PackhallTest::ScopedFakeSecretStore store;
    IPreferencesManager* first = IPreferencesManager::GetInstance();
    ASSERT_NE(first, nullptr);
    // Both calls return the same object, which has already loaded or derived a 32-digit value.
    EXPECT_EQ(first, IPreferencesManager::GetInstance());
    EXPECT_EQ(first->GetUnitValue().Length(), 32u);
}

} // namespace

// A binary property list of `levels` arrays, each naming the next one twice
// (the last names a value): a few hundred bytes that stand for 2^levels
// objects when every name of an object is taken for a copy of it.
std::string BinaryListOfSharedObjects(int levels)
{
    // The header of the binary property-list form.
    std::string list = "bplist00";
    std::vector<std::size_t> offsets;
    // Object i lies at offset 8 + 3i and names object i + 1 twice, so each level doubles the
    // copies: 40 levels stand for 2^40 values.
    for (int i = 0; i < levels; ++i) {
        offsets.push_back(list.size());
        list += '\xA2'; // an array of two
        list += static_cast<char>(i + 1);
        list += static_cast<char>(i + 1);
    }
    // The last object, number `levels`, is the single value the deepest array names.
    offsets.push_back(list.size());
    list += '\x08'; // false
    // The offset table follows directly, one byte per object, so every offset must stay below 256.
    const std::size_t table = list.size();
    for (const std::size_t offset : offsets)
        list += static_cast<char>(offset);
    // The trailer: offsets and references of one byte, the objects, the top
    // object (the first) and where the offset table begins.
    std::string trailer(32, '\0');
    trailer[6] = 1;
    trailer[7] = 1;
    // Byte 15 is the low byte of the eight-byte object count, 41 for 40 levels; the top-object
    // bytes stay zero, naming object 0.
    trailer[15] = static_cast<char>(offsets.size());
    // Byte 31 is the low byte of the table's offset, 129 for 40 levels.
    trailer[31] = static_cast<char>(table);
    return list + trailer;
}

// The installation id lives in the maker folder, which every member of the
// group can write into: a link to the user's private property list, a hard
// link to it, a FIFO or a folder planted at its name is neither followed nor
// waited on (the id is then derived anew and written in its place).
TEST_F(PreferencesManagerTest, APlantedInstallationIdFileIsNeitherFollowedNorWaitedOn)
{
    // A separate folder stands in for the user's home. The private list there carries its own uid,
    // and its bytes are recorded so any write through a planted entry would show.
    PackhallTest::TempDir home;
    Dict().Set("uid", "private-id").Set("uValue", "private-value").Write(home / "private.plist");
    const PackhallTest::SVictim victim{home / "private.plist", PackhallTest::ReadFile(home / "private.plist")};
    ::chmod(victim.file.c_str(), 0600);
    fs::create_directories(uvalue.parent_path());
    PackhallTest::ShareFolder(uvalue.parent_path());
    // Each kind of planted entry is tried in turn at the installation-id path, and each must leave
    // the load neither blocked nor writing through to the private file.
    for (PackhallTest::EPlanted what : PackhallTest::kEveryPlanted) {
        SCOPED_TRACE(PackhallTest::PlantedName(what));
        ASSERT_TRUE(PackhallTest::Plant(what, uvalue, victim));
        std::unique_ptr<CPreferencesManager> prefs;
        // Opening a FIFO for reading can block until a writer appears, so the load runs under a
        // check that it ends without waiting on the path.
        EXPECT_TRUE(PackhallTest::EndsWithoutWaiting([&] { prefs = Load(); }, {uvalue}));
        ASSERT_TRUE(prefs);
        // For every kind except the hard link, the id must not be the private one; for every kind,
        // the private file's bytes must be unchanged.
        if (what != PackhallTest::EPlanted::HardLink) {
            EXPECT_NE(Utf8(prefs->GetUnitId()), "private-id");
        }
        EXPECT_EQ(PackhallTest::ReadFile(victim.file), victim.bytes);
        // remove_all is used because the planted entry may be a folder.
        fs::remove_all(uvalue);
    }
}

// Any member may put a property list in the binary form at the name of the
// installation id, which every program reads at its start. The library that
// reads the form copies an object for each place that names it, so a list of
// a few hundred bytes would cost billions of objects: it is passed over at
// once (measured in a child of its own, against a generous bound), the id is
// derived anew, and the list is said once.
TEST_F(PreferencesManagerTest, ABinaryInstallationIdFileIsPassedOverAtOnce)
{
    fs::create_directories(uvalue.parent_path());
    // 40 levels give 202 bytes, well under the 256-byte bound checked next, yet they stand for
    // 2^40 copies.
    const std::string planted = BinaryListOfSharedObjects(40);
    ASSERT_LT(planted.size(), 256u);
    PackhallTest::WriteFile(uvalue, planted);
    // The load runs in a child process, bounded to a few tens of MiB and 30 seconds; rise reports
    // whether it finished and its peak memory.
    const PackhallTest::SMemoryRise rise =
        PackhallTest::MemoryRiseOf([&] { Load(); }, PackhallTest::FewTensOfMiB(), std::chrono::seconds(30));
    // Read in this process only once a child read it within the bound.
    ASSERT_TRUE(rise.finished) << "ended at " << rise.peakKiB << " KiB";
    EXPECT_LE(rise.peakKiB, PackhallTest::FewTensOfMiB());

    // The child wrote the id derived anew in its place.
    EXPECT_EQ(Dict(uvalue).String("uValue").size(), 32u);

    // The child replaced the planted list, so it is planted again for the load in this process.
    PackhallTest::WriteFile(uvalue, planted);
    std::vector<std::string> lines;
    // Only log lines naming the installation-id path are kept, so unrelated messages do not affect
    // the count.
    JXLogSetSink([&](EJXLogLevel, const std::string& line) {
        if (line.find(uvalue.string()) != std::string::npos)
            lines.push_back(line);
    });
    auto prefs = Load();
    JXLogSetSink(nullptr);
    EXPECT_EQ(prefs->GetUnitValue().Length(), 32u);
    EXPECT_EQ(Dict(uvalue).String("uValue"), Utf8(prefs->GetUnitValue()));
    // Exactly one line is logged about the file, and it names the binary form.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("binary"), std::string::npos) << lines[0];
}

/*
 * Implements the preferences object: the interval and key constants, the process-wide instance,
 * getters and setters that each copy one field under the lock, and the load and save paths that
 * hand the whole object to the platform file functions. Loading runs four loaders in a fixed
 * order. When no installation value turns up, it derives one and saves at once, so later programs
 * read the same value. Every method takes the one recursive lock, which is what lets
 * TryLoadPreferences call SavePreferences while still holding it. Only the two password setters
 * raise the pending marks that decide which secrets a save writes.
 */
#include "Model/PreferencesManager/PreferencesManager.h"

#include "Model/Linux/PHPreferencesPlatformSepificFunctions.h"
#include "Tools/PlatformSpecificFunctions/Linux/PlatformSpecificFunctions.h"
#include "Tools/md5.h"

#include <boost/date_time/posix_time/posix_time.hpp>

#include <memory>
#include <string>

namespace pt = boost::posix_time;

namespace Packhall {

// Recursive because one locked method calls another on the same thread: TryLoadPreferences holds
// the lock while it calls SavePreferences, and a plain mutex would deadlock there.
typedef std::lock_guard<std::recursive_mutex> Guard;

const pt::time_duration IPreferencesManager::timeDayInterval = pt::hours(24);
// Seven days of 24 hours: 7 × 24 = 168.
const pt::time_duration IPreferencesManager::timeWeekInterval = pt::hours(168);
// Thirty days of 24 hours: 30 × 24 = 720, a fixed length rather than a calendar month.
const pt::time_duration IPreferencesManager::timeMonthInterval = pt::hours(720);
// Positive infinity and not-a-date-time are special time_duration values, not lengths; a caller
// tells them apart with is_pos_infinity() and is_not_a_date_time(), not by comparing sizes.
const pt::time_duration IPreferencesManager::timeNeverInterval = pt::time_duration(pt::pos_infin);
const pt::time_duration IPreferencesManager::timeOfflineInterval = pt::time_duration(pt::not_a_date_time);

// The help-desk keys are the short literals "hdi" and "shdi", which differ from their member
// names. Changing any literal here makes values saved under the old key unreadable to this code.
const char* const KVTLUserProfile::FirstName = "FirstName";
const char* const KVTLUserProfile::LastName = "LastName";
const char* const KVTLUserProfile::Company = "Company";
const char* const KVTLUserProfile::Login = "Login";
const char* const KVTLUserProfile::Password = "Password";
const char* const KVTLUserProfile::CheckUpInterval = "CheckUpInterval";
const char* const KVTLUserProfile::PaperSize = "PaperSize";
const char* const KVTLUserProfile::Measurement = "Measurement";
const char* const KVTLUserProfile::HelpDeskId = "hdi";
const char* const KVTLUserProfile::SHelpDeskId = "shdi";
const char* const KVTLUserProfile::KestrovaId = "KestrovaID";
const char* const KVTLUserProfile::AutomaticProxyDetection = "AutomaticProxyDetection";
const char* const KVTLUserProfile::ProxyType = "ProxyType";
const char* const KVTLUserProfile::ProxyHostname = "ProxyHostname";
const char* const KVTLUserProfile::ProxyPort = "ProxyPort";
const char* const KVTLUserProfile::ProxyAuthorization = "ProxyAuthorization";
const char* const KVTLUserProfile::ProxyUsername = "ProxyUsername";
const char* const KVTLUserProfile::ProxyPassword = "ProxyPassword";
const char* const KVTLUserProfile::FirstRun = "FirstRun";

IPreferencesManager* IPreferencesManager::GetInstance()
{
    // A function-local static: built on the first call (the language makes concurrent first calls
    // build one object) and destroyed at process exit. Building it runs the constructor, which
    // already loads, so the first caller pays for the file reads.
    static const std::unique_ptr<CPreferencesManager> instance(new CPreferencesManager);
    return instance.get();
}

CPreferencesManager::CPreferencesManager()
    : m_checkupInterval(timeWeekInterval),
      m_lastUpdateBalloonTime(pt::not_a_date_time),
      m_lastCheckupTime(pt::not_a_date_time),
      m_productsCheckupServerTime(pt::not_a_date_time),
      m_profileCheckupServerTime(pt::not_a_date_time),
      m_firstRun(false),
      m_proxyPort(0),
      m_proxyAuthorization(false),
      m_automaticProxyDetection(false),
      m_secretPending{false, false}
{
    // Called from the constructor, this reaches CPreferencesManager's own TryLoadPreferences even
    // in an object of a derived class, which is not yet of that class here.
    TryLoadPreferences();
}

CPreferencesManager::~CPreferencesManager() = default;

// Each generated getter holds the lock while the field is copied into the return value, so a
// reader never sees a value half written by a concurrent setter.
#define PH_GETTER(Type, Name, member) \
    Type CPreferencesManager::Name() const \
    { \
        Guard guard(m_lock); \
        return member; \
    }

// Generated setters only assign under the lock; none of them raises a secret mark, which is why
// the two password setters are written out below.
#define PH_SETTER(Type, Name, member) \
    void CPreferencesManager::Name(Type value) \
    { \
        Guard guard(m_lock); \
        member = value; \
    }

PH_GETTER(CJXString, GetFirstName, m_firstName)
PH_GETTER(CJXString, GetLastName, m_lastName)
PH_GETTER(CJXString, GetCompanyName, m_companyName)
PH_GETTER(CJXString, GetLogin, m_login)
PH_GETTER(CJXString, GetPassword, m_password)
PH_GETTER(pt::time_duration, GetCheckupTimeInterval, m_checkupInterval)
PH_GETTER(CJXString, GetPaperSize, m_paperSize)
PH_GETTER(CJXString, GetMeasurement, m_measurement)
PH_GETTER(CJXString, GetHelpDeskId, m_helpDeskId)
PH_GETTER(CJXString, GetSHelpDeskId, m_sHelpDeskId)
PH_GETTER(CJXString, GetKestrovaId, m_kestrovaId)
PH_GETTER(CJXString, GetUnitId, m_unitId)
PH_GETTER(CJXString, GetUnitValue, m_unitValue)
PH_GETTER(pt::ptime, GetLastUpdateBalloonTime, m_lastUpdateBalloonTime)
PH_GETTER(pt::ptime, GetLastCheckupTime, m_lastCheckupTime)
PH_GETTER(pt::ptime, GetProductsCheckupServerTime, m_productsCheckupServerTime)
PH_GETTER(pt::ptime, GetProfileCheckupServerTime, m_profileCheckupServerTime)
PH_GETTER(bool, IsFirstRun, m_firstRun)
PH_GETTER(bool, IsAutomaticProxyDetectionEnabled, m_automaticProxyDetection)
PH_GETTER(CJXString, GetProxyType, m_proxyType)
PH_GETTER(CJXString, GetProxyHost, m_proxyHost)
PH_GETTER(unsigned, GetProxyPort, m_proxyPort)
PH_GETTER(bool, IsProxyUsingAuthorization, m_proxyAuthorization)
PH_GETTER(CJXString, GetProxyUsername, m_proxyUsername)
PH_GETTER(CJXString, GetProxyPassword, m_proxyPassword)
PH_GETTER(CJXString, GetPublishURL, m_publishUrl)
PH_GETTER(CJXString, GetGallerinePath, m_gallerinePath)
PH_GETTER(CJXString, GetUploadPath, m_uploadPath)
PH_GETTER(CJXString, GetLevelAbr, m_levelAbr)
PH_GETTER(CJXString, GetInstallType, m_installType)

PH_SETTER(const CJXString&, SetFirstName, m_firstName)
PH_SETTER(const CJXString&, SetLastName, m_lastName)
PH_SETTER(const CJXString&, SetCompanyName, m_companyName)
PH_SETTER(const pt::time_duration&, SetCheckupTimeInterval, m_checkupInterval)
PH_SETTER(const CJXString&, SetPaperSize, m_paperSize)
PH_SETTER(const CJXString&, SetMeasurement, m_measurement)
PH_SETTER(const CJXString&, SetHelpDeskId, m_helpDeskId)
PH_SETTER(const CJXString&, SetSHelpDeskId, m_sHelpDeskId)
PH_SETTER(const CJXString&, SetKestrovaId, m_kestrovaId)
PH_SETTER(const pt::ptime&, SetLastUpdateBalloonTime, m_lastUpdateBalloonTime)
PH_SETTER(const pt::ptime&, SetLastCheckupTime, m_lastCheckupTime)
PH_SETTER(const pt::ptime&, SetProductsCheckupServerTime, m_productsCheckupServerTime)
PH_SETTER(const pt::ptime&, SetProfileCheckupServerTime, m_profileCheckupServerTime)
PH_SETTER(bool, SetFirstRun, m_firstRun)
PH_SETTER(bool, SetAutomaticProxyDetectionEnabled, m_automaticProxyDetection)
PH_SETTER(const CJXString&, SetProxyType, m_proxyType)
PH_SETTER(const CJXString&, SetProxyHost, m_proxyHost)
PH_SETTER(unsigned, SetProxyPort, m_proxyPort)
PH_SETTER(bool, UseProxyAuthorization, m_proxyAuthorization)
PH_SETTER(const CJXString&, SetProxyUsername, m_proxyUsername)
PH_SETTER(const CJXString&, SetPublishURL, m_publishUrl)
PH_SETTER(const CJXString&, SetGallerinePath, m_gallerinePath)
PH_SETTER(const CJXString&, SetUploadPath, m_uploadPath)
PH_SETTER(const CJXString&, SetLevelAbr, m_levelAbr)
PH_SETTER(const CJXString&, SetInstallType, m_installType)

#undef PH_GETTER
#undef PH_SETTER

void CPreferencesManager::SetLoginAndPassword(const CJXString& login, const CJXString& password)
{
    Guard guard(m_lock);
    m_login = login;
    // Only a changed password raises the mark: passing the stored password again leaves the mark
    // as it was, while changing "a" to "" raises it. The login is assigned either way.
    if (m_password != password) {
        m_password = password;
        m_secretPending[SecretPassword] = true;
    }
}

void CPreferencesManager::SetProxyPassword(const CJXString& value)
{
    Guard guard(m_lock);
    // Same rule as the account password: an equal value raises no mark.
    if (m_proxyPassword != value) {
        m_proxyPassword = value;
        m_secretPending[SecretProxyPassword] = true;
    }
}

void CPreferencesManager::SetUnitIdAndValude(const CJXString& id, const CJXString& value)
{
    Guard guard(m_lock);
    m_unitId = id;
    m_unitValue = value;
}

bool CPreferencesManager::IsSecretPending(ESecret_t which) const
{
    Guard guard(m_lock);
    // SecretProxyPassword maps to slot 1 and every other value to slot 0, so the index stays
    // inside the two-element array even for a value outside the enum.
    return m_secretPending[which == SecretProxyPassword ? 1 : 0];
}

void CPreferencesManager::SetSecretPending(ESecret_t which, bool pending)
{
    Guard guard(m_lock);
    // Same mapping as IsSecretPending.
    m_secretPending[which == SecretProxyPassword ? 1 : 0] = pending;
}

bool CPreferencesManager::TryLoadPreferences()
{
    Guard guard(m_lock);
    // Set before the loaders run, so the value they start from on every load is true, not the
    // constructor's false. This also holds on a reload after a caller turned detection off.
    m_automaticProxyDetection = true;
    // The order is fixed: the user profile, then KVTollace3, the system value, then the install
    // type. Where two loaders set the same field, the later one's value stays.
    LoadUserProfile(this);
    LoadKVTollace3(this);
    LoadUValue(this);
    LoadInstallType(this);
    // An empty value after all four loaders means none is stored. One is derived and saved at
    // once, together with the profile, so the value is settled before any caller reads it.
    if (m_unitValue.IsEmpty()) {
        m_unitValue = DeriveInstallationValue();
        SavePreferences();
    }
    // True whatever the loaders found, so this result cannot tell a missing file from a loaded
    // one.
    return true;
}

void CPreferencesManager::SavePreferences()
{
    Guard guard(m_lock);
    // Profile first, then the system file. Nothing is returned, so a caller cannot learn whether
    // either write took.
    WriteUserProfile(this);
    WriteUValue(this);
}

CJXString DeriveInstallationValue()
{
    // The parts are concatenated without separators: the version, the locale id, the offset text,
    // then the time. The UTC time carries fractional seconds, so two derivations on one machine
    // differ.
    CJXString text = GetOsVersionString();
    text += GetCurrentSystemLocaldeIsoId();
    text += CJXString::FromNumber(GetTimeZoneBasicOffset(), 0, 5);
    std::string now = pt::to_simple_string(pt::microsec_clock::universal_time());
    text += CJXString::FromUTF8String(now.c_str());
    // The digest is taken over the UTF-8 bytes, so a locale that writes the
    // offset with a character outside US-ASCII still gives a unique value.
    const char* bytes = text.GetUTF8Buffer();
    // A null buffer is hashed as an empty string instead of building a std::string from a null
    // pointer.
    return CJXString::FromUTF8String(md5(std::string(bytes ? bytes : "")).c_str());
}

} // namespace Packhall

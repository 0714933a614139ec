#pragma once

// The user's account, personal data, help-desk ids, installation id, check-up
// interval, check times, proxy settings and first-run flag, kept in the
// per-user profile "UserProfile.plist", the system-wide "UV.plist" and, for
// the two passwords, the user's secret store.
//
// Every program has its own process-wide object; programs share only the
// files, and a program sees another program's saved values after its own
// TryLoadPreferences(). The object may be used from several threads: every
// operation holds the object's lock and getters return copies.

#include "Jovix/JXString.h"

#include <boost/date_time/posix_time/posix_time_types.hpp>

namespace Packhall {

class IPreferencesManager {
public:
    typedef boost::posix_time::ptime ptime;
    typedef boost::posix_time::time_duration time_duration;

    virtual CJXString GetFirstName() const = 0;
    virtual CJXString GetLastName() const = 0;
    virtual CJXString GetCompanyName() const = 0;
    virtual CJXString GetLogin() const = 0;
    virtual CJXString GetPassword() const = 0;
    virtual time_duration GetCheckupTimeInterval() const = 0;
    virtual CJXString GetPaperSize() const = 0;
    virtual CJXString GetMeasurement() const = 0;
    virtual CJXString GetHelpDeskId() const = 0;
    virtual CJXString GetSHelpDeskId() const = 0;
    virtual CJXString GetKestrovaId() const = 0;
    virtual CJXString GetUnitId() const = 0;
    virtual CJXString GetUnitValue() const = 0;
    virtual ptime GetLastUpdateBalloonTime() const = 0;
    virtual ptime GetLastCheckupTime() const = 0;
    virtual ptime GetProductsCheckupServerTime() const = 0;
    virtual ptime GetProfileCheckupServerTime() const = 0;
    virtual bool IsFirstRun() const = 0;
    virtual bool IsAutomaticProxyDetectionEnabled() const = 0;
    virtual CJXString GetProxyType() const = 0;
    virtual CJXString GetProxyHost() const = 0;
    virtual unsigned GetProxyPort() const = 0;
    virtual bool IsProxyUsingAuthorization() const = 0;
    virtual CJXString GetProxyUsername() const = 0;
    virtual CJXString GetProxyPassword() const = 0;
    virtual CJXString GetPublishURL() const = 0;
    virtual CJXString GetGallerinePath() const = 0;
    virtual CJXString GetUploadPath() const = 0;
    virtual CJXString GetLevelAbr() const = 0;
    virtual CJXString GetInstallType() const = 0;

    // Setters change only the object; nothing reaches the disk before
    // SavePreferences().
    virtual void SetFirstName(const CJXString& value) = 0;
    virtual void SetLastName(const CJXString& value) = 0;
    virtual void SetCompanyName(const CJXString& value) = 0;
    virtual void SetLoginAndPassword(const CJXString& login, const CJXString& password) = 0;
    virtual void SetCheckupTimeInterval(const time_duration& value) = 0;
    virtual void SetPaperSize(const CJXString& value) = 0;
    virtual void SetMeasurement(const CJXString& value) = 0;
    virtual void SetHelpDeskId(const CJXString& value) = 0;
    virtual void SetSHelpDeskId(const CJXString& value) = 0;
    virtual void SetKestrovaId(const CJXString& value) = 0;
    virtual void SetUnitIdAndValude(const CJXString& id, const CJXString& value) = 0;
    virtual void SetLastUpdateBalloonTime(const ptime& value) = 0;
    virtual void SetLastCheckupTime(const ptime& value) = 0;
    virtual void SetProductsCheckupServerTime(const ptime& value) = 0;
    virtual void SetProfileCheckupServerTime(const ptime& value) = 0;
    virtual void SetFirstRun(bool value) = 0;
    virtual void SetAutomaticProxyDetectionEnabled(bool value) = 0;
    virtual void SetProxyType(const CJXString& value) = 0;
    virtual void SetProxyHost(const CJXString& value) = 0;
    virtual void SetProxyPort(unsigned value) = 0;
    virtual void UseProxyAuthorization(bool value) = 0;
    virtual void SetProxyUsername(const CJXString& value) = 0;
    virtual void SetProxyPassword(const CJXString& value) = 0;
    virtual void SetPublishURL(const CJXString& value) = 0;
    virtual void SetGallerinePath(const CJXString& value) = 0;
    virtual void SetUploadPath(const CJXString& value) = 0;
    virtual void SetLevelAbr(const CJXString& value) = 0;
    virtual void SetInstallType(const CJXString& value) = 0;

    // Reloads every field from the files and the secret store; unsaved
    // changes are lost. Derives and saves a new installation value when the
    // system file holds none. Always true.
    virtual bool TryLoadPreferences() = 0;
    // Writes the profile, the changed passwords and the system file.
    virtual void SavePreferences() = 0;

    // The two passwords are written to the secret store only when a setter
    // changed them (or a value found in an old profile still has to move
    // there), so a store that was locked while loading never makes a save
    // wipe the stored password. These tell the file functions which secrets
    // are pending and let them clear the mark once the store took one.
    enum ESecret_t { SecretPassword = 0, SecretProxyPassword = 1 };
    virtual bool IsSecretPending(ESecret_t which) const = 0;
    virtual void SetSecretPending(ESecret_t which, bool pending) = 0;

    virtual ~IPreferencesManager() {}

    // The process-wide object, created and loaded on the first call.
    static IPreferencesManager* GetInstance();

    static const time_duration timeDayInterval;      // 24 hours
    static const time_duration timeWeekInterval;     // 168 hours, the default
    static const time_duration timeMonthInterval;    // 720 hours
    static const time_duration timeNeverInterval;    // never check automatically
    static const time_duration timeOfflineInterval;  // offline: no server traffic
};

// Key names of the per-user profile (the four time keys are plain literals of
// the file functions).
class KVTLUserProfile {
public:
    static const char* const FirstName;
    static const char* const LastName;
    static const char* const Company;
    static const char* const Login;
    static const char* const Password;
    static const char* const CheckUpInterval;
    static const char* const PaperSize;
    static const char* const Measurement;
    static const char* const HelpDeskId;
    static const char* const SHelpDeskId;
    static const char* const KestrovaId;
    static const char* const AutomaticProxyDetection;
    static const char* const ProxyType;
    static const char* const ProxyHostname;
    static const char* const ProxyPort;
    static const char* const ProxyAuthorization;
    static const char* const ProxyUsername;
    static const char* const ProxyPassword;
    static const char* const FirstRun;
};

} // namespace Packhall

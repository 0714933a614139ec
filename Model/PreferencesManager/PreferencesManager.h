/*
 * Declares the concrete preferences object behind IPreferencesManager: one private field per value
 * the interface exposes, the recursive lock every override takes, and the two marks that tell the
 * file functions which passwords still have to reach the secret store. The object is built once
 * per process by GetInstance, or directly by a test, and construction already loads.
 * DeriveInstallationValue is a free function beside the class, called by loading when no
 * installation value is stored.
 */
#pragma once

#include "Model/PreferencesManager/IPreferencesManager.h"

#include <mutex>

namespace Packhall {

// The preferences object. Programs reach it through
// IPreferencesManager::GetInstance(); tests make their own.
class CPreferencesManager : public IPreferencesManager {
public:
    // Every text empty, the week interval, the four times not-a-date-time,
    // then TryLoadPreferences().
    CPreferencesManager();
    ~CPreferencesManager() override;

    CJXString GetFirstName() const override;
    CJXString GetLastName() const override;
    CJXString GetCompanyName() const override;
    CJXString GetLogin() const override;
    CJXString GetPassword() const override;
    time_duration GetCheckupTimeInterval() const override;
    CJXString GetPaperSize() const override;
    CJXString GetMeasurement() const override;
    CJXString GetHelpDeskId() const override;
    CJXString GetSHelpDeskId() const override;
    CJXString GetKestrovaId() const override;
    CJXString GetUnitId() const override;
    CJXString GetUnitValue() const override;
    ptime GetLastUpdateBalloonTime() const override;
    ptime GetLastCheckupTime() const override;
    ptime GetProductsCheckupServerTime() const override;
    ptime GetProfileCheckupServerTime() const override;
    bool IsFirstRun() const override;
    bool IsAutomaticProxyDetectionEnabled() const override;
    CJXString GetProxyType() const override;
    CJXString GetProxyHost() const override;
    unsigned GetProxyPort() const override;
    bool IsProxyUsingAuthorization() const override;
    CJXString GetProxyUsername() const override;
    CJXString GetProxyPassword() const override;
    CJXString GetPublishURL() const override;
    CJXString GetGallerinePath() const override;
    CJXString GetUploadPath() const override;
    CJXString GetLevelAbr() const override;
    CJXString GetInstallType() const override;

    void SetFirstName(const CJXString& value) override;
    void SetLastName(const CJXString& value) override;
    void SetCompanyName(const CJXString& value) override;
    void SetLoginAndPassword(const CJXString& login, const CJXString& password) override;
    void SetCheckupTimeInterval(const time_duration& value) override;
    void SetPaperSize(const CJXString& value) override;
    void SetMeasurement(const CJXString& value) override;
    void SetHelpDeskId(const CJXString& value) override;
    void SetSHelpDeskId(const CJXString& value) override;
    void SetKestrovaId(const CJXString& value) override;
    void SetUnitIdAndValude(const CJXString& id, const CJXString& value) override;
    void SetLastUpdateBalloonTime(const ptime& value) override;
    void SetLastCheckupTime(const ptime& value) override;
    void SetProductsCheckupServerTime(const ptime& value) override;
    void SetProfileCheckupServerTime(const ptime& value) override;
    void SetFirstRun(bool value) override;
    void SetAutomaticProxyDetectionEnabled(bool value) override;
    void SetProxyType(const CJXString& value) override;
    void SetProxyHost(const CJXString& value) override;
    void SetProxyPort(unsigned value) override;
    void UseProxyAuthorization(bool value) override;
    void SetProxyUsername(const CJXString& value) override;
    void SetProxyPassword(const CJXString& value) override;
    void SetPublishURL(const CJXString& value) override;
    void SetGallerinePath(const CJXString& value) override;
    void SetUploadPath(const CJXString& value) override;
    void SetLevelAbr(const CJXString& value) override;
    void SetInstallType(const CJXString& value) override;

    bool TryLoadPreferences() override;
    void SavePreferences() override;

    bool IsSecretPending(ESecret_t which) const override;
    void SetSecretPending(ESecret_t which, bool pending) override;

private:
    // Mutable so that the const getters and IsSecretPending can lock it; recursive because
    // TryLoadPreferences saves while holding it.
    mutable std::recursive_mutex m_lock;

    CJXString m_firstName;
    CJXString m_lastName;
    CJXString m_companyName;
    CJXString m_login;
    // Compared on each SetLoginAndPassword to decide whether the secret store has to be written.
    CJXString m_password;
    // Holds either a plain length or one of the special values timeNeverInterval or
    // timeOfflineInterval, so code reading it tests for those before treating it as hours.
    time_duration m_checkupInterval;
    CJXString m_paperSize;
    CJXString m_measurement;
    CJXString m_helpDeskId;
    CJXString m_sHelpDeskId;
    CJXString m_unitId;
    // After construction this holds either the stored value or one just derived and saved by
    // TryLoadPreferences.
    CJXString m_unitValue;
    CJXString m_kestrovaId;
    // The four times stay not-a-date-time until a loader or setter gives one, which is how an
    // event that never happened is told apart from a real time.
    ptime m_lastUpdateBalloonTime;
    ptime m_lastCheckupTime;
    ptime m_productsCheckupServerTime;
    ptime m_profileCheckupServerTime;
    bool m_firstRun;
    CJXString m_proxyType;
    CJXString m_proxyHost;
    unsigned m_proxyPort;
    bool m_proxyAuthorization;
    // Starts false in the constructor, but each load first sets it to true.
    bool m_automaticProxyDetection;
    CJXString m_proxyUsername;
    CJXString m_proxyPassword;
    CJXString m_publishUrl;
    CJXString m_gallerinePath;
    CJXString m_uploadPath;
    CJXString m_levelAbr;
    CJXString m_installType;

    // Indexed through the mapping in IsSecretPending: slot 0 is the account password, slot 1 the
    // proxy password. The two password setters raise these marks, and SetSecretPending lowers
    // them.
    bool m_secretPending[2];
};

// The derived installation value: the MD5 digest (32 hexadecimal digits) of
// the system version, the first preferred language, the standard-time offset
// in hours and the current UTC time.
CJXString DeriveInstallationValue();

} // namespace Packhall

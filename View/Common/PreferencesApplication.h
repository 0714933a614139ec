#pragma once
// The account change of the window application: checks an e-mail and
// password with the catalogue server and, when the server accepts them,
// keeps the account's secure help-desk id so that the update checker fetches
// the account's profile. Also remembers which preferences view the window
// opens with. Used on the main thread.

#include "Jovix/JXString.h"
#include "Tools/PHClientTypes.h"

#include <string>

namespace Packhall {

class IPreferencesApplication {
public:
    enum EPreferencesTab { TabGeneral = 0, TabAccount = 1, TabProxy = 2 };

    virtual void SetStartWithSelectedTab(EPreferencesTab tab) = 0;
    virtual EPreferencesTab GetInitialTab() const = 0;
    virtual void SetStartWithAccountSetup(bool setup) = 0;
    virtual bool NeedStartWithAccountSetup() const = 0;
    // True when no other copy of the running program runs.
    virtual bool Run() = 0;
    // Checks the account with the server; on success stores its secure
    // help-desk id, clears the stored login and password and asks for a new
    // catalogue and profile. Nothing is stored otherwise.
    virtual PHClientTypes::Result_t ChangeUserAccount(const CJXString& login, const CJXString& password) = 0;
    virtual ~IPreferencesApplication() = default;

    static IPreferencesApplication* GetInstance();
};

class CPreferencesApplication : public IPreferencesApplication {
public:
    void SetStartWithSelectedTab(EPreferencesTab tab) override { m_initialTab = tab; }
    EPreferencesTab GetInitialTab() const override { return m_initialTab; }
    void SetStartWithAccountSetup(bool setup) override { m_accountSetup = setup; }
    bool NeedStartWithAccountSetup() const override { return m_accountSetup; }
    bool Run() override;
    PHClientTypes::Result_t ChangeUserAccount(const CJXString& login, const CJXString& password) override;
    bool update() { return true; }

private:
    EPreferencesTab m_initialTab = TabGeneral;
    bool m_accountSetup = false;
};

// The form in which the server checks a password: the MD5 (lower-case hex) of
// the MD5 (lower-case hex) of the password's UTF-8 bytes. A US-ASCII password
// gives the same text as its ASCII bytes would.
std::string AccountPasswordHash(const CJXString& password);

} // namespace Packhall

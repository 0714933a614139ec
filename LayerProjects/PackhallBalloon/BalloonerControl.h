#pragma once
// The menu-bar agent's user interface: one status item with a tooltip and a
// menu, and desktop notifications. It knows nothing of the catalogue: the
// application fills in the texts and gets every click back through its
// delegate.
//
// The control keeps the texts and builds the menu as a model (titles,
// actions, enabled states); a backend shows that model on the desktop. Used
// on the main thread only.

#include "Jovix/JXString.h"

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace Packhall {

class IBalloonerControl {
public:
    class IDelegate {
    public:
        virtual void OnBalloonClick(const CJXString& url) = 0;
        virtual void OnPreferences() = 0;
        virtual void OnHelp() = 0;
        virtual void OnHide() = 0;
        virtual void OnPause() = 0;
        virtual void OnResume() = 0;
        virtual void OnNews() = 0;
        virtual void OnAccount() = 0;
        virtual void OnExitPH() = 0;
        virtual void OnBalloonClose() = 0;
        virtual bool IsDownloading() = 0;
        virtual bool IsPaused() = 0;
        virtual ~IDelegate() = default;
    };

    virtual void SetDelegate(IDelegate* delegate) = 0;
    // Shows the status item, posts a notification with the stored title,
    // description and address, then calls the delegate's OnBalloonClose.
    // True when the notification was posted (false: the desktop has no
    // notification service, nothing was shown).
    virtual bool ShowBalloon() = 0;
    // Shows the status item, or brings it up to date.
    virtual void ShowIcon() = 0;
    // Delivered notifications stay under the desktop's control.
    virtual void CloseBalloon() = 0;
    virtual void SetTooltTipText(const CJXString& text) = 0;
    virtual void SetBalloonTitle(const CJXString& text) = 0;
    virtual void SetBalloonDescription(const CJXString& text) = 0;
    // The address a click on the next notification opens (empty: the
    // window application).
    virtual void SetBalloonUrl(const CJXString& text) = 0;
    // The next notification offers nothing to open: a click only dismisses
    // it.
    virtual void ClearBalloonUrl() = 0;
    virtual ~IBalloonerControl() = default;

    // The control of the process, over the desktop backend.
    static IBalloonerControl* GetInstance();
};

// What the items of the status item's menu do.
enum class EBalloonAction_t { Open, Preferences, Pause, News, Help, Account, RemoveNotification, Quit };

struct SBalloonMenuItem {
    CJXString title;
    EBalloonAction_t action;
    bool enabled;
};
using BalloonMenu_t = std::vector<SBalloonMenuItem>;

// Shows the control's state on the desktop.
class IBalloonerBackend {
public:
    using MenuHandler = std::function<void(EBalloonAction_t)>;
    using ActivationHandler = std::function<void(const CJXString& url)>;

    virtual ~IBalloonerBackend() = default;
    // Called once, before anything is shown: where menu choices and clicks on
    // notifications go.
    virtual void SetHandlers(MenuHandler onMenu, ActivationHandler onActivated) = 0;
    // Creates the status item the first time, then replaces its tooltip and
    // menu.
    virtual void ShowStatusItem(const CJXString& tooltip, const BalloonMenu_t& menu) = 0;
    // Changes the tooltip of an existing status item; nothing before the item
    // exists.
    virtual void SetTooltip(const CJXString& tooltip) = 0;
    // Posts a notification whose "Open" action opens `url` (an empty
    // address opens the window application); without `url` it offers no
    // action. The texts are shown as plain text. False when the desktop has
    // no notification service: nothing is posted.
    virtual bool PostNotification(const CJXString& title, const CJXString& body,
                                  const std::optional<CJXString>& url) = 0;
};

class CBalloonerControl : public IBalloonerControl {
public:
    explicit CBalloonerControl(std::unique_ptr<IBalloonerBackend> backend);

    void SetDelegate(IDelegate* delegate) override { m_delegate = delegate; }
    bool ShowBalloon() override;
    void ShowIcon() override;
    void CloseBalloon() override {}
    void SetTooltTipText(const CJXString& text) override;
    void SetBalloonTitle(const CJXString& text) override { m_title = text; }
    void SetBalloonDescription(const CJXString& text) override { m_description = text; }
    void SetBalloonUrl(const CJXString& text) override { m_url = text; }
    void ClearBalloonUrl() override { m_url.reset(); }

    // The menu as it is shown now: eight items, the pause item titled and
    // enabled after the delegate's download state.
    BalloonMenu_t BuildMenu() const;
    // A menu choice, or a click on the status item itself (Open).
    void OnMenuAction(EBalloonAction_t action);
    // A click on a posted notification.
    void OnNotificationActivated(const CJXString& url);

    const CJXString& GetTooltipText() const { return m_tooltip; }

private:
    std::unique_ptr<IBalloonerBackend> m_backend;
    IDelegate* m_delegate = nullptr;
    CJXString m_tooltip;
    CJXString m_title;
    CJXString m_description;
    std::optional<CJXString> m_url{CJXString()};
};

// The desktop backend: a status-notifier item (where a display exists) and
// desktop notifications.
std::unique_ptr<IBalloonerBackend> CreateDesktopBalloonerBackend();

} // namespace Packhall

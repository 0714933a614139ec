/*
 * Keeps the tooltip and notification texts and hands them to a backend, whose menu choices and
 * notification clicks come back here and go on to the delegate. Each ShowIcon rebuilds the menu
 * from the delegate's current download state. ShowBalloon refreshes the status item, posts one
 * notification, then calls the delegate's OnBalloonClose.
 */
#include "LayerProjects/PackhallBalloon/BalloonerControl.h"

#include "Tools/PlatformSpecificFunctions/ProcessControl.h"

namespace Packhall {

CBalloonerControl::CBalloonerControl(std::unique_ptr<IBalloonerBackend> backend) : m_backend(std::move(backend))
{
    // Both handlers capture this. The backend is owned through m_backend, so it is destroyed with
    // the control and cannot call them afterwards.
    m_backend->SetHandlers([this](EBalloonAction_t action) { OnMenuAction(action); },
                           [this](const CJXString& url) { OnNotificationActivated(url); });
}

void CBalloonerControl::SetTooltTipText(const CJXString& text)
{
    // The text is kept because ShowIcon passes it again whenever it rebuilds the item; SetTooltip
    // has no effect before the item exists.
    m_tooltip = text;
    m_backend->SetTooltip(m_tooltip);
}

void CBalloonerControl::ShowIcon()
{
    m_backend->ShowStatusItem(m_tooltip, BuildMenu());
}

bool CBalloonerControl::ShowBalloon()
{
    ShowIcon();
    const bool posted = m_backend->PostNotification(m_title, m_description, m_url);
    // The application shows its next queued message from here, so one call
    // delivers the whole queue, with or without a notification service.
    if (m_delegate)
        m_delegate->OnBalloonClose();
    return posted;
}

BalloonMenu_t CBalloonerControl::BuildMenu() const
{
    SBalloonMenuItem pause{CJXString(L"Pause downloading"), EBalloonAction_t::Pause, false};
    // Paused is checked before downloading. With no delegate, or when the delegate is neither
    // paused nor downloading, the item stays disabled as "Pause downloading".
    if (m_delegate && m_delegate->IsPaused())
        pause = {CJXString(L"Resume download"), EBalloonAction_t::Pause, true};
    else if (m_delegate && m_delegate->IsDownloading())
        pause = {CJXString(L"Pause download"), EBalloonAction_t::Pause, true};
    return {
        {CJXString(L"Open Packhall"), EBalloonAction_t::Open, true},
        {CJXString(L"Preferences..."), EBalloonAction_t::Preferences, true},
        pause,
        {CJXString(L"News"), EBalloonAction_t::News, true},
        {CJXString(L"Help"), EBalloonAction_t::Help, true},
        {CJXString(L"My Account"), EBalloonAction_t::Account, true},
        {CJXString(L"Remove Notification"), EBalloonAction_t::RemoveNotification, true},
        {CJXString(L"Quit"), EBalloonAction_t::Quit, true},
    };
}

void CBalloonerControl::OnMenuAction(EBalloonAction_t action)
{
    // "Remove Notification" ends this agent alone, delegate or not.
    if (action == EBalloonAction_t::RemoveNotification) {
        ExitApplication();
        return;
    }
    if (!m_delegate)
        return;
    switch (action) {
    case EBalloonAction_t::Open: m_delegate->OnBalloonClick(CJXString()); break;
    case EBalloonAction_t::Preferences: m_delegate->OnPreferences(); break;
    case EBalloonAction_t::News: m_delegate->OnNews(); break;
    case EBalloonAction_t::Help: m_delegate->OnHelp(); break;
    case EBalloonAction_t::Account: m_delegate->OnAccount(); break;
    case EBalloonAction_t::Quit: m_delegate->OnExitPH(); break;
    case EBalloonAction_t::Pause:
        // This mirrors BuildMenu: downloading pauses, paused resumes, and in any other state the
        // choice does nothing.
        if (m_delegate->IsDownloading())
            m_delegate->OnPause();
        else if (m_delegate->IsPaused())
            m_delegate->OnResume();
        break;
    case EBalloonAction_t::RemoveNotification: break;
    }
}

void CBalloonerControl::OnNotificationActivated(const CJXString& url)
{
    if (m_delegate)
        m_delegate->OnBalloonClick(url);
}

IBalloonerControl* IBalloonerControl::GetInstance()
{
    // A function-local static, so the desktop backend is created once, on the first call.
    static CBalloonerControl control(CreateDesktopBalloonerBackend());
    return &control;
}

} // namespace Packhall

#pragma once
// The menu-bar agent: starts the downloader, shows what the system is doing
// in the status item's tooltip, delivers news, update and installation
// notices, pauses and resumes the downloader and ends the other programs on
// request. It keeps no state of its own: every refresh reads the status
// manager, the catalogue, the news queue and the preferences anew.
//
// Everything runs on the main thread's run loop.

#include "Jovix/JXBroadcaster.h"
#include "LayerProjects/PackhallBalloon/BalloonerControl.h"

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include <functional>

namespace Packhall {

class IPHNewsManager;

class IBaloonerApplication {
public:
    // Starts the agent and the downloader; false, having started nothing,
    // when another copy runs (this one should end).
    virtual bool Run() = 0;
    virtual ~IBaloonerApplication() = default;

    static IBaloonerApplication* GetInstance();
};

class CBaloonerApplication : public IBaloonerApplication, public IBalloonerControl::IDelegate, public CJXListener {
public:
    using Clock = std::function<boost::posix_time::ptime()>;

    // `news` makes (or finds) the news queue when the agent starts; `now`
    // answers the local time to the second.
    CBaloonerApplication(IBalloonerControl& control, std::function<IPHNewsManager*()> news, Clock now);
    ~CBaloonerApplication() override;

    bool Run() override;

    void OnBalloonClick(const CJXString& url) override;
    void OnBalloonClose() override;
    void OnHide() override;
    void OnPreferences() override;
    void OnHelp() override;
    void OnPause() override;
    void OnResume() override;
    void OnNews() override;
    void OnAccount() override;
    void OnExitPH() override;
    bool IsDownloading() override;
    bool IsPaused() override;

    bool OnNotify(const CJXBroadcaster* sender, CJXNotification* notification) override;

    // The summary line of the tooltip for the given counts, without the
    // first line.
    static CJXString SummaryText(unsigned solutionUpdates, unsigned productUpdates, unsigned notInstalled);

private:
    void update();
    void updateNoProcess();
    bool updateNews();

    IBalloonerControl& m_control;
    std::function<IPHNewsManager*()> m_newsFactory;
    IPHNewsManager* m_news = nullptr;
    Clock m_now;
    bool m_delivering = false; // updateNews is walking the queue
    bool m_toldAddressNotOffered = false;
};

} // namespace Packhall

// Page queries on the IO worker while the collections reload on the main
// thread: both sides keep going and finish. A watchdog ends the test program
// when they deadlock.
#include "LayerProjects/PackhallWindow2/kvphwnd/KVPHContentListGenerator.h"
#include "LayerProjects/PackhallWindow2/kvphwnd/KVPHInstallManager.h"
#include "LayerProjects/PackhallWindow2/kvphwnd/KVPHSyncRequest.h"
#include "LayerProjects/PackhallWindow2/kvphwnd/KVPHWndSearch.h"
#include "Model/AreaManager.h"
#include "Model/InstalledManager.h"
#include "Model/PHAvailableManager.h"
#include "Model/PathManager.h"
#include "Model/PreferencesManager/IPreferencesManager.h"
#include "PageContentFixture.h"
#include "support/TempRoot.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <thread>

using namespace PageContentTest;

namespace {

// Ends the process when the test has not finished by the deadline: a
// deadlocked thread cannot be joined.
class Watchdog {
public:
    // The thread starts in the initializer list and waits until `done` is set or `limit` passes.
    // `thread` is declared last, so the mutex, condition variable and flag it uses already exist
    // when it runs.
    explicit Watchdog(std::chrono::seconds limit)
        : thread([this, limit] {
              std::unique_lock<std::mutex> guard(lock);
              // The predicate is checked again after every wakeup. The wait returns false only
              // when the limit ran out with `done` still false.
              if (!finished.wait_for(guard, limit, [this] { return done; })) {
                  std::fprintf(stderr, "deadlock: the page queries and the reloads did not finish\n");
                  // _Exit ends the process without destructors or atexit handlers, so a deadlocked
                  // thread that cannot be joined does not hold up the exit. Status 2 marks the
                  // deadlock.
                  std::_Exit(2);
              }
          })
    {
    }
    ~Watchdog()
    {
        {
            // `done` is set under the lock before the notify, so the waiting thread cannot miss it
            // between its check and its sleep.
            std::lock_guard<std::mutex> guard(lock);
            done = true;
        }
        finished.notify_all();
        // Join returns promptly once notified. Destroying a joinable std::thread would call
        // std::terminate.
        thread.join();
    }

private:
    std::mutex lock;
    std::condition_variable finished;
    bool done = false;
    std::thread thread;
};

// Builds 30 solutions spread over three areas by i % 3 (S4 goes to AREA1), each needing KVORV,
// plus KVORV itself. `round` enters every version, e.g. round 2 gives "1.2" and "5.2", so each
// reload sees changed descriptors.
std::vector<Item> Catalogue(int round)
{
    std::vector<Item> items;
    for (int i = 0; i < 30; ++i)
        items.push_back({"S" + std::to_string(i), "1." + std::to_string(round), "Solution",
                         "AREA" + std::to_string(i % 3), "Flow Chart " + std::to_string(i), std::to_string(i),
                         {{"KVORV", {"Orvic", "5"}}}});
    items.push_back({"KVORV", "5." + std::to_string(round), "Product", "AREA_KVTOLLACE", "Orvic", "100"});
    return items;
}

} // namespace

TEST(PageConcurrencyTest, QueriesOnTheIoWorkerWhileCollectionsReloadOnTheMainThread)
{
    PackhallTest::TempDir alerts;
    // Alert records go into the temporary folder.
    setenv("PACKHALL_ALERT_RECORD", (alerts.Str() + "/alerts").c_str(), 1);
    UseRowTemplate("<tr>##sol-title##</tr>\n");
    Packhall::IPreferencesManager::GetInstance()->SetGallerinePath(CJXString(L"/nonexistent/"));
    RecordingEngine engine;
    KVPHSetEngine(&engine);
    KVPHInstallManager::getInstance()->mainBrowser = 1;
    const std::vector<Area> areas = {{"AREA_KVTOLLACE", "Suite", "0", ""}, {"AREA0", "A0", "1", ""},
                                     {"AREA1", "A1", "2", ""}, {"AREA2", "A2", "3", ""}};
    WriteCatalogue(areas, Catalogue(0), {{"S1", "1.0", "Solution", "AREA1", "Flow", "1"}});
    KVPHContentListGenerator* generator = KVPHContentListGenerator::GetInstance();

    // Declared before `io`, so it is destroyed after it and also covers a hang in io.join().
    Watchdog watchdog(std::chrono::seconds(60));
    std::atomic<bool> reloading{true};
    std::atomic<int> pages{0};
    std::thread io([&] {
        const char* menus[] = {"menuGallerine", "menuKV", "menuUpdates", "menuInstalled", "menuKestrova"};
        // The worker runs at least 20 pages, and keeps going for as long as the main thread
        // reloads. fetch_add returns the old count: n=7 asks menuUpdates (7 % 5) with "flow" (7 %
        // 2).
        while (reloading.load() || pages.load() < 20) {
            const int n = pages.fetch_add(1);
            EXPECT_FALSE(generator->GetContentList(menus[n % 5], n % 2 ? "flow" : "").empty());
            KVPHSyncRequest::Execute({"need_update", "S1"});
            KVPHSyncRequest::Execute({"product_version", "KVORV", "true"});
            KVPHSyncRequest::Execute({"updates_count"});
            KVPHSyncRequest::Execute({"get_unvisited_count"});
            KVPHSyncRequest::Execute({"get_area_desc", "AREA1"});
        }
    });

    const boost::filesystem::path available = Packhall::PathManager::ProvideAvailableDirectory();
    const boost::filesystem::path installed = Packhall::PathManager::ProvideCurrUserInstalledDirectory();
    auto* catalogue = Packhall::IPHAvailableManager::GetInstance(Packhall::ProductTypeAll);
    // Each round rewrites every descriptor and S1's installed one at "0.<round>", then reloads
    // every collection while the worker queries.
    for (int round = 1; round <= 6; ++round) {
        for (const Item& item : Catalogue(round))
            PackhallTest::WriteFile(available / (item.code + ".phdx"), Descriptor(item));
        PackhallTest::WriteFile(installed / "S1.phdx",
                                Descriptor({"S1", "0." + std::to_string(round), "Solution", "AREA1", "Flow", "1"}));
        catalogue->TryLoadFromDisk(); // tells the generator, which runs page script
        Packhall::IInstalledManager::GetInstance()->TryLoadFromDisk();
        Packhall::IAreaManager::GetInstance()->Update();
        KVPHSyncRequest::Execute({"reload_index"});
        KVPHSyncRequest::Execute({"OnUpdate"});
        engine.RunPostedTasks();
    }
    // The worker can only stop once this is false, so it must come before the join.
    reloading = false;
    io.join();
    EXPECT_GE(pages.load(), 20);
    EXPECT_FALSE(engine.Scripts().empty());

    KVPHInstallManager::getInstance()->mainBrowser = 0;
    // The engine pointer is cleared before `engine` leaves scope.
    KVPHSetEngine(nullptr);
    unsetenv("PACKHALL_ALERT_RECORD");
}

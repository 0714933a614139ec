// Timers on the real run loop: repeating and one-shot, restarting, stopping
// and destroying, from a handler too, and on a worker thread.
#include "Jovix/JXRunLoop.h"
#include "Jovix/JXTimer.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <memory>
#include <thread>

namespace {

// Fire count and last timer seen by CountFire, cleared by the fixture before each test.
int s_fired = 0;
IJXTimer* s_lastTimer = nullptr;

void CountFire(IJXTimer* timer)
{
    ++s_fired;
    s_lastTimer = timer;
}

// Each test runs on the current thread's run loop. SetUp clears the counters and drains pending
// work, so leftovers from an earlier test cannot count as fires.
class TimerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        s_fired = 0;
        s_lastTimer = nullptr;
        // Nothing left over from an earlier test.
        loop->RunPending();
    }

    CJXRunLoop* loop = CJXRunLoop::GetCurrent();
};

// Member-function handler that records ticks, the timer and its data pointer at fire time. It then
// runs an optional per-test action, letting a test stop, restart or delete the timer from inside
// the handler.
class COwner {
public:
    void OnTick(IJXTimer* timer)
    {
        ++ticks;
        lastTimer = timer;
        // Read at each fire, so a later SetDataPtr shows on the next tick.
        lastData = timer->GetDataPtr();
        if (onTick)
            onTick(timer);
    }
    int ticks = 0;
    IJXTimer* lastTimer = nullptr;
    void* lastData = nullptr;
    std::function<void(IJXTimer*)> onTick;
};

} // namespace

TEST_F(TimerTest, ARepeatingTimerFiresUntilStopped)
{
    int data = 0;
    std::unique_ptr<IJXTimer> timer = IJXTimer::Create(&CountFire, &data);
    EXPECT_EQ(timer->GetDataPtr(), &data);
    EXPECT_TRUE(timer->Start(20, true));
    const gint64 start = g_get_monotonic_time();
    ASSERT_TRUE(loop->RunUntil([] { return s_fired >= 3; }, 10000));
    // Three periods cannot pass sooner than three times the period.
    EXPECT_GE(g_get_monotonic_time() - start, 3 * 20 * 1000 - 3000);
    EXPECT_EQ(s_lastTimer, timer.get());
    timer->Stop();
    const int fired = s_fired;
    // After Stop, 100 ms of further running must add no fires.
    loop->RunFor(100);
    EXPECT_EQ(s_fired, fired);
}

TEST_F(TimerTest, AOneShotTimerFiresOnceAndCanBeStartedAgain)
{
    std::unique_ptr<IJXTimer> timer = IJXTimer::Create(&CountFire, nullptr);
    EXPECT_TRUE(timer->Start(10, false));
    ASSERT_TRUE(loop->RunUntil([] { return s_fired == 1; }, 10000));
    // 80 ms more shows the one-shot does not repeat.
    loop->RunFor(80);
    EXPECT_EQ(s_fired, 1);
    timer->Stop(); // after the fire: nothing harmful
    EXPECT_TRUE(timer->Start(10, false));
    ASSERT_TRUE(loop->RunUntil([] { return s_fired == 2; }, 10000));
}

TEST_F(TimerTest, StartingTwiceLeavesOneSchedule)
{
    std::unique_ptr<IJXTimer> timer = IJXTimer::Create(&CountFire, nullptr);
    timer->Stop(); // before Start
    timer->Stop();
    EXPECT_TRUE(timer->Start(10, false));
    // A second Start before the first fire replaces the schedule rather than adding one, so
    // exactly one fire follows.
    EXPECT_TRUE(timer->Start(10, false));
    ASSERT_TRUE(loop->RunUntil([] { return s_fired >= 1; }, 10000));
    loop->RunFor(80);
    EXPECT_EQ(s_fired, 1);
}

TEST_F(TimerTest, ARepeatingTimerWithoutPeriodFiresOnce)
{
    std::unique_ptr<IJXTimer> timer = IJXTimer::Create(&CountFire, nullptr);
    // A repeating timer with period 0 is expected to fire once, not continuously.
    EXPECT_TRUE(timer->Start(0, true));
    ASSERT_TRUE(loop->RunUntil([] { return s_fired >= 1; }, 10000));
    loop->RunFor(50);
    EXPECT_EQ(s_fired, 1);
}

TEST_F(TimerTest, DestroyingARunningTimerStopsIt)
{
    std::unique_ptr<IJXTimer> timer = IJXTimer::Create(&CountFire, nullptr);
    timer->Start(10, true);
    // Destroyed before the loop runs, so its scheduled fire must never reach the handler.
    timer.reset();
    loop->RunFor(80);
    EXPECT_EQ(s_fired, 0);
}

TEST_F(TimerTest, TheTemplateTimerHandsItselfToTheOwner)
{
    COwner owner;
    int data = 0;
    std::unique_ptr<IJXTimer> timer = IJXTimer::Create(&owner, &COwner::OnTick, &data);
    EXPECT_EQ(timer->GetDataPtr(), &data);
    timer->Start(10, true);
    ASSERT_TRUE(loop->RunUntil([&] { return owner.ticks >= 2; }, 10000));
    EXPECT_EQ(owner.lastTimer, timer.get());
    EXPECT_EQ(owner.lastData, &data);

    int other = 0;
    // The new data pointer must reach the handler on the very next tick.
    timer->SetDataPtr(&other);
    const int ticks = owner.ticks;
    ASSERT_TRUE(loop->RunUntil([&] { return owner.ticks > ticks; }, 10000));
    EXPECT_EQ(owner.lastData, &other);

    timer.reset();
    const int afterReset = owner.ticks;
    loop->RunFor(60);
    EXPECT_EQ(owner.ticks, afterReset);
}

TEST_F(TimerTest, AHandlerMayStopRestartOrDeleteItsTimer)
{
    COwner owner;
    std::unique_ptr<IJXTimer> timer = IJXTimer::Create(&owner, &COwner::OnTick, nullptr);

    // Stop from the handler of a repeating timer.
    owner.onTick = [](IJXTimer* t) { t->Stop(); };
    timer->Start(10, true);
    ASSERT_TRUE(loop->RunUntil([&] { return owner.ticks == 1; }, 10000));
    loop->RunFor(60);
    EXPECT_EQ(owner.ticks, 1);

    // A one-shot timer restarted from its handler fires again.
    owner.onTick = [&](IJXTimer* t) {
        // Ticks 1 and 2 restart the timer and tick 3 does not, so exactly three fires happen.
        if (owner.ticks < 3)
            t->Start(5, false);
    };
    timer->Start(5, false);
    ASSERT_TRUE(loop->RunUntil([&] { return owner.ticks == 3; }, 10000));
    loop->RunFor(50);
    EXPECT_EQ(owner.ticks, 3);

    // Deleted from its own handler.
    owner.onTick = [&](IJXTimer*) { timer.reset(); };
    timer->Start(5, true);
    ASSERT_TRUE(loop->RunUntil([&] { return owner.ticks == 4; }, 10000));
    loop->RunFor(50);
    EXPECT_EQ(owner.ticks, 4);
    // The handler reset the owning pointer, so the timer was destroyed while firing and fired no
    // more.
    EXPECT_EQ(timer, nullptr);
}

TEST_F(TimerTest, ATimerFiresOnTheThreadThatStartedIt)
{
    std::thread::id firedOn;
    bool fired = false;
    // Inside the worker, GetCurrent gives that thread's own loop, on which the timer is started
    // and run.
    std::thread worker([&] {
        COwner owner;
        owner.onTick = [&](IJXTimer*) {
            firedOn = std::this_thread::get_id();
            fired = true;
        };
        std::unique_ptr<IJXTimer> timer = IJXTimer::Create(&owner, &COwner::OnTick, nullptr);
        timer->Start(5, false);
        CJXRunLoop::GetCurrent()->RunUntil([&] { return fired; }, 10000);
    });
    // Taken before join, since a joined std::thread reports a default id.
    const std::thread::id workerId = worker.get_id();
    // The main loop does not carry the worker's timer.
    loop->RunFor(20);
    worker.join();
    EXPECT_TRUE(fired);
    EXPECT_EQ(firedOn, workerId);
}

TEST_F(TimerTest, TimersFireInsideANestedRun)
{
    std::unique_ptr<IJXTimer> timer = IJXTimer::Create(&CountFire, nullptr);
    bool nestedSawFire = false;
    // The timer starts inside posted work, and a nested RunUntil waits for two fires, so fires
    // must be delivered while the outer run is still inside that work.
    loop->Post([&] {
        timer->Start(5, true);
        // A modal loop started from inside run-loop work.
        nestedSawFire = loop->RunUntil([] { return s_fired >= 2; }, 10000);
    });
    // The outer 20,000 timeout exceeds the nested 10,000, so the nested run gives up first.
    ASSERT_TRUE(loop->RunUntil([&] { return nestedSawFire; }, 20000));
}

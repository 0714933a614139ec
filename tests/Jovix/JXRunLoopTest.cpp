// The per-thread run loop: contexts, posted tasks, bounded runs and quitting.
#include "Jovix/JXRunLoop.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

// The main thread's loop is the one GetMain returns, is bound to GLib's global default context,
// and is not running outside Run or RunUntil.
TEST(JXRunLoop, TheMainThreadUsesTheGlobalDefaultContext)
{
    CJXRunLoop* loop = CJXRunLoop::GetCurrent();
    ASSERT_NE(loop, nullptr);
    EXPECT_TRUE(CJXRunLoop::IsMainThread());
    EXPECT_EQ(loop, CJXRunLoop::GetMain());
    EXPECT_EQ(loop->GetContext(), g_main_context_default());
    EXPECT_TRUE(loop->IsCurrent());
    EXPECT_FALSE(loop->IsRunning());
}

// The first GetCurrent on a new thread gives that thread a loop of its own, whose context is the
// thread's default and not the global one.
TEST(JXRunLoop, AnotherThreadGetsItsOwnThreadDefaultContext)
{
    CJXRunLoop* mainLoop = CJXRunLoop::GetCurrent();
    CJXRunLoop* threadLoop = nullptr;
    GMainContext* threadDefault = nullptr;
    bool current = true;
    bool isMain = true;
    bool mainIsCurrent = true;
    // The worker writes these captured values and the main thread reads them only after join,
    // which orders the accesses.
    std::thread worker([&] {
        threadLoop = CJXRunLoop::GetCurrent();
        threadDefault = g_main_context_get_thread_default();
        current = CJXRunLoop::GetCurrent() == threadLoop;
        isMain = CJXRunLoop::IsMainThread();
        // IsCurrent is per thread: the main loop is not current on the worker.
        mainIsCurrent = mainLoop->IsCurrent();
    });
    worker.join();
    ASSERT_NE(threadLoop, nullptr);
    EXPECT_NE(threadLoop, mainLoop);
    EXPECT_NE(threadDefault, g_main_context_default());
    EXPECT_TRUE(current);
    EXPECT_FALSE(isMain);
    EXPECT_FALSE(mainIsCurrent);
}

// Tasks posted from another thread run on the thread that runs the loop, in the order they were
// posted, 0 to 19.
TEST(JXRunLoop, PostedTasksRunInOrderOnTheLoopThread)
{
    CJXRunLoop* loop = CJXRunLoop::GetCurrent();
    std::vector<int> order;
    std::atomic<int> posted{0};
    const std::thread::id mainId = std::this_thread::get_id();
    bool allOnMain = true;
    std::thread poster([&] {
        for (int i = 0; i < 20; ++i) {
            loop->Post([&, i] {
                order.push_back(i);
                allOnMain = allOnMain && std::this_thread::get_id() == mainId;
            });
            ++posted;
        }
    });
    // RunUntil dispatches until the condition holds and returns true; the bound is in
    // milliseconds, here 10 seconds.
    EXPECT_TRUE(loop->RunUntil([&] { return order.size() == 20; }, 10000));
    poster.join();
    ASSERT_EQ(order.size(), 20u);
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(order[i], i);
    EXPECT_TRUE(allOnMain);
}

TEST(JXRunLoop, RunUntilStopsAtTheDeadlineOrWhenTheConditionHolds)
{
    CJXRunLoop* loop = CJXRunLoop::GetCurrent();
    // A condition already true returns true even with a zero bound.
    EXPECT_TRUE(loop->RunUntil([] { return true; }, 0));
    const gint64 start = g_get_monotonic_time();
    EXPECT_FALSE(loop->RunUntil([] { return false; }, 50));
    // 50 ms is 50000 µs of monotonic time; up to 2000 µs early is tolerated.
    EXPECT_GE(g_get_monotonic_time() - start, 50 * 1000 - 2000);
    EXPECT_FALSE(loop->IsRunning());

    bool done = false;
    loop->Post([&] { done = true; });
    EXPECT_TRUE(loop->RunUntil([&] { return done; }, 10000));
}

TEST(JXRunLoop, QuitEndsTheInnermostRun)
{
    CJXRunLoop* loop = CJXRunLoop::GetCurrent();
    // Quit from a posted task ends Run.
    bool ran = false;
    loop->Post([&] {
        ran = true;
        EXPECT_TRUE(loop->IsRunning());
        loop->Quit();
    });
    loop->Run();
    EXPECT_TRUE(ran);
    EXPECT_FALSE(loop->IsRunning());

    // A nested bounded run inside Run ends on Quit; the outer Run goes on
    // until its own Quit.
    bool innerEnded = false;
    loop->Post([&] {
        // This Quit is dispatched by the nested RunUntil, which has no condition; ending by Quit
        // before its 60 s bound makes it return false, and the outer Run keeps going until the
        // Quit after it.
        loop->Post([&] { loop->Quit(); });
        EXPECT_FALSE(loop->RunUntil(nullptr, 60000));
        innerEnded = true;
        loop->Quit();
    });
    loop->Run();
    EXPECT_TRUE(innerEnded);

    // Quit from another thread, also when it races with the start of Run.
    for (int i = 0; i < 20; ++i) {
        // The quitter spins until the loop reports running, so Quit lands near the start of Run;
        // 20 rounds give that window repeated chances.
        std::thread quitter([&] {
            while (!loop->IsRunning())
                std::this_thread::yield();
            loop->Quit();
        });
        loop->Run();
        quitter.join();
    }
    // Quit while nothing runs does nothing.
    loop->Quit();
    bool later = false;
    loop->Post([&] { later = true; });
    // Returning true here shows the earlier idle Quit left nothing pending that would end this run
    // at once.
    EXPECT_TRUE(loop->RunUntil([&] { return later; }, 10000));
}

TEST(JXRunLoop, AWorkerThreadRunsItsOwnLoop)
{
    std::atomic<CJXRunLoop*> workerLoop{nullptr};
    std::thread worker([&] {
        CJXRunLoop* loop = CJXRunLoop::GetCurrent();
        workerLoop = loop;
        loop->Run();
    });
    // Waits until the worker has created its loop and that loop is running before posting to it.
    while (!workerLoop || !workerLoop.load()->IsRunning())
        std::this_thread::yield();
    std::atomic<bool> ranOnWorker{false};
    const std::thread::id mainId = std::this_thread::get_id();
    workerLoop.load()->Post([&] {
        ranOnWorker = std::this_thread::get_id() != mainId;
        // Inside the task GetCurrent answers the worker's loop, since the task runs on the worker.
        CJXRunLoop::GetCurrent()->Quit();
    });
    // join returns only after the posted Quit has ended the worker's Run.
    worker.join();
    EXPECT_TRUE(ranOnWorker);
}

TEST(JXRunLoop, AConditionThatThrowsLeavesTheLoopAsItWas)
{
    // The main thread's loop: its context is taken only while it runs.
    CJXRunLoop* loop = CJXRunLoop::GetCurrent();
    int calls = 0;
    loop->Post([] {});  // something to dispatch, so the condition is asked again at once
    EXPECT_THROW(loop->RunUntil(
                     [&calls]() -> bool {
                         // The first call, before anything is dispatched, returns false; the call
                         // after dispatching the empty task throws, and the exception must leave
                         // RunUntil.
                         if (++calls > 1)
                             throw std::runtime_error("condition failed");
                         return false;
                     },
                     5000),
                 std::runtime_error);
    EXPECT_FALSE(loop->IsRunning());
    loop->Quit();  // no level left behind to end
    // The context was released: another thread can take it.
    bool acquired = false;
    // g_main_context_acquire from another thread succeeds only if no thread owns the context, so
    // this shows RunUntil released it while unwinding.
    std::thread other([&] {
        acquired = g_main_context_acquire(loop->GetContext());
        if (acquired)
            g_main_context_release(loop->GetContext());
    });
    other.join();
    EXPECT_TRUE(acquired);
    bool ran = false;
    loop->Post([&ran] { ran = true; });
    // After the exception the loop still dispatches tasks and honours conditions.
    EXPECT_TRUE(loop->RunUntil([&ran] { return ran; }, 5000));
}

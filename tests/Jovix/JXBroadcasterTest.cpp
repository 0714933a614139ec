// Broadcasters and listeners: registration on both sides, delivery order and
// answers, and changes made from inside a delivery.
#include "Jovix/JXBroadcaster.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace {

class CRecorder : public CJXListener {
public:
    explicit CRecorder(std::vector<const CRecorder*>* log = nullptr, bool answer = false) : m_log(log), m_answer(answer) {}

    bool OnNotify(const CJXBroadcaster* sender, CJXNotification* notification) override
    {
        ++calls;
        lastSender = sender;
        lastNotification = notification;
        if (m_log)
            m_log->push_back(this);
        if (onNotify)
            onNotify();
        return m_answer;
    }

    int calls = 0;
    const CJXBroadcaster* lastSender = nullptr;
    CJXNotification* lastNotification = nullptr;
    std::function<void()> onNotify;

private:
    std::vector<const CRecorder*>* m_log;
    bool m_answer;
};

} // namespace

TEST(JXBroadcaster, RegistrationIsKeptOnBothSides)
{
    CJXBroadcaster broadcaster;
    CRecorder listener;
    EXPECT_TRUE(broadcaster.AddListener(&listener));
    EXPECT_FALSE(broadcaster.AddListener(&listener));
    EXPECT_FALSE(broadcaster.AddListener(nullptr));
    EXPECT_TRUE(broadcaster.HasListener(&listener));
    EXPECT_TRUE(listener.IsRegisteredWith(&broadcaster));

    CJXNotification notification;
    broadcaster.NotifyAll(&notification);
    EXPECT_EQ(listener.calls, 1);
    EXPECT_EQ(listener.lastSender, &broadcaster);
    EXPECT_EQ(listener.lastNotification, &notification);

    EXPECT_TRUE(broadcaster.RemoveListener(&listener));
    EXPECT_FALSE(broadcaster.RemoveListener(&listener));
    EXPECT_FALSE(broadcaster.RemoveListener(nullptr));
    EXPECT_FALSE(broadcaster.HasListener(&listener));
    EXPECT_FALSE(listener.IsRegisteredWith(&broadcaster));
}

TEST(JXBroadcaster, DeliveryCallsEveryEnabledListenerInAddressOrderAndOrsTheAnswers)
{
    CJXBroadcaster broadcaster;
    CJXNotification notification;
    EXPECT_FALSE(broadcaster.NotifyAll(&notification));

    std::vector<const CRecorder*> log;
    CRecorder listeners[3] = {CRecorder(&log, true), CRecorder(&log, false), CRecorder(&log, false)};
    // Registered out of order: delivery goes by address.
    broadcaster.AddListener(&listeners[2]);
    broadcaster.AddListener(&listeners[0]);
    broadcaster.AddListener(&listeners[1]);
    EXPECT_TRUE(broadcaster.NotifyAll(&notification));
    EXPECT_EQ(log, (std::vector<const CRecorder*>{&listeners[0], &listeners[1], &listeners[2]}));

    listeners[0].SetEnabled(false);
    log.clear();
    EXPECT_FALSE(broadcaster.NotifyAll(&notification));
    EXPECT_EQ(log, (std::vector<const CRecorder*>{&listeners[1], &listeners[2]}));
}

TEST(JXBroadcaster, ChangesFromInsideADelivery)
{
    CJXBroadcaster broadcaster;
    CJXNotification notification;
    CRecorder listeners[2];
    CRecorder& first = listeners[0];
    CRecorder& second = listeners[1];
    CRecorder added;
    broadcaster.AddListener(&first);
    broadcaster.AddListener(&second);

    // The first removes the second, which is then not called; it also adds a
    // listener, which is first called by the next delivery.
    first.onNotify = [&] {
        broadcaster.RemoveListener(&second);
        broadcaster.AddListener(&added);
    };
    broadcaster.NotifyAll(&notification);
    EXPECT_EQ(first.calls, 1);
    EXPECT_EQ(second.calls, 0);
    EXPECT_EQ(added.calls, 0);

    // The first removes itself: called this time, not the next.
    first.onNotify = [&] { broadcaster.RemoveListener(&first); };
    broadcaster.NotifyAll(&notification);
    broadcaster.NotifyAll(&notification);
    EXPECT_EQ(first.calls, 2);
    EXPECT_EQ(added.calls, 2);

    // Removed and added again during a delivery: called from the next one.
    CRecorder again;
    broadcaster.AddListener(&again);
    added.onNotify = [&] {
        broadcaster.RemoveListener(&again);
        broadcaster.AddListener(&again);
    };
    const bool againBeforeAdded = &again < &added;
    broadcaster.NotifyAll(&notification);
    EXPECT_EQ(again.calls, againBeforeAdded ? 1 : 0);
}

TEST(JXBroadcaster, AListenerGoneDuringANestedDeliveryIsNotCalledByTheOuterOne)
{
    // Three listeners in address order. The first starts a nested delivery
    // in which the second takes the third away; the rest of the outer
    // delivery must not call the third either.
    for (const bool destroy : {false, true}) {
        SCOPED_TRACE(destroy ? "destroyed" : "removed");
        CJXBroadcaster broadcaster;
        CJXNotification notification;
        std::optional<CRecorder> slots[3];
        for (auto& slot : slots) {
            slot.emplace();
            broadcaster.AddListener(&*slot);
        }
        int thirdCalls = 0;
        slots[2]->onNotify = [&] { ++thirdCalls; };
        slots[0]->onNotify = [&] {
            if (slots[0]->calls == 1)
                broadcaster.NotifyAll(&notification);
        };
        slots[1]->onNotify = [&] {
            if (slots[1]->calls != 1)
                return;
            if (destroy)
                slots[2].reset();
            else
                broadcaster.RemoveListener(&*slots[2]);
        };
        broadcaster.NotifyAll(&notification);
        EXPECT_EQ(slots[0]->calls, 2);
        EXPECT_EQ(slots[1]->calls, 2);
        EXPECT_EQ(thirdCalls, 0);
        EXPECT_EQ(broadcaster.HasListener(slots[2] ? &*slots[2] : nullptr), false);

        // After the outermost delivery the removed set is gone: a listener
        // added again is called as usual.
        CRecorder later;
        broadcaster.AddListener(&later);
        broadcaster.NotifyAll(&notification);
        EXPECT_EQ(later.calls, 1);
    }
}

TEST(JXBroadcaster, DestroyingEitherSideUnlinksIt)
{
    CJXBroadcaster broadcaster;
    auto listener = std::make_unique<CRecorder>();
    broadcaster.AddListener(listener.get());
    listener.reset();
    CJXNotification notification;
    EXPECT_FALSE(broadcaster.NotifyAll(&notification));

    CRecorder survivor;
    {
        CJXBroadcaster a, b;
        a.AddListener(&survivor);
        b.AddListener(&survivor);
        EXPECT_TRUE(survivor.IsRegisteredWith(&a));
    }
    // Destroying the listener now touches no broadcaster (ASan would tell).
    CJXBroadcaster third;
    third.AddListener(&survivor);
    EXPECT_TRUE(third.HasListener(&survivor));
}

TEST(JXBroadcaster, AResponderIsBothSides)
{
    class CEcho : public CJXResponder {
    public:
        bool OnNotify(const CJXBroadcaster*, CJXNotification* notification) override
        {
            ++calls;
            return NotifyAll(notification);
        }
        int calls = 0;
    };
    CJXBroadcaster source;
    CRecorder downstream(nullptr, true);
    {
        CEcho echo;
        source.AddListener(&echo);
        echo.AddListener(&downstream);
        CJXNotificationMessage message(1, 2, 3);
        EXPECT_TRUE(source.NotifyAll(&message));
        EXPECT_EQ(echo.calls, 1);
        EXPECT_EQ(downstream.calls, 1);
        EXPECT_EQ(static_cast<CJXNotificationMessage*>(downstream.lastNotification)->GetValue3(), 3ul);
    }
    CJXNotification notification;
    EXPECT_FALSE(source.NotifyAll(&notification));
    EXPECT_FALSE(downstream.IsRegisteredWith(nullptr));
}

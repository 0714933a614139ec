// The progress controller: nested ranges and sub-ranges onto 0..5000.
#include "Jovix/JXProgressController.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// Records each indicator call as a string, in order, so tests can compare whole call sequences.
class CRecordingIndicator : public IJXProgressIndicator {
public:
    void Show(bool show) override { calls.push_back(show ? "show" : "hide"); }
    void SetPosition(int position) override { calls.push_back("pos " + std::to_string(position)); }
    void SetText(const wchar_t* text) override { calls.push_back("text " + Narrow(text)); }
    void SetSubRangeText(const wchar_t* text) override { calls.push_back("sub " + Narrow(text)); }

    // Returns the calls recorded so far and empties the list, so each check sees only what came
    // after the previous Take.
    std::vector<std::string> Take()
    {
        std::vector<std::string> taken;
        taken.swap(calls);
        return taken;
    }

    std::vector<std::string> calls;

private:
    // Casts each wide character to char, which is enough for the ASCII texts used here; a null
    // text gives "".
    static std::string Narrow(const wchar_t* text)
    {
        std::string out;
        for (; text && *text; ++text)
            out += static_cast<char>(*text);
        return out;
    }
};

typedef std::vector<std::string> Calls;

} // namespace

TEST(JXProgressController, WithoutADisplayNothingHappens)
{
    std::unique_ptr<CJXProgressController> controller(CJXProgressController::CreateController());
    // Without an indicator, BeginUpdate opens no range, so depth and position stay 0 through every
    // call below.
    controller->BeginUpdate(L"t", true);
    controller->NextSubRange(0.5, 10, L"s");
    controller->SetProgressPosition(5);
    controller->DoStepProgress();
    EXPECT_EQ(controller->GetDepth(), 0);
    EXPECT_EQ(controller->CalculateProgressPos(), 0);
    controller->EndUpdate();
    EXPECT_EQ(controller->GetDepth(), 0);
    // Only the visibility flag is kept.
    EXPECT_FALSE(controller->IsIndicatorVisible());
    controller->ShowIndicator(true);
    EXPECT_TRUE(controller->IsIndicatorVisible());
}

TEST(JXProgressController, NestedRangesMapOntoTheWhole)
{
    std::unique_ptr<CJXProgressController> controller(CJXProgressController::CreateController());
    CRecordingIndicator display;
    controller->SetProgressIndicator(&display);

    controller->BeginUpdate(L"Download", true);
    // The text is sent before the indicator is shown.
    EXPECT_EQ(display.Take(), (Calls{"text Download", "show"}));
    EXPECT_TRUE(controller->IsIndicatorVisible());

    controller->NextSubRange(0.5, 10, L"first");
    // The sub-range takes half of 0..5000 in 10 steps, so step 5 gives 5/10 × 0.5 × 5000 = 1250.
    controller->SetProgressPosition(5);
    EXPECT_EQ(display.Take(), (Calls{"sub first", "pos 1250"}));
    // 20 is held to step 10, giving 2500; the repeat sends nothing.
    controller->SetProgressPosition(20); // limited to the 10 steps
    controller->SetProgressPosition(20); // the same position is not sent again
    EXPECT_EQ(display.Take(), (Calls{"pos 2500"}));

    // Only 0.5 of the range is left, so the 0.7 share is cut to 0.5 (2500..5000); there is no text
    // and the position is unchanged, so nothing is sent.
    controller->NextSubRange(0.7, 0, nullptr); // only 0.5 remains
    EXPECT_EQ(display.Take(), Calls{});
    {
        // The nested updater raises the depth to 2; its own text is not shown.
        CJXProgressRangeUpdater nested(L"ignored", true, controller.get());
        EXPECT_EQ(controller->GetDepth(), 2);
        // The inner range fills the whole outer sub-range, 2500..5000, in 4 steps: step 2 gives
        // 2500 + 2/4 × 2500 = 3750, and one more step gives 4375.
        nested.DeclareSubRange(1.0, 4, L"inner");
        nested.SetProgressPosition(2);
        EXPECT_EQ(display.Take(), (Calls{"sub inner", "pos 3750"}));
        nested.DoStepProgress();
        EXPECT_EQ(display.Take(), (Calls{"pos 4375"}));
    }
    // Destroying the nested updater ends its range without any indicator call.
    EXPECT_EQ(controller->GetDepth(), 1);
    EXPECT_EQ(display.Take(), Calls{});

    // The display cannot be swapped while it is visible.
    CRecordingIndicator other;
    controller->SetProgressIndicator(&other);
    EXPECT_EQ(controller->GetProgressIndicator(), &display);

    // Ending the last open range hides the indicator and resets the position to 0; only after that
    // may the indicator be replaced.
    controller->EndUpdate();
    EXPECT_EQ(display.Take(), (Calls{"hide"}));
    EXPECT_FALSE(controller->IsIndicatorVisible());
    EXPECT_EQ(controller->CalculateProgressPos(), 0);
    controller->SetProgressIndicator(&other);
    EXPECT_EQ(controller->GetProgressIndicator(), &other);
}

TEST(JXProgressController, AShareWithinTheToleranceIsUsedAsGiven)
{
    std::unique_ptr<CJXProgressController> controller(CJXProgressController::CreateController());
    CRecordingIndicator display;
    controller->SetProgressIndicator(&display);
    // A null text sends no text, and a false visibility sends "hide".
    controller->BeginUpdate(nullptr, false);
    controller->NextSubRange(0.3, 1, nullptr);
    controller->SetProgressPosition(1);
    // The share asks 5e-7 more than the 0.7 left, which is within the tolerance and used as given:
    // 1500 + 0.7000005 × 5000 comes out as 5000.
    controller->NextSubRange(0.7 + 5e-7, 1, nullptr);
    controller->SetProgressPosition(1);
    EXPECT_EQ(display.Take(), (Calls{"hide", "pos 1500", "pos 5000"}));
    controller->EndUpdate();
}

TEST(JXProgressController, AnUnmatchedEndIsIgnoredAndThePositionStaysInRange)
{
    std::unique_ptr<CJXProgressController> controller(CJXProgressController::CreateController());
    // A range opened without a display opens nothing, so its end, after a
    // display was set, closes nothing.
    controller->BeginUpdate(L"early", true);
    CRecordingIndicator display;
    controller->SetProgressIndicator(&display);
    // The BeginUpdate above opened nothing, so neither EndUpdate has anything to close.
    controller->EndUpdate();
    controller->EndUpdate();
    EXPECT_EQ(controller->GetDepth(), 0);
    EXPECT_EQ(display.Take(), Calls{});
    // Steps without an open range change nothing.
    controller->NextSubRange(0.5, 2, L"x");
    controller->SetProgressPosition(1);
    controller->DoStepProgress();
    EXPECT_EQ(display.Take(), Calls{});

    // Stepping past the declared steps, or with none declared, stops at the end.
    {
        CJXProgressRangeUpdater range(L"r", true, controller.get());
        range.DeclareSubRange(1.0, 2);
        // Five steps out of two declared stop at 5000.
        for (int i = 0; i < 5; ++i)
            range.DoStepProgress();
        EXPECT_EQ(controller->CalculateProgressPos(), 5000);
        // With a zero share and no steps, even a negative position keeps the total at or above 0.
        range.DeclareSubRange(0.0, 0);
        range.SetProgressPosition(-100);
        EXPECT_GE(controller->CalculateProgressPos(), 0);
    }
    Calls calls = display.Take();
    ASSERT_FALSE(calls.empty());
    for (const std::string& call : calls) {
        // Every position sent has to lie within 0..5000.
        if (call.rfind("pos ", 0) == 0) {
            const int position = std::stoi(call.substr(4));
            EXPECT_GE(position, 0);
            EXPECT_LE(position, 5000);
        }
    }
    // The updater's destructor ends the range, so the last call is a hide.
    EXPECT_EQ(calls.back(), "hide");
}

TEST(JXProgressController, TheUpdaterUsesTheDefaultController)
{
    CJXProgressController* shared = CJXProgressController::GetDefaultController();
    EXPECT_EQ(shared, CJXProgressController::GetDefaultController());
    CRecordingIndicator display;
    shared->SetProgressIndicator(&display);
    {
        // An updater given no controller works on the default one.
        CJXProgressRangeUpdater range(L"default", true);
        EXPECT_TRUE(range.IsIndicatorVisible());
        // Hiding sends one "hide", and the updater's end sends a second.
        range.SetIndicatorVisibility(false);
        EXPECT_FALSE(range.IsIndicatorVisible());
        EXPECT_EQ(shared->GetDepth(), 1);
    }
    EXPECT_EQ(shared->GetDepth(), 0);
    EXPECT_EQ(display.Take(), (Calls{"text default", "show", "hide", "hide"}));
    // The default controller lives beyond this test while display is a local, so the pointer must
    // not stay behind.
    shared->SetProgressIndicator(nullptr);
}

#pragma once

// Turns nested units of work into one progress position from 0 to 5000 on a
// progress display. Each unit opens an update range, divides it into
// sub-ranges that cover shares of it, and reports steps within the current
// sub-range; a unit called from inside another opens a nested range that
// covers the enclosing sub-range. Without a display nothing happens.

#include <deque>

class IJXProgressIndicator {
public:
    virtual ~IJXProgressIndicator() = default;
    virtual void Show(bool show) = 0;
    // The new position, 0 to 5000; called only when it changes.
    virtual void SetPosition(int position) = 0;
    // The text of the outermost range.
    virtual void SetText(const wchar_t* text) = 0;
    // The text of a new sub-range.
    virtual void SetSubRangeText(const wchar_t* text) = 0;
};

// One open range.
struct SJXProgressRangeItem {
    int base = 0;               // the position when the current sub-range began
    double remaining = 1.0;     // share of this range not yet given to sub-ranges
    double currentShare = 0.0;  // share of this range the current sub-range covers
    double scale = 1.0;         // this range's share of the whole
    int steps = 0;              // steps of the current sub-range (0: none declared)
    int step = 0;               // the current step
    const wchar_t* text = nullptr; // held, not copied
};

class CJXProgressController {
public:
    static constexpr int MaxPosition = 5000;

    // A new idle controller without display; the caller owns it.
    static CJXProgressController* CreateController();
    // The process-wide controller.
    static CJXProgressController* GetDefaultController();

    CJXProgressController() = default;
    virtual ~CJXProgressController();
    CJXProgressController(const CJXProgressController&) = delete;
    CJXProgressController& operator=(const CJXProgressController&) = delete;

    virtual void BeginUpdate(const wchar_t* text, bool show);
    // Closes the innermost range; nothing when no range is open.
    virtual void EndUpdate();
    virtual void NextSubRange(double share, int steps, const wchar_t* text);
    virtual void SetProgressPosition(int step);
    virtual void DoStepProgress();
    virtual void ShowIndicator(bool show);
    virtual bool IsIndicatorVisible() const { return m_visible; }
    // Ignored while the display is visible.
    virtual void SetProgressIndicator(IJXProgressIndicator* indicator);
    IJXProgressIndicator* GetProgressIndicator() const { return m_indicator; }

    // The position of the innermost range, within 0 to 5000.
    int CalculateProgressPos() const;
    // Computes the position and sends it to the display when it changed.
    void InvalidateProgress();

    int GetDepth() const { return m_depth; }

private:
    int m_position = 0;
    int m_depth = 0;
    std::deque<SJXProgressRangeItem*> m_ranges;
    IJXProgressIndicator* m_indicator = nullptr;
    bool m_visible = false;
};

// Opens a range on construction and closes it on destruction.
class CJXProgressRangeUpdater {
public:
    // Uses the default controller when controller is null.
    CJXProgressRangeUpdater(const wchar_t* text, bool show, CJXProgressController* controller = nullptr);
    virtual ~CJXProgressRangeUpdater();
    CJXProgressRangeUpdater(const CJXProgressRangeUpdater&) = delete;
    CJXProgressRangeUpdater& operator=(const CJXProgressRangeUpdater&) = delete;

    void DeclareSubRange(double share, int steps, const wchar_t* text = nullptr)
    {
        m_controller->NextSubRange(share, steps, text);
    }
    void SetProgressPosition(int step) { m_controller->SetProgressPosition(step); }
    void DoStepProgress() { m_controller->DoStepProgress(); }
    void SetIndicatorVisibility(bool show) { m_controller->ShowIndicator(show); }
    bool IsIndicatorVisible() const { return m_controller->IsIndicatorVisible(); }

private:
    CJXProgressController* m_controller;
};

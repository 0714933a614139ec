/*
 * Maps nested units of work onto one position from 0 to 5000. BeginUpdate pushes a range whose
 * scale is the enclosing range's scale times its current sub-range share, NextSubRange hands out
 * the next slice of the innermost range, and steps move the position within that slice.
 * InvalidateProgress sends changes to the indicator, and m_position is both the last value sent
 * and the base of each new range and sub-range. Each BeginUpdate must be paired with an EndUpdate,
 * innermost first.
 */
#include "Jovix/JXProgressController.h"

#include <algorithm>
#include <cmath>

CJXProgressController* CJXProgressController::CreateController()
{
    return new CJXProgressController();
}

CJXProgressController* CJXProgressController::GetDefaultController()
{
    static CJXProgressController controller;
    return &controller;
}

CJXProgressController::~CJXProgressController()
{
    for (SJXProgressRangeItem* range : m_ranges)
        delete range;
}

void CJXProgressController::SetProgressIndicator(IJXProgressIndicator* indicator)
{
    // Once a display is shown it is kept until ShowIndicator(false) or the outermost EndUpdate
    // hides it.
    if (m_visible && m_indicator)
        return;
    m_indicator = indicator;
}

void CJXProgressController::ShowIndicator(bool show)
{
    if (m_indicator)
        m_indicator->Show(show);
    m_visible = show;
}

void CJXProgressController::BeginUpdate(const wchar_t* text, bool show)
{
    if (!m_indicator)
        return;
    ++m_depth;
    double scale = 1.0;
    if (m_ranges.empty()) {
        if (text)
            m_indicator->SetText(text);
        ShowIndicator(show);
    } else {
        const SJXProgressRangeItem* outer = m_ranges.back();
        // Example: an outer range of scale 1.0 whose current share is 0.5 gives the nested range
        // scale 0.5, so its whole run covers 2500 positions.
        scale = outer->scale * outer->currentShare;
    }
    auto* range = new SJXProgressRangeItem();
    range->base = m_position;
    range->scale = scale;
    m_ranges.push_back(range);
}

void CJXProgressController::EndUpdate()
{
    // An end without a matching begin (for example after the display was set
    // between the two) closes nothing.
    if (!m_indicator || m_ranges.empty())
        return;
    // The outermost EndUpdate hides the display and resets the position, so the next run starts
    // from 0.
    if (--m_depth <= 0) {
        m_depth = 0;
        m_indicator->Show(false);
        m_visible = false;
        m_position = 0;
    }
    delete m_ranges.back();
    m_ranges.pop_back();
}

void CJXProgressController::NextSubRange(double share, int steps, const wchar_t* text)
{
    if (!m_indicator || m_ranges.empty())
        return;
    SJXProgressRangeItem* range = m_ranges.back();
    const double remaining = range->remaining;
    // A share larger than what is left is cut to the remainder, while the 1e-6 tolerance lets
    // rounding differences still fit. Example: remaining 0.3 and share 0.5 give currentShare 0.3
    // and remaining 0.
    if (share - remaining > 1e-6) {
        range->currentShare = remaining;
        range->remaining = 0.0;
    } else {
        range->currentShare = share;
        range->remaining = remaining - share;
    }
    // Each sub-range starts where the previous one left the position.
    range->base = m_position;
    range->steps = steps;
    range->step = 0;
    if (text) {
        range->text = text;
        m_indicator->SetSubRangeText(text);
    }
}

void CJXProgressController::SetProgressPosition(int step)
{
    if (!m_indicator || m_ranges.empty())
        return;
    SJXProgressRangeItem* range = m_ranges.back();
    range->step = std::min(step, range->steps);
    InvalidateProgress();
}

void CJXProgressController::DoStepProgress()
{
    if (!m_indicator || m_ranges.empty())
        return;
    ++m_ranges.back()->step;
    InvalidateProgress();
}

int CJXProgressController::CalculateProgressPos() const
{
    if (m_ranges.empty())
        return 0;
    const SJXProgressRangeItem* range = m_ranges.back();
    // Example: scale 0.5, share 0.4, steps 8 and step 2 give 0.5*5000*0.4*2/8 = 500 added to base.
    // With steps 0 the division is skipped, so each step adds the whole share.
    double x = range->scale * MaxPosition * range->currentShare * range->step;
    if (range->steps != 0)
        x /= range->steps;
    const double position = range->base + std::floor(x + 0.5);
    // Steps past the end, shares past the whole or negative steps would
    // otherwise move the display out of its range.
    return static_cast<int>(std::clamp(position, 0.0, static_cast<double>(MaxPosition)));
}

void CJXProgressController::InvalidateProgress()
{
    if (!m_indicator)
        return;
    const int position = CalculateProgressPos();
    if (position != m_position) {
        m_indicator->SetPosition(position);
        m_position = position;
    }
}

CJXProgressRangeUpdater::CJXProgressRangeUpdater(const wchar_t* text, bool show, CJXProgressController* controller)
    : m_controller(controller ? controller : CJXProgressController::GetDefaultController())
{
    // The controller chosen here is the one the destructor ends, so the begin and the end always
    // reach the same controller.
    m_controller->BeginUpdate(text, show);
}

CJXProgressRangeUpdater::~CJXProgressRangeUpdater()
{
    m_controller->EndUpdate();
}

#pragma once
// The search form of the real main view, clicks on its controls and a fixed clock for the search tests.
#include "ViewerE2ECommon.h"

#include "CPatSearchForm.h"
#include "CSWSearchWnd.h"
#include "UiClock.h"

namespace e2e {

inline CPatSearchForm* SearchForm(const EndToEnd& e)
{
    auto* wnd = qobject_cast<CSWSearchWnd*>(e.view->SearchWnd());
    return wnd ? wnd->SearchForm() : nullptr;
}

inline void Click(QWidget* w)
{
    ASSERT_NE(w, nullptr);
    QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center());
    QCoreApplication::processEvents();
}

struct FixedClock {
    explicit FixedClock(const QDateTime& now) { SetUiClock([now] { return now; }); }
    ~FixedClock() { SetUiClock({}); }
};

}  // namespace e2e

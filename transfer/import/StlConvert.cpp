#include "StlConvert.h"

#include "CToolbarDlg.h"
#include "CViriVedozaView.h"

#include <QMetaObject>

STL_CONVERT_RESULT ConvertDicomToStl(CViriVedozaView* view, const QString& source, int scanType)
{
    CToolbarDlg* toolbar = view ? dynamic_cast<CToolbarDlg*>(view->ToolbarDlg()) : nullptr;
    StlProgress progress;
    if (toolbar) {
        progress = [toolbar](int position, int range, const QString& caption) {
            // Queued on the toolbar itself: the step is dropped, not run, once the toolbar is gone.
            QMetaObject::invokeMethod(
                toolbar,
                [toolbar, position, range, caption] {
                    if (position == 0)
                        toolbar->BeginProgress(range, caption);
                    else
                        toolbar->SetProgress(position, caption);
                },
                Qt::QueuedConnection);
        };
    }
    return ConvertDicomToStl(source, scanType, progress);
}

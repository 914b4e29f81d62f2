#pragma once
// The export dialog driven in the real main view; it closes as the user would close it.
#include "transfer/ImportE2ECommon.h"

#include "CExportImgDlg.h"

#include <QContextMenuEvent>

namespace e2e {

struct DriveExport : DriveDialog<CExportImgDlg> {
    explicit DriveExport(std::function<void(CExportImgDlg&)> d)
        : DriveDialog(std::move(d), [](CExportImgDlg& dlg) { dlg.OnBnClickedClose(); })
    {
    }
};

// The patient list's pop-up, opened on its first row as the right button opens it, and its export entry; null when
// either is missing.
inline QAction* PopUpExportEntry(CSelPatForm* form, QMenu** menu)
{
    *menu = PopUpOnRow(form->PatientList(), 0);
    return *menu ? EntryTitled(*menu, GetMultiString(14, 6)) : nullptr;
}

}  // namespace e2e

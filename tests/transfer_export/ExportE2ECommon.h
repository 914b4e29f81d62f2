#pragma once
// The export dialog driven in the real main view; it closes as the user would close it.
#include "transfer/ImportE2ECommon.h"

#include "CExportImgDlg.h"

namespace e2e {

struct DriveExport : DriveDialog<CExportImgDlg> {
    explicit DriveExport(std::function<void(CExportImgDlg&)> d)
        : DriveDialog(std::move(d), [](CExportImgDlg& dlg) { dlg.OnBnClickedClose(); })
    {
    }
};

}  // namespace e2e

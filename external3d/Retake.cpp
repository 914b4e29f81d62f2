/*
 * Finds the one active pane that shows an image, puts its file at a fixed path and only then calls
 * the panel, so the file is in place before the capture starts. A failed check or copy ends the
 * run before that call.
 */
#include "Retake.h"

#include "CImageViewWnd.h"
#include "CImageWnd.h"
#include "CMedImage.h"
#include "CSelPatForm.h"
#include "ImageFiles.h"
#include "MessageBox.h"
#include "Paths.h"

#include <QDir>
#include <QFileInfo>
#include <QStringList>

namespace {

const QString kOneImageOnly = QStringLiteral("재촬영 기능은 한장만 선택하실 수 있습니다.");
const QString kImageNotFound = QStringLiteral("해당하는 영상을 찾지 못하였습니다.");

} // namespace

QString RecapturePath() { return tz::JoinPath(tz::ProgramFolder(), QStringLiteral("Temp/Recapture.dcm")); }

void RunRetake(CImageViewWnd* grid, CSelPatForm* panel)
{
    if (!grid)
        return;
    QStringList files;
    // The smaller number wins, so panes outside the current layout are skipped: 16 panes in a 2 x
    // 2 layout give indexes 0 to 3.
    const int count = std::min(grid->PaneCount(), grid->Columns() * grid->Rows());
    for (int i = 0; i < count; ++i)
        if (const CImageWnd* pane = grid->Pane(i); pane && pane->m_bActive && pane->Image())
            files << pane->Image()->m_strFilePath;
    if (files.size() > 1) {
        MessageBox(grid, kOneImageOnly, QString(), MB_OK);
        return;
    }
    // No pane selected is an image not found as well: there is nothing to copy.
    const QString target = RecapturePath();
    QDir().mkpath(QFileInfo(target).absolutePath());
    if (files.isEmpty() || !QFileInfo(files.front()).isFile() || !CopyFileOver(files.front(), target)) {
        MessageBox(grid, kImageNotFound, QString(), MB_OK);
        return;
    }
    // Asked after the copy, so a refusal here leaves the copied file in place.
    if (!grid->CanStartCapture())
        return;
    if (panel)
        panel->CallCaptureSW(QStringLiteral("TeskTmj.exe"), 0);
}

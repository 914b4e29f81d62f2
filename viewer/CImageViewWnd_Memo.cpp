// The memo and tooth-number editors of one stored image.
#include "CImageViewWnd.h"

#include "AppConfig.h"
#include "CDBConnection.h"
#include "CDlgImageMemo.h"
#include "CImageWnd.h"
#include "CMedImage.h"
#include "CViriVedozaView.h"
#include "ImageData.h"
#include "IntraOralNumber.h"
#include "MessageBox.h"
#include "ViewerBrowser.h"

namespace {

// SOP instance UID of the image of the first selected pane of the list; empty when none is selected.
QString FirstActiveUid(const std::vector<CImageWnd*>& panes)
{
    // The search ends at the first selected pane even if that pane holds no image, so a later
    // selected pane that does hold one is not considered.
    for (CImageWnd* pane : panes) {
        if (!pane || !pane->m_bActive)
            continue;
        return pane->Image() ? pane->Image()->m_Info.SOPInstanceUID : QString();
    }
    return {};
}

} // namespace

void CImageViewWnd::OnEditMemo()
{
    const QString uid = FirstActiveUid(m_pPanes);
    CDBConnection* db = Database();
    QString memo, error;
    // The null test has to come first because the call dereferences db. Only DB_READ_ERROR stops
    // here; with any other result the editor opens on whatever memo holds then.
    if (!db || ReadImageColumn(*db, ImageColumn::Memo, uid, &memo, &error) == DB_READ_ERROR) {
        if (!db)
            error = GetMultiString(19, 84);
        ::MessageBox(this, GetMultiString(20, 23) + error, GetMultiString(20, 22));
        return;
    }
    CDlgImageMemo dlg(this);
    dlg.SetTitle(GetMultiString(19, 58));
    dlg.SetText(memo);
    if (dlg.exec() != QDialog::Accepted)
        return;
    if (!WriteImageColumn(*db, ImageColumn::Memo, uid, dlg.GetMemo(), &error)) {
        ::MessageBox(this, QStringLiteral("%1 of image %2 := \"%3\"").arg(ImageColumnName(ImageColumn::Memo), uid,
                                                                       dlg.GetMemo()));
        ::MessageBox(this, error);
    }
}

void CImageViewWnd::OnDentalFormula()
{
    // The braces copy the consultation cells into a temporary vector, the type the helper takes.
    const QString uid = FirstActiveUid({m_ConsultCells.begin(), m_ConsultCells.end()});
    IntraOralNumber dlg(uid, nullptr);
    dlg.SetDatabase(Database());
    if (dlg.exec() != QDialog::Accepted)
        return;
    // The board reads the new tooth numbers; the pixels come back where they were released.
    RebuildCells(kModeConsult, false);
    // The board has already been rebuilt here; while patient selection is blocked only the resend
    // is left out.
    if (m_pView && m_pView->m_bPatientSelectBlocked)
        return;
    if (Browser() && Browser()->HasCurrentPatient())
        Browser()->ResendCurrentPatient();
}

// The column name merely chooses between two lookups and is not passed on. Another column, no
// database or a result other than DB_FOUND all give an empty string, so callers cannot tell these
// cases apart.
QString CImageViewWnd::QueryExamName(const QString& column, const QString& value)
{
    const bool byFileName = column == QLatin1String("FILE_NAME");
    if (!byFileName && column != QLatin1String("SOPINSTANCE_UID"))
        return {};
    CDBConnection* db = Database();
    if (!db)
        return {};
    QString examName;
    if (ReadExamNameBy(*db, byFileName, value, &examName) != DB_FOUND)
        return {};
    return examName;
}

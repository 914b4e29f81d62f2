// The import dialog's delete command: selected rows leave the list; stored images are archived and removed (their
// files at once, or later by the retention when deleted images are kept some days). The work runs as a job.
#include "CImportImgDlg.h"

#include "AppConfig.h"
#include "AuditLog.h"
#include "CDBConnection.h"
#include "CONFIG_INFO.h"
#include "ImportDelete.h"
#include "IniFile.h"
#include "JobRunner.h"
#include "MessageBox.h"

#include <QComboBox>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <algorithm>
#include <memory>

void CImportImgDlg::OnDeleteImages()
{
    // One run at a time: the button is off during a run, the pop-up and the Delete key are refused here.
    if (m_bBusy)
        return;
    DeleteSelectedImages();
}

// Each selected row's texts are copied into a request, the job works on that copy alone, and the
// rows are marked and taken out of the list once its result is back. Nothing selected, or an
// unanswered CT question, leaves the list as it was.
void CImportImgDlg::DeleteSelectedImages()
{
    const std::vector<int> selected = SelectedRows();
    if (selected.empty())
        return;
    const int deleteDay =
        GetPrivateProfileInt(QStringLiteral("SETTING"), QStringLiteral("deleteday"), 0, GetMainIniPath());
    // One CT_3D row among the selected ones is enough for the question, which is asked once for
    // the whole selection. Other types are deleted without asking.
    bool anyCt = false;
    for (int row : selected)
        anyCt = anyCt || Text(row, kColTypeName) == QLatin1String("CT_3D");
    if (anyCt && ::MessageBox(this, GetMultiString(20, 33), GetMultiString(20, 3), MB_YESNO) != IDYES)
        return;

    // Shared with the job's lambda and still needed after it: the store context inside is read
    // again for the connected flags and the share message.
    auto request = std::make_shared<IMPORT_DELETE_REQUEST>();
    request->deleteDay = deleteDay;
    request->patientId = m_patient.PATIENT_ID;
    if (m_pConfig)
        request->store = STORE_CONTEXT::FromConfig(*m_pConfig, m_strLogPath);
    for (int row : selected) {
        IMPORT_DELETE_ROW r;
        r.row = row;
        r.state = Text(row, kColState);
        r.typeCode = Text(row, kColTypeCode);
        r.typeName = Text(row, kColTypeName);
        r.folder = Text(row, kColFolder);
        r.fileName = Text(row, kColFileName);
        r.uid = Text(row, kColSopInstanceUid);
        r.imageNum = Text(row, kColImageNum);
        r.storageNum = Text(row, kColStorageNum);
        r.projectIni = Text(row, kColProjectIni);
        r.origin = Text(row, kColOrigin);
        request->rows.push_back(r);
    }
    if (!m_pDB && std::any_of(request->rows.begin(), request->rows.end(),
                              [](const IMPORT_DELETE_ROW& r) { return r.state != QLatin1String("NEW"); }))
        return;

    auto result = std::make_shared<IMPORT_DELETE_RESULT>();
    CDBConnection* db = m_pDB;
    // SetControlsEnabled does not cover the type label and the main type combo, so they are
    // switched off and on around the run here.
    m_staticType->setEnabled(false);
    m_comboType->setEnabled(false);
    RunWorkWaiting(QStringLiteral("import delete"), [db, request, result](tz::JobContext&) {
        *result = RunImportDelete(*db, *request);
        return QVariant();
    });
    m_staticType->setEnabled(true);
    m_comboType->setEnabled(true);

    if (m_pConfig)
        request->store.CopyConnectedFlagsTo(*m_pConfig);
    const IMAGE_DELETE_RESULT& stored = result->stored;
    // A negative index means that no share failed.
    if (stored.shareFailedIndex >= 0)
        ::MessageBox(this, request->store.ShareFailureText(stored.shareFailedIndex), GetMultiString(20, 3));
    for (const IMAGE_DELETE_ROW_FAILURE& failure : stored.rowFailures) {
        ::AfxMessageBox(failure.statement);
        ::AfxMessageBox(failure.error);
    }
    if (result->storedRowRemoved)
        m_bImagesChanged = true;

    // The preview goes with its row.
    const QString previewBase = QFileInfo(m_strPreviewPath).completeBaseName();
    // Must run while the removed rows are still in the list, since their texts are read by index.
    // Base names are compared without case or extension, so a row "A1.dcm" matches a preview
    // "a1.jpg". A type 01 row also matches when the preview path contains ThumbCT.bmp.
    bool clearPreview = false;
    for (int row : result->removedRows) {
        if (m_strPreviewPath.isEmpty())
            break;
        const QString base = QFileInfo(Text(row, kColFileName)).completeBaseName();
        if ((!base.isEmpty() && previewBase.compare(base, Qt::CaseInsensitive) == 0) ||
            (Text(row, kColTypeCode) == QLatin1String("01") && m_strPreviewPath.contains(QLatin1String("ThumbCT.bmp"))))
            clearPreview = true;
    }
    // The result's row numbers are those of the list as it was sent. Marking all of them first
    // keeps these numbers valid; taking rows out here would shift the ones that follow.
    for (int row : result->removedRows)
        SetText(row, kColState, QStringLiteral("DEL"));
    if (clearPreview) {
        ClearPreview();
        m_strPreviewPath.clear();
    }

    // From the bottom up, so that taking out a row moves only rows already visited.
    for (int row = RowCount() - 1; row >= 0; --row) {
        if (Text(row, kColState) != QLatin1String("DEL"))
            continue;
        const QString uid = Text(row, kColSopInstanceUid);
        // Rows just added from files have no UID yet and no record to drop.
        if (!uid.isEmpty()) {
            auto it = std::find_if(m_arrImageRecords.begin(), m_arrImageRecords.end(),
                                   [&uid](const IMAGE_TABLE& r) { return r.SOPINSTANCE_UID == uid; });
            if (it != m_arrImageRecords.end())
                m_arrImageRecords.erase(it);
        }
        // takeTopLevelItem hands the item over to the caller, so it is deleted here.
        delete m_listImport->takeTopLevelItem(row);
    }
    // Closes the gaps: 1, 3, 4 becomes 1, 2, 3. NextRowNumber counts on from the last row's
    // number.
    for (int row = 0; row < RowCount(); ++row)
        SetText(row, kColNumber, QString::number(row + 1));

    // The combos as the mode radios fill them; the input button stays usable in either mode.
    const int mode = m_nImageMode;
    OnImageModeRadio(mode == IDC_RADIO_3D ? IDC_RADIO_3D : IDC_RADIO_2D);
    m_nImageMode = mode;
    m_btnInput->setEnabled(true);

    if (m_pDB)
        WriteAuditLog(*m_pDB, QStringLiteral("영상 삭제 "), 15, m_patient.PATIENT_ID, AuditIdleTextImport());
}

// Match states of the listed patients and the panel's upkeep handlers.
#include "CSelPatForm.h"
#include "Desktop.h"

#include "AppConfig.h"
#include "AppMessages.h"
#include "CDBConnection.h"
#include "CImageViewWnd.h"
#include "CListCtrlImg.h"
#include "CListCtrlPat.h"
#include "CONFIG_INFO.h"
#include "CSWThumbWnd.h"
#include "CThumb.h"
#include "CViriVedozaView.h"
#include "MessageBox.h"
#include "PatientData.h"
#include "Paths.h"

#include <QFileInfo>
#include <QMouseEvent>
#include <QShortcut>

namespace {

// Watches another object's events without taking them.
class EventWatch final : public QObject {
public:
    EventWatch(QObject* parent, std::function<void(QEvent*)> onEvent)
        : QObject(parent), m_onEvent(std::move(onEvent))
    {
    }

protected:
    bool eventFilter(QObject*, QEvent* e) override
    {
        m_onEvent(e);
        return false;
    }

private:
    std::function<void(QEvent*)> m_onEvent;
};

// A project file in m_arrProjectIni (the other entries are folders, which may well hold "ini" in a name).
bool IsProjectFile(const QString& path)
{
    const QFileInfo info(path);
    return info.suffix().compare(QLatin1String("ini"), Qt::CaseInsensitive) == 0 && info.isFile();
}

} // namespace

void CSelPatForm::InstallUpkeepHandlers()
{
    // A right click on the patient list offers the view's image menu for one selected patient.
    m_listPat->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_listPat, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        if (!m_pView || m_listPat->GetSelectedPatient() != 1)
            return;
        const QPoint global = m_listPat->viewport()->mapToGlobal(pos);
        m_pView->WindowProc(WM_SHOW_IMAGE_MENU, quintptr(qintptr(global.x())), qintptr(global.y()));
    });

    // The strip follows the image list's selection. The strip keeps the grid's order, not the list's: the
    // thumbnail of the row's image is the one framed. A click on the strip selects the row itself and has
    // already framed its thumbnail.
    connect(m_listImg, &QTreeWidget::itemSelectionChanged, this, [this] {
        const std::vector<int> rows = m_listImg->SelectedRows();
        if (rows.empty() || !m_pStrip || m_pStrip->ClickInProgress())
            return;
        const QString uid = m_listImg->Record(rows.front())->SOPINSTANCE_UID;
        int r = -1;
        for (int i = 0; i < m_pStrip->Count() && r < 0; ++i)
            if (const CThumb* t = m_pStrip->Thumb(i); t && t->m_strSopInstanceUid == uid)
                r = i;
        if (r < 0)
            return;
        m_pStrip->SetCurrentIndex(r);
        const int first = m_pStrip->ScrollY() / CSWThumbWnd::kRowHeight;
        const int last = first + m_pStrip->VisibleRows();
        if (r < first || r > last)
            m_pStrip->EnsureVisible(r + 1);
        m_pStrip->update();
    });

    // A drag of image rows ends with any left press or release on the panel, and when the pointer leaves the
    // panel's inner rectangle. The image list holds the mouse during its drag: its moves arrive there.
    const auto endDrag = [this] {
        m_bImageDrag = false;
        m_listPat->m_bImageDragWatch = false;
    };
    installEventFilter(new EventWatch(this, [this, endDrag](QEvent* e) {
        if ((e->type() == QEvent::MouseButtonPress || e->type() == QEvent::MouseButtonRelease)
            && static_cast<QMouseEvent*>(e)->button() == Qt::LeftButton)
            endDrag();
    }));
    const auto watchMoves = [this, endDrag](QEvent* e) {
        if (e->type() != QEvent::MouseMove || !m_bImageDrag)
            return;
        const QPoint p = mapFromGlobal(static_cast<QMouseEvent*>(e)->globalPosition().toPoint());
        if (!rect().adjusted(10, 10, -10, -10).contains(p, true))
            endDrag();
    };
    installEventFilter(new EventWatch(this, watchMoves));
    m_listImg->viewport()->installEventFilter(new EventWatch(this, watchMoves));

    auto* openFolder = new QShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_F), this);
    openFolder->setContext(Qt::WidgetWithChildrenShortcut);
    connect(openFolder, &QShortcut::activated, this, &CSelPatForm::OnOpenImageFolder);
    auto* openIni = new QShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_O), this);
    openIni->setContext(Qt::WidgetWithChildrenShortcut);
    connect(openIni, &QShortcut::activated, this, &CSelPatForm::OnOpenProjectIni);
}

void CSelPatForm::UpdatePatientMatchAndList(const QString& patientId, int bMatch, const QString& migrateState)
{
    if (!UpdatePatientMatch(patientId, bMatch, migrateState))
        return;
    const int index = m_listPat->RecordIndexOfRow(m_listPat->FindRow(patientId));
    PATIENT_TABLE* record = m_listPat->Record(index);
    if (!record)
        return;
    record->PATIENT_MATCH = bMatch == 1 ? QStringLiteral("Y") : QStringLiteral("N");
    m_listPat->ShowMatchState(index, bMatch == 1,
                              bMatch == 1 ? QStringLiteral("CURRENT") : QStringLiteral("예약"));
    if (m_bHasLoadPatient && m_LoadPatient.PATIENT_ID == patientId) {
        // The load works on a copy: the list's record may go while it runs.
        const PATIENT_TABLE copy = *record;
        LoadPatientImages(copy);
    } else if (m_bHasPatient && m_CurPatient.PATIENT_ID == patientId) {
        ShowPatientInfo(record);
    }
}

bool CSelPatForm::UpdatePatientMatch(const QString& patientId, int bMatch, const QString& migrateState)
{
    CDBConnection* db = Database();
    if (!db || !SetPatientMatchState(*db, patientId, bMatch == 1 ? QStringLiteral("Y") : QStringLiteral("N"),
                                     migrateState)) {
        ::MessageBox(this, GetMultiString(20, 34), GetMultiString(20, 9));
        return false;
    }
    if (PATIENT_TABLE* record = m_listPat->Record(m_listPat->RecordIndexOfRow(m_listPat->FindRow(patientId))))
        record->MIGRATE_STATE = migrateState;
    return true;
}

void CSelPatForm::RefreshPatientMatchStates()
{
    // The grid clears the flag when its load ends; clearing it under a running load would let a second one in.
    if (!m_pGrid || !m_pGrid->IsLoading())
        m_bImagesLoading = false;
    CDBConnection* db = Database();
    // The chart numbers first: an update may reload the images, never the patient list, but the rows stay put.
    QStringList ids;
    for (int row = 0; row < m_listPat->topLevelItemCount(); ++row)
        ids << m_listPat->topLevelItem(row)->text(0);
    for (const QString& id : ids) {
        QString match, error;
        const int found = db ? ReadPatientMatch(*db, id, &match, &error) : DB_READ_ERROR;
        if (found == DB_READ_ERROR) {
            ::MessageBox(this, GetMultiString(20, 23) + error, GetMultiString(20, 22));
            return;
        }
        UpdatePatientMatchAndList(id, found == DB_FOUND && match == QLatin1String("Y") ? 1 : 0, QString());
    }
}

void CSelPatForm::OnOpenImageFolder()
{
    const std::vector<int> rows = m_listImg->SelectedRows();
    if (rows.empty())
        return;
    const int r = rows.front();
    QString path;
    if (r >= m_arrProjectIni.size()) {
        const CONFIG_INFO* cfg = Config();
        if (!cfg)
            return;
        path = tz::ToNativePath(cfg->MainImageRoot());
    } else {
        path = m_arrProjectIni[r];
        if (!QFileInfo::exists(path))
            return;
        if (IsProjectFile(path))
            path = QFileInfo(path).absolutePath();
    }
    if (!path.isEmpty())
        ShellOpen(path);
}

void CSelPatForm::OnOpenProjectIni()
{
    const std::vector<int> rows = m_listImg->SelectedRows();
    if (rows.empty() || rows.front() >= m_arrProjectIni.size())
        return;
    const QString path = m_arrProjectIni[rows.front()];
    if (IsProjectFile(path))
        ShellOpen(path);
}

void CSelPatForm::ShellOpen(const QString& path)
{
    if (m_fnShellOpen)
        m_fnShellOpen(path);
    else
        tz::OpenWithDesktop(path);
}

void CSelPatForm::OpenCTProjectByFileName(const QString& fileName)
{
    if (m_fnOpenCTProjectByFileName) {
        m_fnOpenCTProjectByFileName(fileName);
        return;
    }
    const IMAGE_TABLE* found = m_listImg->FindImageByFileName(fileName);
    if (!found)
        return;
    const IMAGE_TABLE record = *found;
    if (m_pGrid) {
        m_pGrid->m_CurPatient = m_LoadPatient;
        m_pGrid->m_CurImage = record;
        // The project job opens the 3D records; left as they were, it would reopen the last CT instead.
        m_pGrid->m_3DPatient = m_LoadPatient;
        m_pGrid->m_3DImage = record;
    }
    Open3DViewer(record, false, -1);
}

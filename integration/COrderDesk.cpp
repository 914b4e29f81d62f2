#include "COrderDesk.h"

#include "AppConfig.h"
#include "CDBConnection.h"
#include "CMsgDlg.h"
#include "CListCtrlPat.h"
#include "CPatSearchForm.h"
#include "CSelPatForm.h"
#include "CViriVedozaView.h"
#include "MessageBox.h"
#include "OrderData.h"
#include "UserActionLog.h"
#include "WindowMessage.h"

#include <QCoreApplication>
#include <QDate>
#include <QDateEdit>
#include <QElapsedTimer>
#include <QPointer>
#include <QTreeWidget>

#include <memory>
#include <vector>

namespace {

// How long the form's end waits for a clearing job that is still running.
constexpr int kClearJobWaitMs = 3000;
// The pause between emptying the main orderlist and taking the reservation database's orders in again.
constexpr int kClearPauseMs = 300;

QString DayText(const QDate& d)
{
    return QString::asprintf("%04d%02d%02d", d.year(), d.month(), d.day());
}

} // namespace

COrderDesk::COrderDesk(CPatSearchForm* form) : m_pForm(form) {}

COrderDesk::~COrderDesk()
{
    StopWorklistTimer();
    // The reset needs nothing of the desk; cancelled, it leaves the window as it is.
    m_topMostJob.Cancel();
    if (!m_clearJob.IsValid())
        return;
    m_clearJob.Cancel();
    WaitServingGuiCalls(m_clearJob, kClearJobWaitMs);
}

bool WaitServingGuiCalls(const tz::JobHandle& job, int boundMs)
{
    QElapsedTimer waited;
    waited.start();
    while (!job.Wait(20)) {
        if (waited.elapsed() >= boundMs)
            return false;
        QCoreApplication::sendPostedEvents(QCoreApplication::instance(), QEvent::MetaCall);
    }
    return true;
}

CDBConnection* COrderDesk::MainDatabase() const { return m_pForm ? m_pForm->Database() : nullptr; }

CDBConnection* COrderDesk::ReservationDatabase() const
{
    return m_pForm ? m_pForm->ReservationDatabase() : nullptr;
}

QString COrderDesk::NetworkSharePath() const
{
    if (!m_strSharePathOverride.isEmpty())
        return m_strSharePathOverride;
    CViriVedozaView* view = m_pForm ? m_pForm->View() : nullptr;
    return view ? view->m_Cfg.m_strNfsPath : QString();
}

bool COrderDesk::IsJapaneseInterface()
{
    return GetSelectedLanguagePack() == GetLanguageIndexFor(QStringLiteral("JAPAN"));
}

void COrderDesk::WriteLog(const QString& text) const
{
    CViriVedozaView* view = m_pForm ? m_pForm->View() : nullptr;
    if (!view)
        return;
    tz::RunOnGuiThread([view, text] { view->WriteLog(text, 0); });
}

QWidget* COrderDesk::BoxOwner() const { return m_pForm; }

// ---- reservation list ----

bool COrderDesk::SearchReserveList()
{
    // The pickers are read and the list filled on the GUI thread; the statement runs on the caller's.
    QString from, to;
    tz::RunOnGuiThread([this, &from, &to] {
        auto* f = qobject_cast<QDateEdit*>(m_pForm->Control(1013));
        auto* t = qobject_cast<QDateEdit*>(m_pForm->Control(1016));
        from = DayText(f->date());
        to = DayText(t->date());
    });
    CDBConnection* db = MainDatabase();
    std::vector<ORDER_ROW> orders;
    QString error = QStringLiteral("No database connection");
    if (!db || !ReadOrdersByInputDate(*db, from, to, &orders, &error)) {
        ::MessageBox(BoxOwner(), GetMultiString(20, 23) + error, GetMultiString(20, 22));
        return false;
    }
    tz::RunOnGuiThread([this, &orders] { m_pForm->FillReserveList(orders); });
    WriteUserActionLog(QStringLiteral("예약 검색"), QString());
    return true;
}

void COrderDesk::OnBnClickedReserveDelete()
{
    if (!m_pForm->PassBusyGate())
        return;
    QTreeWidget* list = m_pForm->ReserveList();
    if (list->topLevelItemCount() == 0)
        return;
    if (list->selectedItems().isEmpty()) {
        ::MessageBox(BoxOwner(), GetMultiString(20, 77), GetMultiString(20, 76));
        return;
    }
    CDBConnection* db = MainDatabase();
    for (int row = list->topLevelItemCount() - 1; row >= 0; --row) {
        QTreeWidgetItem* item = list->topLevelItem(row);
        if (!item->isSelected())
            continue;
        const QString applyNo = item->text(3);
        if (!db || !DeleteOrder(*db, applyNo)) {
            ::MessageBox(BoxOwner(), GetMultiString(20, 78), GetMultiString(20, 22));
            return;
        }
        // The outside system's copy goes too, or the next intake would bring the order back.
        if (CDBConnection* reservation = ReservationDatabase())
            DeleteOrder(*reservation, applyNo);
        delete list->takeTopLevelItem(row);
        if (CSelPatForm* selPat = m_pForm->SelPatForm())
            selPat->PatientList()->RemoveByApplyNo(applyNo);
        WriteUserActionLog(QStringLiteral("예약 삭제"), applyNo);
    }
}

void COrderDesk::ShowOrdersByApplyNo(const QString& applyNoList)
{
    CDBConnection* db = MainDatabase();
    // Every part counts, the empty ones too (a trailing ";" gives a last, empty look-up that finds nothing).
    for (const QString& applyNo : applyNoList.split(QLatin1Char(';'))) {
        PATIENT_TABLE order;
        // The order number is the table's key: one row or none.
        const int found = db ? ReadOrder(*db, applyNo, &order) : DB_READ_ERROR;
        if (found == DB_READ_ERROR) {
            tz::RunOnGuiThread([] { CMsgDlg::ShowSelfClosing(nullptr, GetMultiString(20, 9), GetMultiString(19, 72)); });
            return;
        }
        if (found != DB_FOUND)
            continue;
        const ORDER_ROW row{applyNo, order.PATIENT_ID, order.PATIENT_NAME, order.PATIENT_EXAMNAME};
        tz::RunOnGuiThread([this, row] {
            new QTreeWidgetItem(m_pForm->ReserveList(), {row.patientId, row.name, row.examName, row.applyNo});
        });
    }
}

tz::JobHandle COrderDesk::StartClearAwaiterOrderList()
{
    // Without the reservation database the clearing would only empty the list of pending orders.
    if (!ReservationDatabase() || !MainDatabase())
        return {};
    if (m_clearJob.IsValid() && !m_clearJob.IsFinished())
        return {};
    auto rows = std::make_shared<std::vector<ORDER_ROW>>();
    m_clearJob = tz::JobRunner::Instance().Start(
        QStringLiteral("order list clearing"),
        [this, rows](tz::JobContext& job) { return QVariant(ClearAwaiterOrderListThreadProc(job.Token(), rows.get())); },
        this,
        [this, rows](const QVariant& listed) {
            if (listed.toBool())
                m_pForm->FillReserveList(*rows);
        });
    return m_clearJob;
}

bool COrderDesk::ClearAwaiterOrderListThreadProc(const tz::CancelToken& token, std::vector<ORDER_ROW>* rows)
{
    CDBConnection* db = MainDatabase();
    if (!db || !ReservationDatabase())
        return false;
    DeleteAllOrders(*db);
    if (!token.SleepFor(kClearPauseMs))
        return false;
    ImportOrderListToPatient(false);
    if (token.IsCancelled())
        return false;
    // A failed read lists nothing, as the emptied table holds nothing it could show.
    if (!ReadAllOrders(*db, rows))
        rows->clear();
    return true;
}

// ---- installation ----

COrderDesk* OrderDeskOf(CPatSearchForm* form)
{
    return form ? dynamic_cast<COrderDesk*>(form->OrderDesk()) : nullptr;
}

void InstallOrderDesk()
{
    SetOrderDeskMaker([](CPatSearchForm* form) { return std::make_unique<COrderDesk>(form); });
}

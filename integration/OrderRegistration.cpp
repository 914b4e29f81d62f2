#include "COrderDesk.h"

#include "AppConfig.h"
#include "CDBConnection.h"
#include "CListCtrlPat.h"
#include "CPatSearchForm.h"
#include "CSWMainWnd.h"
#include "CSelPatForm.h"
#include "MessageBox.h"
#include "OrderData.h"
#include "PatientData.h"
#include "UiClock.h"
#include "WindowMessage.h"

#include <QApplication>
#include <QTreeWidget>

namespace {

// The wait cursor of a double click; it may end before the end of the call.
class RegistrationCursor {
public:
    RegistrationCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~RegistrationCursor() { End(); }
    RegistrationCursor(const RegistrationCursor&) = delete;
    RegistrationCursor& operator=(const RegistrationCursor&) = delete;
    void End()
    {
        if (m_shown)
            QApplication::restoreOverrideCursor();
        m_shown = false;
    }

private:
    bool m_shown = true;
};

ORDER_REGISTRATION RegistrationNow(bool full)
{
    const QDateTime now = UiNow();
    ORDER_REGISTRATION how;
    how.full = full;
    how.now = now.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
    how.today = now.date().toString(QStringLiteral("yyyyMMdd"));
    return how;
}

} // namespace

COrderDesk::Registration COrderDesk::RegisterOrder(const QString& applyNo, const ORDER_REGISTRATION& how,
                                                   bool* wasShown, PATIENT_TABLE* registered)
{
    // Already in the selected-patient list: he is brought forward, and his row is still brought up to date.
    const bool shown = tz::RunOnGuiThreadResult<bool>([this, &applyNo] {
        CSelPatForm* selPat = m_pForm->SelPatForm();
        if (!selPat)
            return false;
        CListCtrlPat* list = selPat->PatientList();
        for (int row = 0; row < list->topLevelItemCount(); ++row) {
            const PATIENT_TABLE* r = list->RecordOfRow(row);
            if (!r || r->PATIENT_APPLYNO != applyNo)
                continue;
            m_pForm->ShowPatientPage();
            list->SelectOnlyRow(row);
            return true;
        }
        return false;
    });
    if (wasShown)
        *wasShown = shown;

    CDBConnection* db = MainDatabase();
    if (!db)
        return Registration::Failed;
    auto fail = [this](int text, const QString& error) {
        ::MessageBox(BoxOwner(), GetMultiString(20, text) + error, GetMultiString(20, 22));
        return Registration::Failed;
    };
    PATIENT_TABLE record;
    QString error;
    const int found = ReadOrderForRegistration(*db, applyNo, how.full, &record, &error);
    if (found == DB_READ_ERROR)
        return fail(79, error);
    if (found == DB_NOT_FOUND)
        return Registration::NoOrder;
    record.MIGRATE_STATE = QStringLiteral("N");
    // The age its birth date gives, written back to a stored patient at once.
    if (how.full)
        m_pForm->WriteBackAge(record);

    const int count = CountPatientsWithId(*db, record.PATIENT_ID, &error);
    if (count < 0)
        return fail(81, error);
    if (count == 0) {
        bool duplicate = false;
        if (!InsertRegisteredPatient(*db, record, how, &error, &duplicate)) {
            // Registered meanwhile from another place: then this is the update of his row.
            if (!duplicate)
                return fail(82, error);
            if (!UpdateRegisteredPatient(*db, record, how, &error))
                return fail(83, error);
        }
    } else if (!UpdateRegisteredPatient(*db, record, how, &error)) {
        return fail(83, error);
    }
    if (!DeleteOrder(*db, record.PATIENT_APPLYNO, &error))
        return fail(80, error);

    tz::RunOnGuiThread([this, &record] {
        m_pForm->ShowPatientPage();
        if (CSelPatForm* selPat = m_pForm->SelPatForm())
            selPat->AddPatientAndSelect(record, false);
    });
    if (registered)
        *registered = record;
    return Registration::Registered;
}

void COrderDesk::OnNMDblclkReserveList(int item)
{
    QTreeWidget* list = m_pForm->ReserveList();
    if (item < 0 || item >= list->topLevelItemCount())
        return;
    if (!m_pForm->PassBusyGate())
        return;
    const ORDER_REGISTRATION how = RegistrationNow(true);
    RegistrationCursor cursor;
    QTreeWidgetItem* clicked = list->topLevelItem(item);
    bool shown = false;
    PATIENT_TABLE registered;
    const Registration result = RegisterOrder(clicked->text(3), how, &shown, &registered);
    // A patient already shown loses his order row at once, whatever the registration brings.
    if (shown) {
        delete list->takeTopLevelItem(list->indexOfTopLevelItem(clicked));
        clicked = nullptr;
        cursor.End();
    }
    if (result != Registration::Registered)
        return;
    if (clicked)
        delete list->takeTopLevelItem(list->indexOfTopLevelItem(clicked));
    cursor.End();
    m_pForm->OnBnClickedToday();
    // The today list replaces the patient list with nobody selected; the patient just registered stays the
    // selected one, ready for imaging.
    if (CSelPatForm* selPat = m_pForm->SelPatForm()) {
        CListCtrlPat* patients = selPat->PatientList();
        const int row = patients->FindRow(registered.PATIENT_ID);
        if (row >= 0)
            patients->SelectOnlyRow(row);
        else
            selPat->AddPatientAndSelect(registered, false);
    }
}

void COrderDesk::RegisterListedOrders()
{
    QTreeWidget* list = m_pForm->ReserveList();
    auto rowCount = [list] { return tz::RunOnGuiThreadResult<int>([list] { return list->topLevelItemCount(); }); };
    for (int i = 0; i < rowCount(); ++i) {
        const ORDER_REGISTRATION how = RegistrationNow(false);
        const QString applyNo = tz::RunOnGuiThreadResult<QString>([list, i] {
            QTreeWidgetItem* row = list->topLevelItem(i);
            return row ? row->text(3) : QString();
        });
        // A failure stops the whole list with every row kept; an order that is gone is passed over.
        if (RegisterOrder(applyNo, how, nullptr, nullptr) == Registration::Failed)
            return;
    }
    tz::RunOnGuiThread([list] { list->clear(); });
}

// The worklist queries: one C-FIND of today's scheduled steps of this station, every new step stored as an order of
// the main orderlist. The responses are read whole first and stored after the association ended, so that message
// boxes and statements never hold the worklist server's association open.
#include "WorklistQuery.h"

#include "AppConfig.h"
#include "CDBConnection.h"
#include "COrderDesk.h"
#include "Encoding.h"
#include "FileUtil.h"
#include "CPatSearchForm.h"
#include "LogFile.h"
#include "CViriVedozaView.h"
#include "MessageBox.h"
#include "OrderData.h"
#include "UiClock.h"

#include <initializer_list>
#include <vector>

using dicomkit::DicomTag;

namespace {

// Today's steps from midnight on. A single time would ask the server for steps at exactly 00:00:00.
const QString kStartTime = QStringLiteral("000000-");
// The response's Affected SOP Class was not the worklist model.
const QString kWrongClassText = QStringLiteral("None MED_DCM_SOP_MODALITY_WORKLIST_FIND");
// What a raw Korean text of a server without Specific Character Set may still carry.
const QString kKoreanDesignation = QStringLiteral("\x1b$)C");
// The widest text the order's name, doctor and exam columns take.
constexpr int kMaxColumnChars = 255;

QString DayText(const QDate& d)
{
    return QString::asprintf("%04d%02d%02d", d.year(), d.month(), d.day());
}

// The first non-empty of the texts, cut to maxBytes.
QString FirstOf(std::initializer_list<QString> texts, int maxBytes)
{
    for (const QString& t : texts)
        if (!t.isEmpty())
            return tz::CutToUtf8Bytes(t, maxBytes);
    return {};
}

QString Cut(const QString& text, int maxBytes)
{
    return tz::CutToUtf8Bytes(text, maxBytes);
}


// A statement that failed: the store's text, then the statement with the server's error.
void ShowStatementFailure(COrderDesk& desk, const QString& statement, const QString& error)
{
    ::MessageBox(desk.BoxOwner(), GetMultiString(20, 86));
    ::MessageBox(desk.BoxOwner(), statement + QStringLiteral("\r\n") + error);
}

// Stores one response as an order unless a rule skips it or the order is known. False when a statement failed
// (its message shown).
bool StoreResponse(COrderDesk& desk, CDBConnection& db, const WORKLIST_RESPONSE& r, WorklistVariant variant,
                   const QDate& today, bool koreanInterface)
{
    const bool pacs = variant == WorklistVariant::Pacs;
    // Responses without identifying values (the final one among them) carry no order.
    if (pacs ? (r.patientId.isEmpty() && r.accession.isEmpty()) : r.patientId.isEmpty())
        return true;
    if (!koreanInterface && r.name.isEmpty())
        return true;
    if (pacs && r.examName.contains(QLatin1String("Periapical")))
        return true;

    const WORKLIST_AGE age = WorklistAge(r.age, r.birthDate, today, variant);
    PATIENT_TABLE order;
    order.PATIENT_APPLYNO = r.accession;
    order.PATIENT_ID = r.patientId;
    order.PATIENT_NAME = r.name;
    order.PATIENT_SEX = r.sex;
    order.PATIENT_AGE = age.age;
    order.PATIENT_BIRTH_DATE = age.birthDate;
    order.PATIENT_IPDOPD = pacs ? QString() : r.location;
    order.PATIENT_DOCTOR = r.doctor;
    order.PATIENT_EXAMNAME = r.examName;
    order.INPUT_DATE = DayText(today);
    order.STUDY_INSTANCE_UID = r.studyUid;
    order.PHYSICIAN_ID_SEQUENCE = r.physicianId;
    // Before the look-ups, so that the step is known by the values it was stored with at the next poll.
    const QStringList cut = FitOrderToColumns(&order);
    if (!cut.isEmpty())
        WriteDayLog(QStringLiteral("Worklist step of patient %1: cut to the column width: %2")
                        .arg(order.PATIENT_ID, cut.join(QStringLiteral(", "))),
                    0);

    QString error, statement;
    if (pacs && order.PATIENT_APPLYNO.isEmpty()) {
        // A step without number comes again at every poll: the one stored already is known by its study.
        const int known = FindUnnumberedOrder(db, order.PATIENT_ID, order.INPUT_DATE, order.STUDY_INSTANCE_UID,
                                              order.PATIENT_EXAMNAME, &error, &statement);
        if (known == DB_READ_ERROR) {
            ShowStatementFailure(desk, statement, error);
            return false;
        }
        if (known == DB_FOUND)
            return true;
        QString applyNo = GeneratedApplyNo(UiNow());
        for (;;) {
            const int taken = FindOrderNumberInUse(db, applyNo, &error, &statement);
            if (taken == DB_READ_ERROR) {
                ShowStatementFailure(desk, statement, error);
                return false;
            }
            if (taken == DB_NOT_FOUND)
                break;
            applyNo = NextApplyNo(applyNo);
        }
        order.PATIENT_APPLYNO = applyNo;
    } else {
        const int taken = FindOrderNumberInUse(db, order.PATIENT_APPLYNO, &error, &statement);
        if (taken == DB_READ_ERROR) {
            ShowStatementFailure(desk, statement, error);
            return false;
        }
        if (taken == DB_FOUND)
            return true;
    }

    if (!InsertWorklistOrder(db, order, &error, &statement)) {
        ShowStatementFailure(desk, statement, error);
        return false;
    }
    return true;
}

// Both queries: the association, the C-FIND, then the orders. False when no query could be sent.
bool RunWorklistQuery(COrderDesk& desk, WorklistVariant variant, const QString& modalityArgument)
{
    const bool pacs = variant == WorklistVariant::Pacs;
    const WORKLIST_NODE node = desk.WorklistNode();
    const QDate today = UiNow().date();

    dicomkit::Association association(
        dicomkit::WorklistAssociationConfig(node.host, node.port, node.serverAe, node.myAe));
    if (!dicomkit::ProposeWorklistContexts(association)) {
        ::MessageBox(desk.BoxOwner(), GetMultiString(20, 46));
        return false;
    }
    const dicomkit::Outcome opened = association.Open();
    if (!opened.Ok()) {
        if (opened.kind == dicomkit::OutcomeKind::CreateFailed) {
            ::MessageBox(desk.BoxOwner(), GetMultiString(20, 46));
        } else if (opened.kind == dicomkit::OutcomeKind::NoPresentationContext) {
            ::MessageBox(desk.BoxOwner(), GetMultiString(20, 85));
        } else {
            const QDateTime now = UiNow();
            const QDate d = now.date();
            const QTime t = now.time();
            ::MessageBox(desk.BoxOwner(), QString::asprintf("[%04d-%02d-%02d %02d:%02d:%02d] ", d.year(), d.month(),
                                                            d.day(), t.hour(), t.minute(), t.second())
                                              + GetMultiString(20, 84));
        }
        desk.WriteLog(QStringLiteral("Worklist: no association with %1:%2 (%3)")
                          .arg(node.host)
                          .arg(node.port)
                          .arg(opened.Describe()));
        return false;
    }
    if (association.FindAccepted(dicomkit::WorklistFindModel()).id == 0) {
        association.Release();
        ::MessageBox(desk.BoxOwner(), GetMultiString(20, 85));
        return false;
    }

    dicomkit::WorklistQuery query;
    query.stationAeTitle = node.myAe;
    query.startDate = DayText(today);
    query.startTime = kStartTime;
    query.stationName = node.station;
    query.sendEmptyStationName = !pacs;
    query.modality = pacs && !modalityArgument.isEmpty() ? modalityArgument : node.modality;
    // Texts that come without a character set are the server's local code page for the Korean interface, UTF-8
    // for every other language.
    const bool korean = GetLanguageIndex(GetMainIniPath()) == 0;
    query.textsWithoutCharset = korean ? QByteArrayLiteral("CP949") : QByteArrayLiteral("UTF-8");

    std::vector<WORKLIST_RESPONSE> responses;
    bool wrongClass = false;
    const dicomkit::Outcome found =
        dicomkit::FindWorklist(association, query, [&](const dicomkit::FindResponse& response) {
            // A response without class is taken as one of the query's own.
            if (!response.affectedSopClass.isEmpty() && response.affectedSopClass != dicomkit::WorklistFindModel()) {
                wrongClass = true;
                return false;
            }
            if (response.hasIdentifier)
                responses.push_back(ReadFindResponse(response, variant));
            return true;
        });
    if (association.IsOpen())
        association.Release();

    if (!responses.empty()) {
        CDBConnection* db = desk.MainDatabase();
        if (!db) {
            ::MessageBox(desk.BoxOwner(), GetMultiString(20, 86));
        } else {
            for (const WORKLIST_RESPONSE& r : responses)
                StoreResponse(desk, *db, r, variant, today, korean);
        }
    }

    if (wrongClass) {
        ::MessageBox(desk.BoxOwner(), kWrongClassText);
    } else if (found.hasStatus && found.status != 0x0000) {
        ::MessageBox(desk.BoxOwner(), GetMultiString(20, 91).arg(QString::asprintf("%04X", uint(found.status))));
    } else if (!found.hasStatus) {
        ::MessageBox(desk.BoxOwner(), GetMultiString(20, 115));
    }
    if (!found.Ok())
        desk.WriteLog(QStringLiteral("Worklist: %1").arg(found.Describe()));
    return true;
}

} // namespace

WORKLIST_RESPONSE ReadFindResponse(const dicomkit::FindResponse& response, WorklistVariant variant)
{
    const bool pacs = variant == WorklistVariant::Pacs;
    auto v = [&response](uint16_t g, uint16_t e) { return response.Value(DicomTag(g, e)); };
    WORKLIST_RESPONSE r;
    r.patientId = Cut(v(0x0010, 0x0020), 127);
    r.name = tz::CutToChars(Cut(v(0x0010, 0x0010), 647), kMaxColumnChars);
    r.sex = Cut(v(0x0010, 0x0040), 31);
    r.age = Cut(v(0x0010, 0x1010), 7);
    r.birthDate = Cut(v(0x0010, 0x0030), 43);
    r.studyUid = Cut(v(0x0020, 0x000D), 127);
    r.accession = Cut(v(0x0008, 0x0050), 127);
    r.examName = FirstOf({v(0x0008, 0x1030), v(0x0018, 0x0015), v(0x0032, 0x1060)}, 127);
    const int firstDoctorBytes = pacs ? 29 : 127;
    r.doctor = FirstOf({v(0x0008, 0x0090), v(0x0032, 0x1032)}, firstDoctorBytes);
    if (r.doctor.isEmpty())
        r.doctor = FirstOf({v(0x0040, 0x0006), response.StepValue(DicomTag(0x0040, 0x0006))}, 127);
    if (!pacs)
        r.location = Cut(v(0x0038, 0x0300), 127);
    r.physicianId = Cut(v(0x0008, 0x0096), 35);

    for (QString* text : {&r.patientId, &r.name, &r.sex, &r.age, &r.birthDate, &r.studyUid, &r.accession,
                          &r.examName, &r.doctor, &r.location, &r.physicianId})
        text->remove(kKoreanDesignation);
    return r;
}

WORKLIST_AGE WorklistAge(const QString& age, const QString& birthDate, const QDate& today, WorklistVariant variant)
{
    WORKLIST_AGE out;
    if (!age.isEmpty()) {
        QString a = age;
        if (a.startsWith(QLatin1Char('0')))
            a.remove(0, 1);
        if (a.endsWith(QLatin1Char('Y')) || a.endsWith(QLatin1Char('y')))
            a.chop(1);
        out.age = a;
        out.birthDate = birthDate;
        return out;
    }
    bool digits = birthDate.size() == 8;
    for (const QChar c : birthDate)
        digits = digits && c >= QLatin1Char('0') && c <= QLatin1Char('9');
    if (!digits)
        return out;
    int years = today.year() - birthDate.left(4).toInt();
    if (today.month() * 100 + today.day() < birthDate.right(4).toInt())
        --years;
    if (variant == WorklistVariant::Kivo && years == -1)
        years = 1;
    out.age = QString::number(years);
    out.birthDate = birthDate;
    return out;
}

QString GeneratedApplyNo(const QDateTime& now)
{
    return GetDateTimeString(2, now).right(16);
}

QString NextApplyNo(const QString& applyNo)
{
    const qulonglong n = applyNo.toULongLong();
    return QStringLiteral("%1").arg(n + 1, int(applyNo.size()), 10, QLatin1Char('0'));
}

bool COrderDesk::QueryModalityWorklist(const QString& modality)
{
    return RunWorklistQuery(*this, WorklistVariant::Pacs, modality);
}

bool COrderDesk::QueryKivoWorklist()
{
    return RunWorklistQuery(*this, WorklistVariant::Kivo, QString());
}

WORKLIST_NODE COrderDesk::WorklistNode() const
{
    if (m_bWorklistNodeSet)
        return m_worklistNode;
    CViriVedozaView* view = m_pForm ? m_pForm->View() : nullptr;
    if (!view)
        return {};
    WORKLIST_NODE node;
    node.host = view->m_Cfg.m_strWorklistIP;
    node.port = view->m_Cfg.m_nWorklistPort;
    node.serverAe = view->m_Cfg.m_strWorklistServerAE;
    node.myAe = view->m_Cfg.m_strWorklistMyAE;
    node.station = view->m_Cfg.m_strWorklistStation;
    node.modality = view->m_Cfg.m_strWorklistModality;
    return node;
}

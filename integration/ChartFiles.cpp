// The chart programs' patient files: per-order files "Argument_*.ini" (Japanese interface) or one "Argument.ini"
// with a patient per section. The files are the queue: a file goes once its patients were taken.
#include "COrderDesk.h"

#include "AppConfig.h"
#include "DbBackend.h"
#include "Encoding.h"
#include "IniFile.h"
#include "MessageBox.h"
#include "Paths.h"
#include "UiClock.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <optional>

// ---- sections of a chart patient file ----

QString GetValueAfterKey(const QString& text, const QString& key)
{
    const QString needle = key + QLatin1Char('=');
    qsizetype from = 0;
    while (true) {
        const qsizetype at = text.indexOf(needle, from);
        if (at < 0)
            return {};
        if (at == 0 || text.at(at - 1) == QLatin1Char('\n')) {
            const qsizetype start = at + needle.size();
            qsizetype end = text.indexOf(QLatin1Char('\n'), start);
            if (end < 0)
                end = text.size();
            else if (end > start && text.at(end - 1) == QLatin1Char('\r'))
                --end;
            return text.mid(start, end - start);
        }
        from = at + 1;
    }
}

PATIENT_TABLE ReadPatientInfoSection(const QString& path, int index)
{
    PATIENT_TABLE record;
    QFile file(path);
    if (!file.exists() || !file.open(QIODevice::ReadOnly))
        return record;
    const QByteArray bytes = file.readAll();
    file.close();
    const QString text = bytes.startsWith("\xFF\xFE") ? tz::FromUtf16LeBytes(bytes.mid(2)) : tz::LocalToUnicode(bytes);

    const QString header = QString::asprintf("[Patient Info = %02d]", index);
    const qsizetype start = text.indexOf(header);
    if (start < 0)
        return record;
    // Any next header ends the section, so a gap in the numbering never lends this section another one's keys.
    const qsizetype end = text.indexOf(QStringLiteral("[Patient Info = "), start + header.size());
    const QString section = text.mid(start, end < 0 ? -1 : end - start);

    struct Key {
        const char* name;
        QString PATIENT_TABLE::*field;
    };
    static const Key kKeys[] = {
        {"PATIENT_APPLYNO", &PATIENT_TABLE::PATIENT_APPLYNO},
        {"PATIENT_ID", &PATIENT_TABLE::PATIENT_ID},
        {"PATIENT_NAME", &PATIENT_TABLE::PATIENT_NAME},
        {"PATIENT_ENAME", &PATIENT_TABLE::PATIENT_ENAME},
        {"PATIENT_SEX", &PATIENT_TABLE::PATIENT_SEX},
        {"PATIENT_AGE", &PATIENT_TABLE::PATIENT_AGE},
        {"PATIRNT_ADDR", &PATIENT_TABLE::PATIENT_ADDR}, // the files spell it so
        {"PATIENT_PID", &PATIENT_TABLE::PATIENT_PID},
        {"PATIENT_DOCTOR", &PATIENT_TABLE::PATIENT_DOCTOR},
        {"PATIENT_PHON1", &PATIENT_TABLE::PATIENT_PHON1},
        {"PATIENT_PHON2", &PATIENT_TABLE::PATIENT_PHON2},
        {"PATIENT_EXAMNAME", &PATIENT_TABLE::PATIENT_EXAMNAME},
        {"INPUT_DATE", &PATIENT_TABLE::INPUT_DATE},
    };
    for (const Key& k : kKeys)
        record.*k.field = GetValueAfterKey(section, QLatin1String(k.name));
    return record;
}

// ---- chart patient files ----

namespace {

// A value of the single-file layout is read with room for 127 characters.
constexpr int kValueChars = 127;
// The hand-off's name is taken as at most this many bytes of UTF-8.
constexpr int kHandOffNameBytes = 99;
// The chart bridge's work folder is read with room for this many characters.
constexpr int kWorkFolderChars = 260;

enum class FileUse { Import, HandOff };

bool IsComplete(const PATIENT_TABLE& r)
{
    return !r.PATIENT_APPLYNO.isEmpty() && !r.PATIENT_ID.isEmpty() && !r.PATIENT_NAME.isEmpty()
           && !r.PATIENT_AGE.isEmpty() && !r.PATIENT_SEX.isEmpty();
}

void ShowIncomplete(const COrderDesk& desk)
{
    ::MessageBox(desk.BoxOwner(), GetMultiString(18, 69), QString(), MB_OK);
}

QString Today()
{
    return UiNow().date().toString(QStringLiteral("yyyyMMdd"));
}

// The share folder in native form; empty when none is configured (never the current folder or the root).
QString ShareFolder(const COrderDesk& desk)
{
    const QString stored = desk.NetworkSharePath();
    return stored.isEmpty() ? QString() : tz::ToNativePath(stored);
}


// One section of the single-file layout into the record (fields no key fills keep what they hold).
void FillFromSection(const tz::IniFile::Contents& ini, const QString& section, FileUse use, PATIENT_TABLE* r)
{
    const auto value = [&ini, &section](const char* key) {
        return tz::CutToChars(ini.String(section, QLatin1String(key)), kValueChars);
    };
    r->PATIENT_APPLYNO = value("PATIENT_APPLYNO");
    r->PATIENT_ID = value("PATIENT_ID");
    r->PATIENT_NAME = value("PATIENT_NAME");
    if (use == FileUse::HandOff)
        r->PATIENT_NAME = tz::CutToUtf8Bytes(r->PATIENT_NAME, kHandOffNameBytes);
    else
        r->PATIENT_ENAME = value("PATIENT_ENAME");
    r->PATIENT_SEX = value("PATIENT_SEX");
    r->PATIENT_AGE = QString::number(ParseLeadingInt(value("PATIENT_AGE")));
    r->PATIENT_BIRTH_DATE = value("PATIENT_BIRTH_DATE");
    // Values are bound, never spliced into statements: apostrophes stay as the chart program wrote them.
    r->PATIENT_ADDR = value("PATIENT_ADDR");
    r->PATIENT_PID = value("PATIENT_PID");
    r->PATIENT_IPDOPD = value("PATIENT_IPDOPD");
    r->PATIENT_DOCTOR = value("PATIENT_DOCTOR");
    if (use == FileUse::Import)
        r->PATIENT_DOCTOR.remove(QLatin1Char('/'));
    // The chart programs write the two phones the other way round.
    r->PATIENT_PHON1 = value("PATIENT_PHON2");
    r->PATIENT_PHON2 = value("PATIENT_PHON1");
    r->PATIENT_EXAMNAME = value("PATIENT_EXAMNAME");
    if (use == FileUse::Import)
        r->PATIENT_SIGN = value("PATIENT_SIGN");
}

QString SectionName(int n)
{
    return QString::asprintf("Patient Info = %02d", n);
}

// Per-order files of the share folder, by name.
QStringList OrderFiles(const COrderDesk& desk)
{
    const QString folder = ShareFolder(desk);
    if (folder.isEmpty())
        return {};
    QStringList paths;
    const QStringList names = QDir(folder).entryList({QStringLiteral("Argument_*.ini")}, QDir::Files, QDir::Name);
    for (const QString& name : names)
        paths << folder + QLatin1Char('/') + name;
    return paths;
}

// Takes every per-order file: its complete sections go through StoreOrder, except that with handOff the first
// complete section met (section 0 of a file) is put there instead, for the caller. A file is deleted when every
// section read from it was stored, refused by rule or incomplete; a failed store keeps it for the next run. With
// handOffFile the file of the handed-over section is not deleted but named there (left empty when a store of its
// other sections failed: it stays for the next run then).
void ImportOrderFiles(COrderDesk& desk, const QString& today, std::optional<PATIENT_TABLE>* handOff,
                      QString* handOffFile = nullptr)
{
    for (const QString& path : OrderFiles(desk)) {
        bool keep = false;
        bool holdsHandOff = false;
        const auto take = [&](PATIENT_TABLE record) {
            record.INPUT_DATE = today;
            if (handOff && !handOff->has_value()) {
                *handOff = std::move(record);
                holdsHandOff = true;
                return;
            }
            if (desk.StoreOrder(std::move(record)) == COrderDesk::OrderStored::Failed)
                keep = true;
        };
        const PATIENT_TABLE first = ReadPatientInfoSection(path, 0);
        if (IsComplete(first)) {
            take(first);
            for (int n = 1;; ++n) {
                const PATIENT_TABLE next = ReadPatientInfoSection(path, n);
                if (next.PATIENT_APPLYNO.isEmpty())
                    break;
                if (IsComplete(next))
                    take(next);
                else
                    ShowIncomplete(desk);
            }
        } else {
            ShowIncomplete(desk);
        }
        if (holdsHandOff && handOffFile) {
            // The caller deletes it once the patient is stored.
            if (!keep)
                *handOffFile = path;
            continue;
        }
        if (!keep)
            QFile::remove(path);
    }
}

} // namespace

bool COrderDesk::ImportChartArgumentFiles()
{
    const QString today = Today();
    if (IsJapaneseInterface()) {
        ImportOrderFiles(*this, today, nullptr);
        return true;
    }

    const QString folder = ShareFolder(*this);
    QString path = folder.isEmpty() ? QString() : folder + QStringLiteral("/Argument.ini");
    if (path.isEmpty() || !QFileInfo(path).isFile()) {
        const QString fallback = tz::IniFile::ReadString(GetMainIniPath(), QStringLiteral("Worklist"),
                                                         QStringLiteral("Chart File Fallback"));
        if (fallback.isEmpty())
            return false;
        path = tz::ToNativePath(fallback) + QStringLiteral("/Argument.ini");
        if (!QFileInfo(path).isFile())
            return false;
    }

    tz::IniFile::Contents ini;
    // A file that cannot be read is left for the next run rather than deleted unread.
    if (!ini.Load(path))
        return true;
    bool keep = false;
    PATIENT_TABLE record;
    for (int n = 0;; ++n) {
        const QString section = SectionName(n);
        if (tz::CutToChars(ini.String(section, QStringLiteral("PATIENT_APPLYNO")), kValueChars).isEmpty())
            break;
        FillFromSection(ini, section, FileUse::Import, &record);
        record.INPUT_DATE = today;
        if (!IsComplete(record)) {
            ShowIncomplete(*this);
            continue;
        }
        if (StoreOrder(record) == OrderStored::Failed)
            keep = true;
    }
    if (!keep)
        QFile::remove(path);
    return true;
}

PATIENT_TABLE COrderDesk::GetPatientInfoFromINI(CHART_HANDOFF* keep)
{
    if (keep)
        *keep = CHART_HANDOFF();
    const QString today = Today();
    WriteLog(QStringLiteral("GetPatientInfoFromINI : "));
    if (IsJapaneseInterface()) {
        std::optional<PATIENT_TABLE> handOff;
        ImportOrderFiles(*this, today, &handOff, keep ? &keep->file : nullptr);
        return handOff.value_or(PATIENT_TABLE());
    }

    const QString workFolder = tz::IniFile::ReadString(tz::ProgramFolder() + QStringLiteral("/Chartcall.ini"),
                                                       QStringLiteral("Chart"), QStringLiteral("WorkFolder"),
                                                       NetworkSharePath())
                                   .left(kWorkFolderChars);
    if (workFolder.isEmpty())
        return {};
    const QString path = tz::ToNativePath(workFolder) + QStringLiteral("/Argument.ini");
    WriteLog(QStringLiteral("InfoPath : ") + path);
    if (!QFileInfo(path).isFile())
        return {};
    WriteLog(QStringLiteral("InfoPath : ") + path);

    tz::IniFile::Contents ini;
    if (!ini.Load(path))
        return {};
    PATIENT_TABLE record;
    int used = 0;
    for (int n = 0;; ++n) {
        const QString section = SectionName(n);
        if (tz::CutToChars(ini.String(section, QStringLiteral("PATIENT_APPLYNO")), kValueChars).isEmpty())
            break;
        FillFromSection(ini, section, FileUse::HandOff, &record);
        record.INPUT_DATE = today;
        WriteLog(QStringLiteral("ID : ") + record.PATIENT_ID);
        ++used;
    }
    if (used == 0)
        return {};
    if (keep)
        keep->file = path;
    else
        QFile::remove(path);
    return record;
}

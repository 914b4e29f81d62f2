#pragma once
// The capture launch on a scratch database: a main view without its first update, the selected-patient form and
// a toolbar wired to it, the stand-in programs copied into the program folder under the outside programs' names.
// Only the stand-ins of this folder are seen by the process look-ups, so parallel tests cannot end each other's.
#include "common/WaitUntil.h"
#include "app_ui/UiTestCommon.h"
#include "common/StandIns.h"
#include "viewer_e2e/BrowserTestCommon.h"

#include "CImageViewForm.h"
#include "CImageViewWnd.h"
#include "CListCtrlPat.h"
#include "CSelPatForm.h"
#include "CToolbarDlg.h"
#include "CViriVedozaView.h"
#include "CaptureLaunch.h"
#include "IniFile.h"
#include "MessageBox.h"
#include "PatientData.h"
#include "Paths.h"
#include "Process.h"
#include "SysUtil.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <vector>

namespace launch {

using standins::InstallStandIn;
using standins::ReadStarts;
using standins::Start;

// The process look-ups see only programs run from folder.
inline void KeepProcessesTo(const QString& folder)
{
    const QString prefix = QDir(folder).canonicalPath() + QLatin1Char('/');
    SetProcessScope([prefix](const tz::ProcessEntry& e) { return e.exePath.startsWith(prefix); });
}

// Ends every program that runs from folder, until none is left: none may outlive its test. Found by where it runs
// from, not by the stand-ins' log: one started just before the end has not logged itself yet. Left running, it
// would hold the test's output open for its whole life.
inline void EndStandIns(const QString& folder)
{
    const QString prefix = QDir(folder).canonicalPath() + QLatin1Char('/');
    for (int round = 0; round < 20; ++round) {
        std::vector<tz::ProcessEntry> all;
        if (!tz::ListProcesses(&all))
            return;
        bool found = false;
        for (const tz::ProcessEntry& e : all)
            if (e.exePath.startsWith(prefix)) {
                found = true;
                tz::TerminateProcess(e.pid, 1000);
            }
        if (!found)
            return;
    }
}

using testwait::WaitUntil;

// A real main view's program folder with the stand-ins of the launcher and one capture program (device BREVON),
// the process look-ups kept to it, plenty of disk space and recorded message boxes; all undone when it goes.
struct StandInHome {
    QString home, log;
    bool ok = false;
    StandInHome(const QString& homeFolder, const QString& program)
        : home(homeFolder), log(QDir(homeFolder).filePath(QStringLiteral("standins.log")))
    {
        tz::IniFile::WriteString(QDir(home).filePath(QStringLiteral("ViriVedoza.ini")), QStringLiteral("LOCAL"),
                                 QLatin1String(kModeKey), QStringLiteral("BREVON"));
        ok = !InstallStandIn(home, QStringLiteral("TeskIntro.exe")).isEmpty() && !InstallStandIn(home, program).isEmpty();
        qputenv("TZ_STANDIN_LOG", QFile::encodeName(log));
        KeepProcessesTo(home);
        capture::SetDiskFreeSource([](const QString&) { return std::int64_t(500000); });
        tz::SetMessageBoxRecording(true);
        tz::ClearRecordedMessageBoxes();
    }
    ~StandInHome()
    {
        EndStandIns(home);
        SetProcessScope({});
        capture::SetDiskFreeSource({});
        tz::SetMessageBoxRecording(false);
        qunsetenv("TZ_STANDIN_LOG");
    }
    StandInHome(const StandInHome&) = delete;
    StandInHome& operator=(const StandInHome&) = delete;
};

class Fixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(bdb.ready) << bdb.tdb.error.toStdString();
        home = bdb.tdb.home();
        KeepProcessesTo(home);
        capture::SetDiskFreeSource([this](const QString& store) {
            storesAsked.push_back(store);
            if (freeMB.size() > 1) {
                const std::int64_t v = freeMB.front();
                freeMB.pop_front();
                return v;
            }
            return freeMB.empty() ? std::int64_t(500000) : freeMB.front();
        });
        tz::SetMessageBoxRecording(true, [this](const tz::MessageBoxCall& c) {
            if (c.type & MB_YESNO)
                return answer;
            return IDOK;
        });
        tz::ClearRecordedMessageBoxes();
        InitLangKind(2);
        qputenv("TZ_STANDIN_LOG", QFile::encodeName(LogPath()));

        ASSERT_TRUE(store.isValid());
        view = std::make_unique<CViriVedozaView>();
        view->m_strMainDatabase = bdb.tdb.database;
        view->m_strSecondDatabase = bdb.tdb.database;
        ASSERT_TRUE(bdb.tdb.Connect(view->m_db));
        view->m_Cfg.m_strAppPath = home;
        view->m_Cfg.m_nFileType = 0;
        view->m_Cfg.m_strImagePath = store.path();
        view->m_Cfg.m_strNfsPath = store.path();
        view->m_Cfg.m_strHospitalName = QStringLiteral("Clinic");
        view->m_Cfg.m_strMode = QStringLiteral("BREVON");
        viewerForm = std::make_unique<CImageViewForm>();
        grid = viewerForm->Grid();
        grid->SetView(view.get());
        form = std::make_unique<CSelPatForm>();
        form->SetViewer(view.get(), grid);
        toolbar = std::make_unique<CToolbarDlg>();
        toolbar->SetGrid(grid);
        InstallCaptureLaunch(form.get(), toolbar.get());
    }

    void TearDown() override
    {
        EndStandIns(home);
        toolbar.reset();
        form.reset();
        viewerForm.reset();
        view.reset();
        SetProcessScope({});
        capture::SetDiskFreeSource({});
        tz::SetMessageBoxRecording(false);
        qunsetenv("TZ_STANDIN_LOG");
    }

    QString LogPath() const { return QDir(home).filePath(QStringLiteral("standins.log")); }
    QString File(const QString& name) const { return QDir(home).filePath(name); }
    QString ArgumentIni() const { return File(QStringLiteral("Argument.ini")); }
    QString Arg(const char* section, const char* key) const
    {
        return tz::IniFile::ReadString(ArgumentIni(), QLatin1String(section), QLatin1String(key), QStringLiteral("<none>"));
    }

    // Copies the stand-in into the program folder as relativePath (made executable); its full path.
    QString Install(const QString& relativePath) const { return InstallStandIn(home, relativePath); }
    // Starts an installed stand-in as an idle program (left to run; the tear-down ends it); its pid.
    pid_t RunIdle(const QString& relativePath) const
    {
        const QString path = Install(relativePath);
        const pid_t pid = path.isEmpty() ? -1 : tz::StartProcess(path, {}, home);
        if (pid > 0)
            tz::ReleaseProcess(pid);
        WaitFor([&] {
            for (const Start& s : Starts())
                if (s.pid == pid)
                    return true;
            return false;
        });
        return pid;
    }
    // The option key of a stand-in (section: its name without ".exe").
    void Option(const char* program, const char* key, const QString& value) const
    {
        tz::IniFile::WriteString(File(QStringLiteral("standin.ini")), QLatin1String(program), QLatin1String(key), value);
    }

    std::vector<Start> Starts() const { return ReadStarts(LogPath()); }
    QStringList StartedNames() const
    {
        QStringList out;
        for (const Start& s : Starts())
            out << s.name;
        return out;
    }
    template <typename Pred>
    static bool WaitFor(Pred pred, int ms = 10000)
    {
        return WaitUntil(pred, ms);
    }

    // Lists the patients in the form and selects the rows given.
    void ListPatients(const std::vector<PATIENT_TABLE>& patients, std::initializer_list<int> selected)
    {
        form->FillPatientList(patients);
        form->PatientList()->clearSelection();
        for (int row : selected)
            form->PatientList()->topLevelItem(row)->setSelected(true);
    }
    static PATIENT_TABLE Patient()
    {
        PATIENT_TABLE p = MakePatient(QStringLiteral("C-1001"), QStringLiteral("Hong Gildong"));
        p.PATIENT_AGE = QStringLiteral("44");
        p.PATIENT_PHON2 = QStringLiteral("010-1234-5678");
        p.PATIENT_DOCTOR = QStringLiteral("Dr. Kim");
        p.PATIENT_APPLYNO = QStringLiteral("A77");
        return p;
    }
    std::vector<QString> Boxes() const
    {
        std::vector<QString> out;
        for (const auto& c : tz::RecordedMessageBoxes())
            out.push_back(c.text);
        return out;
    }

    SchemaDb bdb;
    QString home;
    QTemporaryDir store;
    std::deque<std::int64_t> freeMB;  // answers of the disk-space source, the last one repeated
    std::vector<QString> storesAsked;
    int answer = IDNO;
    std::unique_ptr<CViriVedozaView> view;
    std::unique_ptr<CImageViewForm> viewerForm;
    CImageViewWnd* grid = nullptr;
    std::unique_ptr<CSelPatForm> form;
    std::unique_ptr<CToolbarDlg> toolbar;
};

} // namespace launch

#pragma once
// A capture button of the real main view with a stand-in capture program in its program folder: the program makes
// its capture in the work folder as the real one does and reports it through the channel; its log tells what it
// made, sent and heard.
#include "ImportTestCommon.h"
#include "acquisition_launch/LaunchTestCommon.h"

#include "CToolbarDlg.h"
#include "CaptureImport.h"

#include <QToolButton>

#include <memory>

class CaptureProgramFixture : public ::testing::Test {
protected:
    // Waits for the import jobs of the view to end before the stand-ins and the view go.
    void TearDown() override
    {
        if (e.view)
            WaitViewJobs(e.view);
    }

    // The main view with program (a stand-in) in its program folder and the LOCAL keys given, the patient page of P1
    // open and the view's greeting import over.
    void Open(const QString& program, const std::vector<std::pair<QString, QString>>& local)
    {
        home = e.bdb.tdb.home();
        standIns = std::make_unique<launch::StandInHome>(home, program);
        ASSERT_TRUE(standIns->ok);
        this->program = program;
        for (const auto& [key, value] : local)
            tz::IniFile::WriteString(QDir(home).filePath("ViriVedoza.ini"), "LOCAL", key, value);
        ASSERT_TRUE(e.Build());
        ASSERT_NE(e.OpenPatientPage("P1"), nullptr);
        EXPECT_TRUE(WaitForGreetingImport(e.view));
        const capimport::CAPTURE_FOLDERS f = capimport::CaptureFolders(e.view->m_Cfg);
        incoming = f.incoming;
        projRoot = f.projRoot;
    }
    void Option(const char* key, const QString& value) const
    {
        tz::IniFile::WriteString(QDir(home).filePath("standin.ini"), tz::StripExeSuffix(program), key, value);
    }
    void Click(int id)
    {
        auto* toolbar = dynamic_cast<CToolbarDlg*>(e.view->ToolbarDlg());
        ASSERT_NE(toolbar, nullptr);
        QToolButton* button = toolbar->Button(id);
        ASSERT_NE(button, nullptr);
        ASSERT_TRUE(button->isVisible()) << "the device shows the button";
        QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
    }

    // The fields after the word of the stand-in's log lines with that word ("made", "sent", "recv").
    QStringList Logged(const char* word) const
    {
        QStringList out;
        for (const launch::Start& s : launch::ReadStarts(standIns->log))
            if (s.name == program && s.args.value(0) == QLatin1String(word))
                out << s.args.value(1);
        return out;
    }
    // The program's answers, once the import's end or failure came (or the bound ran out).
    QStringList Answers(int boundMs = 60000)
    {
        launch::WaitUntil(
            [&] {
                const QString all = Logged("recv").join('|');
                return all.contains("[IPC_TESK_END]") || all.contains("[IPC_TESK_FAIL]");
            },
            boundMs);
        return Logged("recv");
    }

    e2e::EndToEnd e;
    std::unique_ptr<launch::StandInHome> standIns;
    QString home, program, incoming, projRoot;
};

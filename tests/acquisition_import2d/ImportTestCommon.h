#pragma once
// The 2D import in the real main view on a scratch database: capture folders written as a capture program leaves
// them (16-bit raw images and CaptureInfo.ini) into the incoming folder of the view's store.
#include "viewer_e2e/ViewerE2ECommon.h"

#include "CToolbarDlg.h"
#include "CaptureImport.h"
#include "Import2D.h"
#include "IniFile.h"
#include "IpcDispatcher.h"
#include "MessageBox.h"
#include "common/DayLog.h"
#include "common/ViewJobs.h"
#include "common/DicomPeer.h"
#include "common/RunTool.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSet>
#include <QToolButton>

#include <gtest/gtest.h>

#include <vector>

namespace imp {

// Samples of a raw image: a ramp that leaves no row like the next.
inline QByteArray RawImage(int width, int height, int seed = 0)
{
    QByteArray b(qsizetype(width) * height * 2, '\0');
    auto* p = reinterpret_cast<quint16*>(b.data());
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            p[size_t(y) * width + x] = quint16((x * 7 + y * 13 + seed) % 4000 + 100);
    return b;
}

// A Python expression over the data set d of file, as pydicom reads it.
inline QString PyDicom(const QString& file, const QString& expr)
{
    const ToolResult r = Python(QStringLiteral("import sys, pydicom\nd = pydicom.dcmread(sys.argv[1])\nprint(%1)").arg(expr),
                                {file});
    return r.out.trimmed();
}

// dciodvfy's errors but the one on (8587,0001): the capture programs' private element has no creator, and its tag
// is what the reconstruction and the free-FOV geometry read back.
inline QSet<QString> CleanErrors(const QString& file)
{
    QSet<QString> errors;
    for (const QString& e : DciodvfyErrors(file))
        if (!e.contains("0x8587,0x0001") && !e.contains("invalid data values for Value Representations"))
            errors << e;
    return errors;
}

inline void Write(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    f.write(bytes);
}

// What the stand-in panorama program leaves for P1 once its button is pressed: the capture folder
// P1[20261216101010] (made below `made`) with a 64 x 32 raw image and its capture file, copied into the view's
// incoming folder and reported through the channel. The incoming folder.
inline QString StagePanoCapture(CViriVedozaView* view, const QString& home, const QString& made)
{
    const QString capture = QDir(made).filePath("P1[20261216101010]");
    Write(QDir(capture).filePath("panorama.raw"), RawImage(64, 32));
    const QString info = QDir(capture).filePath("CaptureInfo.ini");
    tz::IniFile::WriteString(info, "Patient Info", "ChartNo", "P1");
    tz::IniFile::WriteString(info, "2D setting", "Width", "64");
    tz::IniFile::WriteString(info, "2D setting", "Height", "32");
    const QString incoming = capimport::CaptureFolders(view->m_Cfg).incoming;
    const QString options = QDir(home).filePath("standin.ini");
    tz::IniFile::WriteString(options, "TeskPano", "CaptureFrom", made);
    tz::IniFile::WriteString(options, "TeskPano", "CaptureTo", incoming);
    tz::IniFile::WriteString(options, "TeskPano", "Send", "[IPC_MULTI_PANO]");
    tz::IniFile::WriteString(options, "TeskPano", "AwaitMs", "60000");
    return incoming;
}

// A click on the PANO button of the view's toolbar, where the user's pointer would be.
inline ::testing::AssertionResult PressPanoButton(CViriVedozaView* view)
{
    auto* toolbar = dynamic_cast<CToolbarDlg*>(view->ToolbarDlg());
    QToolButton* pano = toolbar ? toolbar->Button(kTbPano) : nullptr;
    if (!pano)
        return ::testing::AssertionFailure() << "no PANO button";
    QTest::mouseClick(pano, Qt::LeftButton, {}, pano->rect().center());
    return ::testing::AssertionSuccess();
}

// storescp writing what it receives into folder, as the panoramas' storage node of the view, with Send Dicom on.
inline ::testing::AssertionResult SendPanoramasTo(CViriVedozaView* view, DicomPeer& peer, const QString& folder)
{
    if (!peer.Start("storescp", {"-v", "-od", folder}))
        return ::testing::AssertionFailure() << "storescp did not start";
    CONFIG_INFO& cfg = view->m_Cfg;
    cfg.m_bSendDicom = 1;
    cfg.m_strDicomServerIP[1] = "127.0.0.1";
    cfg.m_nDicomServerPort[1] = peer.Port();
    cfg.m_strDicomServerAE[1] = "STORESCP";
    cfg.m_strDicomMyAE[1] = "TESKCLIENT";
    return ::testing::AssertionSuccess();
}

struct Import : ::testing::Test {
    e2e::EndToEnd e;
    QString home, incoming, projRoot, mainIni;

    void SetUp() override
    {
        tz::SetMessageBoxRecording(true);
        tz::ClearRecordedMessageBoxes();
        ASSERT_TRUE(e.Build());
        ASSERT_NE(e.OpenPatientPage("P1"), nullptr);
        home = e.bdb.tdb.home();
        mainIni = QDir(home).filePath("ViriVedoza.ini");
        EXPECT_TRUE(WaitForGreetingImport(e.view));
        const capimport::CAPTURE_FOLDERS f = capimport::CaptureFolders(e.view->m_Cfg);
        incoming = f.incoming;
        projRoot = f.projRoot;
        QDir().mkpath(incoming);
        QDir().mkpath(projRoot);
    }
    void TearDown() override
    {
        WaitIdle();
        tz::SetMessageBoxRecording(false);
    }

    void WaitIdle() { WaitViewJobs(e.view); }

    // A capture folder under the incoming folder with its CaptureInfo.ini keys ("section/key" -> value).
    QString Capture(const QString& name, const std::vector<std::pair<QString, QString>>& keys)
    {
        const QString folder = QDir(incoming).filePath(name);
        QDir().mkpath(folder);
        const QString info = QDir(folder).filePath("CaptureInfo.ini");
        for (const auto& [where, value] : keys) {
            const int slash = where.indexOf('/');
            tz::IniFile::WriteString(info, where.left(slash), where.mid(slash + 1), value);
        }
        return folder;
    }

    QString Db(const QString& sql, const QStringList& params = {}) { return e.bdb.Value(sql, params); }
    int Rows(const QString& sql, const QStringList& params = {}) { return e.bdb.Count(sql, params); }
    QString StoreFile(const QString& relativeFolder, const QString& name) const
    {
        QString rel = relativeFolder;
        rel.replace('\\', '/');
        return QDir(e.store.path()).filePath(rel + name);
    }
    QStringList LogLines() const { return ReadLogLines(e.view->LogFilePath()); }
    bool LogHas(const QString& text) const
    {
        for (const QString& l : LogLines())
            if (l.contains(text))
                return true;
        return false;
    }
};

} // namespace imp

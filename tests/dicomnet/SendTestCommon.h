#pragma once
// Set-up shared by the DICOM send tests: the import tests' scratch database and store, a grid whose own
// configuration points at them and at DCMTK peers on loopback ports, and DICOM files in the syntaxes a modality
// sends (made by DCMTK's own tools).
#include "transfer/ImportTestCommon.h"

#include "CImageViewWnd.h"
#include "DicomStoreClient.h"
#include "common/DicomPeer.h"

#include <QDirIterator>

// What the peer wrote, one file per received instance.
inline QStringList ReceivedFiles(const QString& folder)
{
    QStringList files;
    QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << it.next();
    files.sort();
    return files;
}

// The data set as dcmdump prints it, the meta header left out (the peer writes its own).
inline QString DatasetDump(const QString& path)
{
    const ToolResult r = RunTool(QStringLiteral("dcmdump"), {QStringLiteral("-Un"), QStringLiteral("+L"), path});
    QStringList lines;
    for (const QString& line : r.out.split(QLatin1Char('\n')))
        if (!line.startsWith(QLatin1String("(0002,")) && !line.startsWith(QLatin1String("# Dicom-Meta"))
            && !line.startsWith(QLatin1String("# Dicom-File")) && !line.startsWith(QLatin1String("# Dicom-Data"))
            && !line.trimmed().isEmpty())
            lines << line;
    return lines.join(QLatin1Char('\n'));
}

// One element's value as dcmdump prints it ("[...]" texts without the brackets); empty when absent.
inline QString DumpValue(const QString& path, const QString& tag)
{
    const ToolResult r = RunTool(QStringLiteral("dcmdump"), {QStringLiteral("-Un"), QStringLiteral("+P"), tag, QStringLiteral("-s"), path});
    const QString line = r.out.trimmed().section(QLatin1Char('\n'), 0, 0);
    const int open = line.indexOf(QLatin1Char('['));
    const int close = line.indexOf(QLatin1Char(']'), open + 1);
    if (open < 0 || close < 0)
        return line.isEmpty() ? QString() : line.section(QLatin1Char(' '), 2, 2);
    return line.mid(open + 1, close - open - 1);
}

struct SendFixture {
    ImportStore store;
    CImageViewWnd grid;
    QTemporaryDir received;
    QString explicitFile, implicitFile, losslessFile;
    bool ready = false;
    QString error;

    SendFixture()
    {
        if (!store.ready) {
            error = store.error;
            return;
        }
        *grid.Config() = store.cfg;
        grid.Config()->m_nAuthority = 1;
        grid.Config()->m_strIniPath = GetMainIniPath();
        grid.SetDatabase(&store.sdb.db);
        explicitFile = store.work.filePath(QStringLiteral("explicit.dcm"));
        implicitFile = store.work.filePath(QStringLiteral("implicit.dcm"));
        losslessFile = store.work.filePath(QStringLiteral("lossless.dcm"));
        if (!Tool(QStringLiteral("dcmdjpeg"), {QStringLiteral("+te"), store.dicom, explicitFile})
            || !Tool(QStringLiteral("dcmconv"), {QStringLiteral("+ti"), explicitFile, implicitFile})
            || !Tool(QStringLiteral("dcmcjpeg"), {QStringLiteral("+e1"), explicitFile, losslessFile}))
            return;
        ready = true;
    }

    bool Tool(const QString& program, const QStringList& args)
    {
        const ToolResult r = RunTool(program, args);
        if (r.code == 0)
            return true;
        error = program + QStringLiteral(": ") + r.out;
        return false;
    }

    // Points storage node n at a peer on this machine.
    void Node(int n, int port, const QString& called = QStringLiteral("STORESCP"),
              const QString& calling = QStringLiteral("TESKCLIENT"))
    {
        CONFIG_INFO* cfg = grid.Config();
        cfg->m_strDicomServerIP[n] = QStringLiteral("127.0.0.1");
        cfg->m_nDicomServerPort[n] = port;
        cfg->m_strDicomServerAE[n] = called;
        cfg->m_strDicomMyAE[n] = calling;
    }

    // storescp writing what it receives into the received folder, verbose (its log tells associations apart).
    bool StartStorescp(DicomPeer& peer, const QStringList& extra = {})
    {
        return peer.Start(QStringLiteral("storescp"),
                          QStringList{QStringLiteral("-v"), QStringLiteral("-od"), received.path()} + extra);
    }

    // A copy of a file with elements changed by dcmodify (e.g. {"-e", "(0008,0018)"}).
    QString Modified(const QString& from, const QString& name, const QStringList& dcmodifyArgs)
    {
        const QString to = store.work.filePath(name);
        QFile::remove(to);
        QFile::copy(from, to);
        if (!Tool(QStringLiteral("dcmodify"), QStringList{QStringLiteral("-nb")} + dcmodifyArgs + QStringList{to}))
            return QString();
        return to;
    }
};

// The texts of the recorded boxes, in order.
inline QStringList BoxTexts(const RecordBoxes& boxes)
{
    QStringList texts;
    for (const auto& c : boxes.calls())
        texts << c.text;
    return texts;
}

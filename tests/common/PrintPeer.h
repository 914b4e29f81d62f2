#pragma once
// DCMTK's print server (dcmprscp) on a free loopback port for one test: a configuration file of its own that names
// one printer (its AE title, port, display formats, film sizes, media, densities) and a temporary database folder
// where it keeps what it printed: one Stored Print object per printed film box and one Hardcopy Grayscale image
// per image box. dcmdump reads them back. Small 8-bit MONOCHROME2 files to print are written by /usr/bin/python3
// with pydicom.
//
// What dcmprscp does that tests lean on: a film session or film box with a value outside its lists (display format,
// medium, film size, print priority other than HIGH, MED or LOW, ...) is refused with a failure status; it creates
// one image box per cell of the display format; it accepts any called AE title.
#include "common/DicomPeer.h"
#include "common/RunTool.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>

#include <map>

class PrintPeer
{
public:
    struct Options
    {
        QString aeTitle = QStringLiteral("TESTPRINTER");
        // Columns,rows of the display formats the printer offers (one over 32 cells for the short UID tables).
        QString displayFormats = QStringLiteral("1,1\\2,1\\1,2\\2,2\\2,3\\3,3\\6,6");
        QString filmSizes = QStringLiteral("8INX10IN\\11INX14IN\\14INX17IN");
        QString media = QStringLiteral("PAPER\\CLEAR FILM\\BLUE FILM");
        QString destinations = QStringLiteral("MAGAZINE\\PROCESSOR");
        bool implicitOnly = false;
    };

    PrintPeer() : PrintPeer(Options()) {}
    explicit PrintPeer(const Options& options) : m_options(options) {}
    ~PrintPeer() { Stop(); }

    // Writes the configuration and starts the server; false when it never listens.
    bool Start()
    {
        QDir().mkpath(DatabasePath());
        QDir().mkpath(m_dir.filePath(QStringLiteral("spool")));
        QDir().mkpath(m_dir.filePath(QStringLiteral("lut")));
        for (int attempt = 0; attempt < 5; ++attempt) {
            m_port = DicomPeer::FreePort();
            if (!WriteConfig())
                return false;
            m_proc.setProcessChannelMode(QProcess::MergedChannels);
            m_proc.setWorkingDirectory(m_dir.path());
            m_proc.start(QStringLiteral("dcmprscp"), {QStringLiteral("-v"), QStringLiteral("+d"), QStringLiteral("-c"), ConfigPath(),
                                                     QStringLiteral("-p"), m_options.aeTitle});
            if (!m_proc.waitForStarted(10000))
                return false;
            if (DicomPeer::WaitListening(m_proc, m_port))
                return true;
            Stop();
        }
        return false;
    }

    void Stop()
    {
        DicomPeer::StopProcess(m_proc);
        m_output += m_proc.readAll();
    }

    int Port() const { return m_port; }
    QString AeTitle() const { return m_options.aeTitle; }
    QString DatabasePath() const { return m_dir.filePath(QStringLiteral("database")); }
    QString ConfigPath() const { return m_dir.filePath(QStringLiteral("print.cfg")); }

    // Everything the server printed so far (stops it first so the output is complete).
    QString Output()
    {
        Stop();
        return QString::fromLocal8Bit(m_output);
    }

    // Waits until the server has printed text at least count times; true when it has.
    bool WaitForOutput(const QString& text, int count = 1, int waitMs = 10000)
    {
        return DicomPeer::WaitForProcessOutput(m_proc, &m_output, text, count, waitMs);
    }

    // The types of the messages the server received ("N-CREATE RQ", "N-SET RQ", ...), in order, from its message
    // dump (stops it first so the output is complete).
    QStringList Incoming()
    {
        QStringList types;
        bool incoming = false;
        for (const QString& line : Output().split(QLatin1Char('\n'))) {
            if (line.contains(QLatin1String("INCOMING DIMSE MESSAGE")))
                incoming = true;
            else if (line.contains(QLatin1String("OUTGOING DIMSE MESSAGE")))
                incoming = false;
            else if (incoming && line.contains(QLatin1String("Message Type"))) {
                types << line.section(QLatin1Char(':'), -1).trimmed();
                incoming = false;
            }
        }
        return types;
    }

    // Every file in the server's folders (configuration, database, spool), for a failure message.
    QString AllFiles() const
    {
        QStringList files;
        QDirIterator it(m_dir.path(), QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext())
            files << it.next();
        files.sort();
        return files.join(QLatin1Char('\n'));
    }

    // The objects the server stored, by SOP class UID, each list in file name order.
    std::map<QString, QStringList> StoredByClass() const
    {
        std::map<QString, QStringList> out;
        QStringList files;
        QDirIterator it(DatabasePath(), QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext())
            files << it.next();
        files.sort();
        for (const QString& f : files) {
            const QString cls = Value(f, QStringLiteral("0008,0016"));
            if (!cls.isEmpty())
                out[cls] << f;
        }
        return out;
    }
    QStringList StoredPrints() const { return Stored(QStringLiteral("1.2.840.10008.5.1.1.27")); }
    QStringList StoredImages() const { return Stored(QStringLiteral("1.2.840.10008.5.1.1.29")); }
    QStringList Stored(const QString& sopClass) const
    {
        const auto all = StoredByClass();
        const auto it = all.find(sopClass);
        return it == all.end() ? QStringList() : it->second;
    }

    // dcmdump of a file, all lines, long values printed whole, UIDs as numbers.
    static QString Dump(const QString& path)
    {
        return RunTool(QStringLiteral("dcmdump"), {QStringLiteral("-Un"), QStringLiteral("+L"), path}).out;
    }
    // The value of the first element with the tag ("gggg,eeee", or a path "gggg,eeee[0].gggg,eeee" into sequences)
    // anywhere in the file, as dcmdump prints it ("[...]" texts without brackets); empty when absent.
    static QString Value(const QString& path, const QString& tagPath)
    {
        const ToolResult r = RunTool(QStringLiteral("dcmdump"), {QStringLiteral("-Un"), QStringLiteral("+L"), QStringLiteral("+P"), tagPath,
                                                                 QStringLiteral("-s"), path});
        // A path prints its sequences first: the value is on the line of its last tag.
        const QString last = QLatin1Char('(') + tagPath.section(QLatin1Char('.'), -1) + QLatin1Char(')');
        QString line;
        for (const QString& l : r.out.split(QLatin1Char('\n'))) {
            if (l.trimmed().startsWith(last, Qt::CaseInsensitive)) {
                line = l.trimmed();
                break;
            }
        }
        if (line.isEmpty())
            return {};
        const int open = line.indexOf(QLatin1Char('['));
        const int close = line.indexOf(QLatin1Char(']'), open + 1);
        if (open >= 0 && close > open)
            return line.mid(open + 1, close - open - 1);
        return line.section(QLatin1Char(' '), 2, 2, QString::SectionSkipEmpty);
    }

    // An uncompressed 8-bit MONOCHROME2 file, explicit little endian, pixel value (x * 7 + y * 3 + seed) % 256.
    // drop: pydicom keywords left out (e.g. "PixelData"). Empty text on success, else the writer's output.
    static QString WriteImage(const QString& path, int rows, int columns, int seed = 0, const QStringList& drop = {})
    {
        static const char* script =
            "import sys, pydicom\n"
            "from pydicom.dataset import Dataset, FileMetaDataset\n"
            "from pydicom.uid import ExplicitVRLittleEndian, generate_uid\n"
            "path=sys.argv[1]; rows,cols,seed=int(sys.argv[2]),int(sys.argv[3]),int(sys.argv[4])\n"
            "drop=[k for k in sys.argv[5].split(',') if k]\n"
            "meta=FileMetaDataset(); meta.MediaStorageSOPClassUID='1.2.840.10008.5.1.4.1.1.7'\n"
            "meta.MediaStorageSOPInstanceUID=generate_uid(); meta.TransferSyntaxUID=ExplicitVRLittleEndian\n"
            "ds=Dataset(); ds.file_meta=meta; ds.is_little_endian=True; ds.is_implicit_VR=False\n"
            "ds.SOPClassUID=meta.MediaStorageSOPClassUID; ds.SOPInstanceUID=meta.MediaStorageSOPInstanceUID\n"
            "ds.PatientName='Print^Test'; ds.PatientID='PRT1'; ds.Modality='OT'\n"
            "ds.SamplesPerPixel=1; ds.PhotometricInterpretation='MONOCHROME2'; ds.Rows=rows; ds.Columns=cols\n"
            "ds.BitsAllocated=8; ds.BitsStored=8; ds.HighBit=7; ds.PixelRepresentation=0\n"
            "ds.PixelAspectRatio=[2,3]\n"
            "ds.PixelData=bytes((x*7+y*3+seed)%256 for y in range(rows) for x in range(cols))\n"
            "ds['PixelData'].VR='OB'\n"
            "for k in drop: delattr(ds,k)\n"
            "ds.save_as(path, write_like_original=False)\n";
        const ToolResult r = Python(QString::fromLatin1(script),
                                    {path, QString::number(rows), QString::number(columns), QString::number(seed),
                                     drop.join(QLatin1Char(','))});
        return r.code == 0 && QFile::exists(path) ? QString() : r.out + QStringLiteral(" (writer failed)");
    }

private:
    bool WriteConfig()
    {
        QFile f(ConfigPath());
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return false;
        const QString text =
            QStringLiteral("[[GENERAL]]\n"
                           "[DATABASE]\nDirectory = %1\n"
                           "[PRINT]\nDirectory = %2\nDetailedLog = false\nBinaryLog = false\n"
                           "[LUT]\nDirectory = %3\n"
                           "[[COMMUNICATION]]\n"
                           "[%4]\n"
                           "Aetitle = %4\n"
                           "Description = test printer\n"
                           "Hostname = localhost\n"
                           "Port = %5\n"
                           "Type = LOCALPRINTER\n"
                           "BorderDensity = 150\\20\\BLACK\\WHITE\n"
                           "DisableNewVRs = false\n"
                           "DisplayFormat = %6\n"
                           "EmptyImageDensity = 20\\BLACK\\WHITE\n"
                           "FilmDestination = %7\n"
                           "FilmSizeID = %8\n"
                           "ImplicitOnly = %9\n"
                           "MagnificationType = REPLICATE\\BILINEAR\\CUBIC\\NONE\n"
                           "MaxDensity = 320\n"
                           "MaxPDU = 32768\n"
                           "MediumType = %10\n"
                           "MinDensity = 20\n"
                           "OmitSOPClassUIDFromCreateResponse = false\n"
                           "PresentationLUTMatchRequired = false\n"
                           "PresentationLUTinFilmSession = false\n"
                           "SupportsImageSize = true\n"
                           "Supports12Bit = true\n")
                .arg(DatabasePath(), m_dir.filePath(QStringLiteral("spool")), m_dir.filePath(QStringLiteral("lut")),
                     m_options.aeTitle, QString::number(m_port), m_options.displayFormats, m_options.destinations,
                     m_options.filmSizes, m_options.implicitOnly ? QStringLiteral("true") : QStringLiteral("false"))
                .arg(m_options.media);
        return f.write(text.toUtf8()) == text.toUtf8().size();
    }

    Options m_options;
    QTemporaryDir m_dir;
    QProcess m_proc;
    QByteArray m_output;
    int m_port = 0;
};

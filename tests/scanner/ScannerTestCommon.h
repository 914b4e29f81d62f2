#pragma once
// What the scanner tests share: our manager plugin in a program folder of the test's own, SANE's test backend as
// the only backend (a configuration folder of this process), scanimage as the independent reader of the same
// scans, a client window that routes its events through CTwain and keeps every image it is handed, and a reader
// of the packed DIBs a transfer hands over.
#include "CTwain.h"

#include "common/ProgramHome.h"
#include "common/RunTool.h"
#include "common/TestApp.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

namespace scantest {

// SANE reads its configuration folder once per load of the library, so a process keeps one; each test rewrites the
// files in it before it loads the manager.
inline QString SaneConfigDir()
{
    static QTemporaryDir dir;
    static const bool set = [] {
        qputenv("SANE_CONFIG_DIR", QFile::encodeName(dir.path()));
        return true;
    }();
    (void)set;
    return dir.path();
}

// The test backend alone, with these devices, the base values Gray, 8 bits, 50 dpi, 80 x 100 mm, and extra lines.
// No devices: no backend at all (the test backend itself does not take a count of 0).
inline bool WriteSaneConfig(const QStringList& extra = {}, int devices = 2)
{
    const QString dir = SaneConfigDir();
    QFile dll(dir + QStringLiteral("/dll.conf"));
    const QByteArray backends = devices > 0 ? QByteArray("test\n") : QByteArray("# no backend\n");
    if (!dll.open(QIODevice::WriteOnly | QIODevice::Truncate) || dll.write(backends) != backends.size())
        return false;
    QStringList lines = {QStringLiteral("number_of_devices %1").arg(devices),
                         QStringLiteral("mode Gray"),
                         QStringLiteral("depth 8"),
                         QStringLiteral("resolution 50.0"),
                         QStringLiteral("test-picture \"Grid\""),
                         QStringLiteral("tl_x 0.0"),
                         QStringLiteral("tl_y 0.0"),
                         QStringLiteral("br_x 80.0"),
                         QStringLiteral("br_y 100.0")};
    lines << extra;
    QFile conf(dir + QStringLiteral("/test.conf"));
    const QByteArray text = lines.join(QLatin1Char('\n')).toUtf8() + '\n';
    return conf.open(QIODevice::WriteOnly | QIODevice::Truncate) && conf.write(text) == text.size();
}

inline bool Mapped(const QString& path)
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (!maps.open(QIODevice::ReadOnly))
        return false;
    return maps.readAll().contains(QFile::encodeName(QFileInfo(path).canonicalFilePath()) + '\n');
}

inline qsizetype ThreadCount()
{
    return QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size();
}

// Clicks Scan, then waits, delivering no event, until the device has written its whole picture and its reader
// thread has ended. The test backend cancels that thread asynchronously, and a cancel that lands while the thread is
// still allocating (right after the start) leaves the allocator locked for good; a transfer ended before the picture
// is read (a skip, a reset, a read that fails at once) must therefore wait for it. The picture must fit the pipe
// (64 KiB), or the thread waits for a reader.
inline bool ScanAndLetTheDeviceFinish(QWidget* scanButton)
{
    const qsizetype before = ThreadCount();
    QTest::mouseClick(scanButton, Qt::LeftButton);
    const QDeadlineTimer bound(30000);
    while (ThreadCount() > before && !bound.hasExpired())
        QThread::msleep(1);
    return ThreadCount() <= before;
}

// A portable anymap as scanimage writes it: P4 (1 = black), P5 or P6, 8- or 16-bit (big-endian) samples.
struct Pnm {
    char kind = 0; // '4', '5', '6'
    int width = 0;
    int height = 0;
    int maxval = 0;
    QByteArray data;
};

inline bool ParsePnm(const QByteArray& bytes, Pnm& pnm)
{
    qsizetype pos = 0;
    auto token = [&]() -> QByteArray {
        for (;;) {
            while (pos < bytes.size() && QChar::isSpace(uchar(bytes[pos])))
                ++pos;
            if (pos < bytes.size() && bytes[pos] == '#') {
                while (pos < bytes.size() && bytes[pos] != '\n')
                    ++pos;
                continue;
            }
            break;
        }
        const qsizetype start = pos;
        while (pos < bytes.size() && !QChar::isSpace(uchar(bytes[pos])))
            ++pos;
        return bytes.mid(start, pos - start);
    };
    const QByteArray magic = token();
    if (magic.size() != 2 || magic[0] != 'P' || (magic[1] != '4' && magic[1] != '5' && magic[1] != '6'))
        return false;
    pnm.kind = magic[1];
    pnm.width = token().toInt();
    pnm.height = token().toInt();
    pnm.maxval = pnm.kind == '4' ? 1 : token().toInt();
    ++pos; // the one whitespace before the samples
    pnm.data = bytes.mid(pos);
    const qsizetype row = pnm.kind == '4'   ? (pnm.width + 7) / 8
                          : pnm.kind == '5' ? pnm.width * (pnm.maxval > 255 ? 2 : 1)
                                            : pnm.width * 3 * (pnm.maxval > 255 ? 2 : 1);
    return pnm.width > 0 && pnm.height > 0 && pnm.data.size() == row * pnm.height;
}

// scanimage on the same device and SANE configuration; empty with *error when it fails.
inline bool Scanimage(const QStringList& args, Pnm& pnm, QString* error)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("scan.pnm"));
    const ToolResult r = RunTool(QStringLiteral("scanimage"),
                                 QStringList{QStringLiteral("--format=pnm"), QStringLiteral("-o"), file} + args);
    QFile f(file);
    if (r.code != 0 || !f.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("scanimage %1: %2").arg(args.join(QLatin1Char(' ')), r.out);
        return false;
    }
    if (!ParsePnm(f.readAll(), pnm)) {
        *error = QStringLiteral("scanimage wrote no anymap we can read");
        return false;
    }
    return true;
}

// A packed DIB as a native transfer hands it over.
struct Dib {
    BITMAPINFOHEADER header{};
    std::vector<RGBQUAD> palette;
    QByteArray block;  // the whole block
    qsizetype offset = 0; // of the rows
    qsizetype stride = 0;

    const uchar* Row(int topDownRow) const // rows are stored bottom-up
    {
        return reinterpret_cast<const uchar*>(block.constData()) + offset
               + qsizetype(header.biHeight - 1 - topDownRow) * stride;
    }
};

inline bool ParseDib(const QByteArray& block, Dib& dib, QString* why)
{
    if (block.size() < qsizetype(sizeof(BITMAPINFOHEADER))) {
        *why = QStringLiteral("shorter than a header");
        return false;
    }
    dib.block = block;
    std::memcpy(&dib.header, block.constData(), sizeof dib.header);
    const BITMAPINFOHEADER& h = dib.header;
    dib.palette.resize(h.biClrUsed);
    const qsizetype paletteBytes = qsizetype(h.biClrUsed) * qsizetype(sizeof(RGBQUAD));
    if (block.size() < qsizetype(sizeof h) + paletteBytes) {
        *why = QStringLiteral("shorter than its palette");
        return false;
    }
    if (h.biClrUsed)
        std::memcpy(dib.palette.data(), block.constData() + sizeof h, size_t(paletteBytes));
    dib.offset = qsizetype(sizeof h) + paletteBytes;
    dib.stride = ((qsizetype(h.biWidth) * h.biBitCount + 31) / 32) * 4;
    if (h.biHeight <= 0 || block.size() != dib.offset + dib.stride * h.biHeight) {
        *why = QStringLiteral("block of %1 bytes for header, palette and %2 rows of %3")
                   .arg(block.size())
                   .arg(h.biHeight)
                   .arg(dib.stride);
        return false;
    }
    return true;
}

// Every pixel of the DIB against scanimage's picture of the same scan; the padding after each row is zero.
// Returns the number of differences (and the first one in *first).
inline int CompareWithPnm(const Dib& dib, const Pnm& pnm, QString* first)
{
    int differences = 0;
    auto differ = [&](int x, int y, int got, int want) {
        if (differences++ == 0)
            *first = QStringLiteral("pixel (%1, %2): %3 instead of %4").arg(x).arg(y).arg(got).arg(want);
    };
    const uchar* p = reinterpret_cast<const uchar*>(pnm.data.constData());
    const bool wide = pnm.maxval > 255;
    const int w = pnm.width;
    for (int y = 0; y < pnm.height; ++y) {
        const uchar* row = dib.Row(y);
        for (int x = 0; x < w; ++x) {
            switch (dib.header.biBitCount) {
            case 8: {
                const int want = pnm.kind == '4' ? ((p[y * ((w + 7) / 8) + x / 8] >> (7 - x % 8)) & 1 ? 0 : 255)
                                                 : p[y * w + x];
                if (row[x] != want)
                    differ(x, y, row[x], want);
                break;
            }
            case 16: {
                const int got = row[2 * x] | (row[2 * x + 1] << 8);
                const int want = (p[(y * w + x) * 2] << 8) | p[(y * w + x) * 2 + 1];
                if (got != want)
                    differ(x, y, got, want);
                break;
            }
            case 24:
                for (int c = 0; c < 3; ++c) {
                    // Colour of 16 bits per sample arrives as its high bytes.
                    const int want = wide ? p[((y * w + x) * 3 + c) * 2] : p[(y * w + x) * 3 + c];
                    if (row[3 * x + 2 - c] != want)
                        differ(x, y, row[3 * x + 2 - c], want);
                }
                break;
            default:
                differ(x, y, -1, -1);
            }
        }
        for (qsizetype b = qsizetype(w) * dib.header.biBitCount / 8; b < dib.stride; ++b)
            if (row[b] != 0)
                differ(int(b), y, row[b], 0);
    }
    return differences;
}

// The client: a window that hands every event to ProcessMessage first, as the capture toolbar does, and keeps what
// the transfers give it.
class ScanClient : public QWidget, public CTwain {
public:
    struct Copy {
        QByteArray block;
        TW_IMAGEINFO info{};
    };

    // Closed while the whole window still stands: taking the source window down sends this one events.
    ~ScanClient() override { UnloadSourceManager(); }

    int decision = 0;
    std::vector<TW_IMAGEINFO> decided;
    std::vector<Copy> copies;
    int closeRequests = 0; // ProcessMessage said true
    // The result and the condition of the client's last call once it has handled an event of the source (a type
    // registered by the manager), before other events of the window overwrite them.
    struct Handled {
        TW_UINT16 lastResult;
        TW_UINT16 condition;
    };
    std::vector<Handled> handled;

    int DecideTransfer(TW_IMAGEINFO& info) override
    {
        decided.push_back(info);
        return decision;
    }
    int CopyImage(TW_HANDLE dib, TW_IMAGEINFO& info) override
    {
        const unsigned char* bytes = TwGlobalLock(dib);
        copies.push_back({QByteArray(reinterpret_cast<const char*>(bytes), qsizetype(TwGlobalSize(dib))), info});
        TwGlobalUnlock(dib);
        return 0;
    }

    QDialog* SourceWindow() const { return findChild<QDialog*>(QStringLiteral("TwainSourceDialog")); }

    // DAT_PENDINGXFERS MSG_GET: the transfers the source still holds; -1 when the call fails.
    int Pending()
    {
        TW_PENDINGXFERS pending{};
        if (!CallSourceManager(&m_appIdentity, &m_srcIdentity, DG_CONTROL, DAT_PENDINGXFERS, MSG_GET, &pending))
            return -1;
        return pending.Count;
    }

protected:
    bool event(QEvent* e) override
    {
        const bool registered = e->type() >= QEvent::User && e->type() <= QEvent::MaxUser;
        const bool closeRequest = ProcessMessage(e);
        if (registered)
            handled.push_back({m_lastResult, m_status.ConditionCode});
        if (closeRequest) {
            ++closeRequests;
            return true;
        }
        return QWidget::event(e);
    }
};

// Runs act on the modal dialog as soon as one is up (while the code under test waits in it).
class ModalDriver {
public:
    explicit ModalDriver(std::function<void(QDialog*)> act) : m_act(std::move(act))
    {
        QObject::connect(&m_timer, &QTimer::timeout, &m_timer, [this] {
            auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            if (!dialog || m_done)
                return;
            m_done = true;
            m_timer.stop();
            m_act(dialog);
        });
        m_timer.start(10);
    }
    bool Done() const { return m_done; }

private:
    std::function<void(QDialog*)> m_act;
    QTimer m_timer;
    bool m_done = false;
};

class ScannerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        TestApp();
        ASSERT_FALSE(SaneConfigDir().isEmpty());
        ASSERT_TRUE(home.isValid());
        ASSERT_TRUE(userConfig.isValid());
        m_hadConfigHome = qEnvironmentVariableIsSet("XDG_CONFIG_HOME");
        m_oldConfigHome = qgetenv("XDG_CONFIG_HOME");
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(userConfig.path()));
        CTwain::s_nUnloadPauseMs = 0;
        CTwain::s_nReleasePauseMs = 0;
        CTwain::s_nDisableRetryPauseMs = 0;
        ASSERT_TRUE(PlantManager(QStringLiteral(TZ_TWAIN_MANAGER)));
        ASSERT_TRUE(WriteSaneConfig());
        // Kept loaded between steps unless a test is about the release.
        SetReleaseTwain(QStringLiteral("0"));
    }
    void TearDown() override
    {
        if (m_hadConfigHome)
            qputenv("XDG_CONFIG_HOME", m_oldConfigHome);
        else
            qunsetenv("XDG_CONFIG_HOME");
    }

    QString ManagerPath() const { return home.filePath(QStringLiteral("TWAIN_32.so")); }
    bool PlantManager(const QString& build) const
    {
        QFile::remove(ManagerPath());
        return QFile::copy(build, ManagerPath());
    }
    // A null value removes the key (ReleaseTwain absent: 1).
    void SetReleaseTwain(const QString& value) const
    {
        WritePrivateProfileString(QStringLiteral("Setting"), QStringLiteral("ReleaseTwain"), value,
                                  home.filePath(QStringLiteral("info_INTRA.ini")));
    }
    QString DefaultSourceFile() const { return userConfig.filePath(QStringLiteral("tesk-zirure/twain_32.ini")); }

    // Load, default source, open and enable: the source window is up.
    static void StartOn(ScanClient& client)
    {
        client.show();
        ASSERT_TRUE(client.LoadSourceManager(&client));
        ASSERT_TRUE(client.m_bDsmOpen);
        client.UseDefaultSource();
        ASSERT_TRUE(client.m_bSourceSelected);
        ASSERT_TRUE(client.StartAcquisition());
        ASSERT_NE(client.SourceWindow(), nullptr);
    }

    ProgramHome home;
    QTemporaryDir userConfig;

private:
    bool m_hadConfigHome = false;
    QByteArray m_oldConfigHome;
};

inline QString IdentityText(const char (&field)[34])
{
    return QString::fromUtf8(field, qsizetype(strnlen(field, sizeof field)));
}

} // namespace scantest

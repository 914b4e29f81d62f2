// Stand-in for the cephalometric program: listens on $TESK_CEPH_SOCKET and appends each message it gets to the
// record file (argument 1) as "<name> <wParam> <lParam>"; on WM_USER+1001 it reads the clipboard format
// "TeskCeph_Drag" over its own display connection and appends "clipboard <byte count> <sha256 hex>".
#include "ExternalMessages.h"

#include <QApplication>
#include <QClipboard>
#include <QCryptographicHash>
#include <QFile>
#include <QMimeData>

#include <cstdio>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: tz_ceph_receiver <record file>\n");
        return 2;
    }
    QFile record(QString::fromLocal8Bit(argv[1]));
    if (!record.open(QIODevice::WriteOnly | QIODevice::Append)) {
        std::fprintf(stderr, "cannot open the record file\n");
        return 2;
    }
    auto append = [&](const QByteArray& line) {
        record.write(line + '\n');
        record.flush();
    };
    ExternalMessageServer server([&](const ExternalMessage& m) {
        append(m.name.toUtf8() + ' ' + QByteArray::number(qulonglong(m.wParam)) + ' ' +
               QByteArray::number(qlonglong(m.lParam)));
        if (m.name == QLatin1String("WM_USER+1001")) {
            const QMimeData* data = QGuiApplication::clipboard()->mimeData();
            const QByteArray bytes = data ? data->data(QStringLiteral("TeskCeph_Drag")) : QByteArray();
            append("clipboard " + QByteArray::number(bytes.size()) + ' ' +
                   QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
        }
        return 1L;
    });
    if (!server.Listen(qEnvironmentVariable("TESK_CEPH_SOCKET"))) {
        std::fprintf(stderr, "cannot listen: %s\n", qPrintable(server.LastError()));
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    return app.exec();
}

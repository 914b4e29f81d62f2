// Feeds arbitrary bytes to the file loader and the header reader, as a DICOM file and as a
// raster file.
#include "CMedImage.h"
#include "MessageBox.h"
#include "IkDicom.h"
#include "ImageKit.h"

#include <QFile>
#include <QLoggingCategory>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static QTemporaryDir* dir = [] {
        tz::SetMessageBoxRecording(true, [](const tz::MessageBoxCall&) { return 1; });
        // The decoders' complaints about each broken input would drown the fuzzer's own output.
        QLoggingCategory::setFilterRules(QStringLiteral("qt.gui.imageio*=false"));
        // Inputs of a few hundred bytes can be legal pictures of hundreds of MB, which only load slowly
        // under the sanitizer; the readers check a 16 MB limit the same way as the full one.
        ik::SetMaxFrameBytes(qint64(16) << 20);
        auto* d = new QTemporaryDir();
        qputenv("TESK_ZIRURE_HOME", d->path().toUtf8());
        return d;
    }();
    for (const char* name : {"input.dcm", "input.jpg"}) {
        const QString path = dir->filePath(QString::fromLatin1(name));
        {
            QFile f(path);
            if (!f.open(QIODevice::WriteOnly)) return 0;
            f.write(reinterpret_cast<const char*>(data), qint64(size));
        }
        CMedImage img;
        if (img.LoadImageFile(path, QString())) img.ReadDicomInfo();
        tz::ClearRecordedMessageBoxes();
    }
    return 0;
}

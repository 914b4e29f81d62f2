// Feeds arbitrary bytes to the bridge as a chart program's patient file, in both of its layouts: every field read
// is free of control characters and the name fits its 99 UTF-8 bytes. (The writes after it are the INI layer's,
// which fuzz_ini covers.)
#include "BridgeState.h"
#include "IniFile.h"
#include "PatientHandOff.h"

#include <QFile>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static QTemporaryDir* dir = [] {
        auto* d = new QTemporaryDir();
        qputenv("TESK_ZIRURE_HOME", d->path().toUtf8());
        return d;
    }();
    const QString path = dir->filePath(QStringLiteral("chart.ini"));
    {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return 0;
        f.write(reinterpret_cast<const char*>(data), qint64(size));
    }
    BridgeState state;  // no log path: the log is passed over
    for (const bool vdds : {false, true}) {
        PatientFieldList list;
        GetInputInfo(state, path, list, vdds);
        if (list.size() != kPatientFieldCount)
            std::abort();
        for (const QString& field : list)
            for (const QChar c : field)
                if (c.category() == QChar::Other_Control)
                    std::abort();
        if (!vdds && list[kFieldName].toUtf8().size() > 99)
            std::abort();
    }
    return 0;
}

#pragma once
// What the end-to-end DICOM send tests share: a storage node pointed at the test's server, and a stored CT volume
// of the patient P1 with its image row.
#include "viewer_e2e/ViewerE2ECommon.h"

#include "CONFIG_INFO.h"
#include "ImageData.h"
#include "common/RunTool.h"

namespace e2e {

inline void PointNode(CONFIG_INFO& cfg, int node, int port)
{
    cfg.m_strDicomServerIP[node] = QStringLiteral("127.0.0.1");
    cfg.m_nDicomServerPort[node] = port;
    cfg.m_strDicomServerAE[node] = QStringLiteral("ORTHANC");
    cfg.m_strDicomMyAE[node] = QStringLiteral("TESKWS");
}

// Slices P1/vol_0000.dcm ... of one grey picture, SOP Instance UIDs 1.2.826.0.1.3680043.9.7.<slice + 1>, and the
// volume's row (type "01"); *paths gets the slices' files.
inline ::testing::AssertionResult AddCtVolume(EndToEnd& e, int slices, QStringList* paths)
{
    QImage gray(40, 32, QImage::Format_Grayscale8);
    gray.fill(90);
    const QString jpeg = e.store.filePath(QStringLiteral("ct.jpg"));
    const QString plain = e.store.filePath(QStringLiteral("ct.dcm"));
    if (!gray.save(jpeg, "JPG") || RunTool(QStringLiteral("img2dcm"), {jpeg, plain}).code != 0)
        return ::testing::AssertionFailure() << "no CT slice";
    for (int k = 0; k < slices; ++k) {
        const QString slice = e.store.filePath(QStringLiteral("P1/vol_%1.dcm").arg(k, 4, 10, QLatin1Char('0')));
        if (!QFile::copy(plain, slice) ||
            RunTool(QStringLiteral("dcmodify"),
                    {QStringLiteral("-nb"), QStringLiteral("-i"),
                     QStringLiteral("(0008,0018)=1.2.826.0.1.3680043.9.7.%1").arg(k + 1), QStringLiteral("-i"),
                     QStringLiteral("(0010,0020)=P1"), slice})
                    .code != 0)
            return ::testing::AssertionFailure() << "slice " << k;
        *paths << slice;
    }
    IMAGE_TABLE ct = MakeImageRow(QStringLiteral("P1"), QStringLiteral("1.2.826.0.1.3680043.9.7.100"),
                                  QStringLiteral("vol"), QStringLiteral("01"), QStringLiteral("00"),
                                  QStringLiteral("20240201"));
    ct.IMAGE_NUM = QString::number(slices);
    if (!InsertImage(e.bdb.db, ct))
        return ::testing::AssertionFailure() << "CT row";
    return ::testing::AssertionSuccess();
}

}  // namespace e2e

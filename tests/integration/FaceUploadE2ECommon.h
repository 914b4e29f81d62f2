#pragma once
// What the end-to-end face upload tests share: the upload switched on towards a loopback server, and a 3D-face row
// of P1 whose scan and thumbnail the test writes beside its stored name (P1/face01.trd, P1/face01.bmp).
#include "viewer_e2e/ViewerE2ECommon.h"

#include "ImageSettings.h"

namespace e2e {

// The pop-up entry and the upload on, towards host:port (the server's CA is the caller's to trust).
inline void PointFaceUploadAt(const QString& host, int port)
{
    const QString ini = GetMainIniPath();
    tz::IniFile::WriteString(ini, "FaceSendSet", "TrdSendPopupMenu", "1");
    tz::IniFile::WriteString(ini, "FaceSendSet", "TrdSendTread", "1");
    tz::IniFile::WriteString(ini, "FaceSendSet", "TCPServerIP", QStringLiteral("%1:%2").arg(host).arg(port));
    tz::ImageSettings::Reload();
}

// After Build: the face type and the row face01 of P1, taken 2024-01-05 at 09:30:00.
inline ::testing::AssertionResult AddFaceRow(EndToEnd& e)
{
    if (!e.bdb.Exec("DELETE FROM image_type WHERE TYPE_CODE = '10' AND TYPE_CODE_SUB = '00'")
        || !e.bdb.Exec("INSERT INTO image_type (TYPE_CODE, TYPE_CODE_SUB, TYPE_NAME, TYPE_NAME_SUB, TYPE_POS1, "
                       "TYPE_POS2) VALUES ('10', '00', '3D_FACE', '', '', '')"))
        return ::testing::AssertionFailure() << "face type";
    IMAGE_TABLE face = MakeImageRow("P1", "1.2.826.0.1.3680043.9.7777.100", "face01", "10", "00", "20240105");
    face.STUDY_TIME = "093000";
    if (!InsertImage(e.bdb.db, face))
        return ::testing::AssertionFailure() << "face row";
    return ::testing::AssertionSuccess();
}

}  // namespace e2e

// Loading of the configuration record from ViriVedoza.ini and from the setting and storagemgr rows.
#include "AppMessages.h"
#include "CViriVedozaView.h"
#include "ExternalMessages.h"
#include "LoginSession.h"
#include "AppConfig.h"
#include "FileUtil.h"
#include "IniFile.h"
#include "MessageBox.h"
#include "Paths.h"
#include "SettingData.h"

#include <QDir>
#include <QFile>

namespace {
// Blanks around the number are dropped, and a sign is kept. Text that is empty, has other
// characters or does not fit an int gives 0: " 104 " gives 104, "-3" gives -3, "12a" gives 0.
int DecimalOrZero(const QString& text)
{
    bool ok = false;
    const int v = text.trimmed().toInt(&ok);
    return ok ? v : 0;
}
}  // namespace

// Fills m_Cfg without touching the database. It has to run before LoadSettingTable, which picks
// its folders from the m_nFileType and m_strAppPath set here. A second call works as a reload, but
// it is more than reading: it clears old files from the 3D viewers' output folder and may replace
// the running mailslot reader.
void CViriVedozaView::LoadConfig()
{
    const QString L = QStringLiteral("LOCAL");
    // 1.
    m_Cfg.m_strAppPath = tz::ProgramFolder();
    m_Cfg.m_strIniPath = tz::JoinPath(m_Cfg.m_strAppPath, QStringLiteral("ViriVedoza.ini"));
    // 2.
    m_Cfg.m_strServerIP = Ini(QStringLiteral("SERVER"), QStringLiteral("IP"), QStringLiteral("127.0.0.1")).trimmed();
    m_Cfg.m_nDBPort = IniInt(QStringLiteral("SERVER"), QStringLiteral("DBPORT"), 3306);
    m_Cfg.m_nFileType = IniInt(L, QStringLiteral("FILE_TYPE"), 0);
    // The authority is the logged-in user's own, from the session; [Login] Authority is only written for
    // other programs and could have been edited.
    const LoginSession session = CurrentLoginSession();
    // Without a valid session the authority already in the record stays as it is.
    if (session.valid)
        m_Cfg.m_nAuthority = AuthorityFromText(session.authority, m_Cfg.m_nAuthority);
    // 3.
    if (m_Cfg.m_nFileType == 1) {
        // Only FILE_TYPE 1 gets its download folders here; for other types both fields keep their
        // earlier values until LoadSettingTable sets them.
        const QString down = tz::JoinPath(m_Cfg.m_strAppPath, QStringLiteral("TempDown"));
        QDir().mkpath(down);
        m_Cfg.m_strLocalTempDownPath = down;
        m_Cfg.m_strTempDownPath = down;
    }
    // 4.
    m_Cfg.m_strMode = Ini(L, QLatin1String(kModeKey), QString());
    // 5.
    LoadDisplayConfig();
    // The order matters: this call may move an old shared node into the per-node sections, and the
    // next one reads those sections, so what the sections hold is what stays in the record.
    LoadDicomNodes();
    LoadModalityDicomNodes();
    // 6.
    const QString W = QStringLiteral("Worklist");
    m_Cfg.m_strWorklistIP = Ini(W, QStringLiteral("Server IP"), QString());
    m_Cfg.m_nWorklistPort = IniInt(W, QStringLiteral("Server Port"), 0);
    m_Cfg.m_strWorklistServerAE = Ini(W, QStringLiteral("Server AETitle"), QString());
    m_Cfg.m_strWorklistMyAE = Ini(W, QStringLiteral("My AETitle"), QString());
    m_Cfg.m_strWorklistStation = Ini(W, QStringLiteral("Station Name"), QString());
    m_Cfg.m_strWorklistModality = Ini(W, QStringLiteral("Modality"), QString());
    m_Cfg.m_bWorklistTimer = IniInt(W, QStringLiteral("Use Timer"), 0);
    // The default of -1 tells a missing interval from one written as 0.
    m_Cfg.m_nWorklistInterval = IniInt(W, QStringLiteral("Timer Interval"), -1);
    m_Cfg.m_bWorklistAutoInsert = IniInt(W, QStringLiteral("Auto Insert"), 0);
    // 7.
    const QString D = QStringLiteral("Dicom_Setting");
    m_Cfg.m_bSendDicom = IniInt(D, QStringLiteral("Send Dicom"), 0);
    m_Cfg.m_bSendCTDicom = IniInt(D, QStringLiteral("Send CTDicom"), 0);
    m_Cfg.m_strBodyPart = Ini(D, QStringLiteral("Body Part"), QString());
    m_Cfg.m_bIPro = IniInt(D, QStringLiteral("I-Pro"), 0);
    m_Cfg.m_bDrPad = IniInt(D, QStringLiteral("Dr.Pad"), 0);
    // 8.
    m_Cfg.m_nProjectPreserveDays = IniInt(QStringLiteral("Project"), QStringLiteral("Preserve day"), 30);
    // Any non-zero number counts as on and is stored as 1.
    m_Cfg.m_bProjectDelete = IniInt(QStringLiteral("Project"), QStringLiteral("Delete"), 0) != 0 ? 1 : 0;
    // 9.
    LoadDisplayValues();
    m_Cfg.m_bPrintHospitalName = IniInt(QStringLiteral("SAVE"), QStringLiteral("PrintHospitalName"), 0);
    const QString V = QStringLiteral("DISPLAY");
    // 10.
    m_Cfg.m_nStoreKind = (m_Cfg.m_nFileType == 1) ? 2 : 1;
    // 11.
    if (!m_Cfg.m_str3DViewerOutput.isEmpty()) {
        QDir().mkpath(m_Cfg.m_str3DViewerOutput);
        for (const char* pat : {"/*.bmp", "/*.dcm", "/*.txt", "/*.ini"})
            DeleteFilesByPattern(m_Cfg.m_str3DViewerOutput + QLatin1String(pat));
    }
    // 12.
    m_Cfg.m_strSwapbase = Ini(QStringLiteral("Login"), QStringLiteral("Swapbase"), QStringLiteral("0"));
    m_Cfg.m_strFullScreenToolbarPos = Ini(V, QStringLiteral("FullScreenToolbarPos(TOP,LEFT)"), QStringLiteral("LEFT"));
    m_bDirectFullScreen = IniInt(V, QStringLiteral("DirectFullScreen"), 0);
}

// Rebuilds the viewer table in three passes: empty every slot, bring the count into range, then
// read one group of keys per viewer. The path decides the viewer's kind, and the kind decides
// which window messages and which mailslot are set up.
void CViriVedozaView::LoadDisplayConfig()
{
    const QString S = QStringLiteral("3D");
    m_Cfg.m_nViewerCount = DecimalOrZero(Ini(S, QStringLiteral("VIEWER_COUNT"), QStringLiteral("0")));
    // A reload starts from empty entries, and never more than the record holds are read.
    for (int i = 0; i < kMaxViewers; ++i) {
        // -1 marks a slot with no recognised viewer; it stays so when the path below is not
        // classified.
        m_Cfg.m_nViewerKind[i] = -1;
        m_Cfg.m_nViewerOption[i] = 0;
        m_Cfg.m_strViewerTitle[i].clear();
        m_Cfg.m_strViewerPath[i].clear();
        m_Cfg.m_strViewerModule[i].clear();
        m_Cfg.m_strViewerMaker[i].clear();
    }
    // The count comes from an editable file and bounds the loop that writes the fixed-size arrays,
    // so it is limited first. A count of -2 becomes 0 and no viewer is read.
    if (m_Cfg.m_nViewerCount > kMaxViewers)
        m_Cfg.m_nViewerCount = kMaxViewers;
    if (m_Cfg.m_nViewerCount < 0)
        m_Cfg.m_nViewerCount = 0;
    for (int i = 0; i < m_Cfg.m_nViewerCount; ++i) {
        // Keys are numbered from 0: a VIEWER_COUNT of 2 reads "0)3DVIEWER_TITLE" and
        // "1)3DVIEWER_TITLE", with the other keys alike.
        const QString n = QString::number(i);
        m_Cfg.m_strViewerTitle[i] = Ini(S, n + QStringLiteral(")3DVIEWER_TITLE"), QString());
        m_Cfg.m_strViewerPath[i] = Ini(S, n + QStringLiteral(")3DVIEWER_PATH"), QString());
        m_Cfg.m_nViewerOption[i] = DecimalOrZero(Ini(S, n + QStringLiteral(")3DVIEWER_OPTION"), QStringLiteral("0")));
        m_Cfg.m_strViewerModule[i] = Ini(S, n + QStringLiteral(")3DVIEWER_MODULE"), QString());
        const ViewerKindInfo kind = ClassifyViewerPath(m_Cfg.m_strViewerPath[i]);
        if (kind.kind >= 0) {
            m_Cfg.m_nViewerKind[i] = kind.kind;
            m_Cfg.m_strViewerMaker[i] = kind.maker;
        }
        if (kind.registersProjectSaved)
            RegisterWindowMessage(QLatin1String(kMsgProjectSavedName));
        if (kind.registersTesk3DOpen)
            RegisterWindowMessage(QLatin1String(kMsgTesk3DOpenName));
        // Repeating this on a reload, or for a second viewer that needs it, leaves one reader:
        // CreateXelisMailslot cancels the earlier one and waits up to 800 ms (4 * 200) for it
        // before opening a new slot.
        if (kind.needsMailslot)
            CreateXelisMailslot();
        // A module named in the ini wins. The default depends on kind and option, so it can be
        // chosen only after both are set.
        if (m_Cfg.m_strViewerModule[i].isEmpty())
            m_Cfg.m_strViewerModule[i] = DefaultViewerModule(m_Cfg.m_nViewerKind[i], m_Cfg.m_nViewerOption[i]);
    }
    m_Cfg.m_str3DViewerOutput = tz::JoinPath(tz::ProgramFolder(), QStringLiteral("TempDown"));
    LoadDisplayValues();
}

// LoadConfig gets here twice, through LoadDisplayConfig and again directly. The method only
// overwrites fields, so the second run changes nothing unless the ini changed in between.
void CViriVedozaView::LoadDisplayValues()
{
    const QString V = QStringLiteral("DISPLAY");
    m_Cfg.m_bCompress = IniInt(QStringLiteral("SETTING"), QStringLiteral("Compress"), 0);
    m_Cfg.m_bDigitalCamera = IniInt(QStringLiteral("SETTING"), QStringLiteral("Digital Camera"), 0);
    m_Cfg.m_nDefaultDisplay = IniInt(V, QStringLiteral("DEFAULT_DISPLAY"), 85);
    m_Cfg.m_nPanoramaDisplay = IniInt(V, QStringLiteral("PANORAMA_DISPLAY"), 85);
    m_Cfg.m_nSensorDisplay = IniInt(V, QStringLiteral("SENSOR_DISPLAY"), 50);
    m_Cfg.m_nCameraDisplay = IniInt(V, QStringLiteral("CAMERA_DISPLAY"), 85);
    m_Cfg.m_nTmjDisplay = IniInt(V, QStringLiteral("TMJ_DISPLAY"), 85);
    m_Cfg.m_bHidePatientInfo = IniInt(V, QStringLiteral("Hide Patient Info"), 1);
    m_Cfg.m_bSavePatientInfo = IniInt(QStringLiteral("SAVE"), QStringLiteral("SavePatientInfo"), 0);
    m_Cfg.m_bAddLastImplant = IniInt(QStringLiteral("Implant"), QStringLiteral("AddLastImplant"), 0);
}

// Moves the one node of the old [Dicom] section to every per-node section, then blanks the old
// keys so that the move happens once.
void CViriVedozaView::LoadDicomNodes()
{
    const QString S = QStringLiteral("Dicom");
    const QString ip = Ini(S, QStringLiteral("Server IP"), QString());
    const QString port = Ini(S, QStringLiteral("Server Port"), QString());
    const QString ae = Ini(S, QStringLiteral("Server AETitle"), QString());
    const QString my = Ini(S, QStringLiteral("My AETitle"), QString());
    // This is the normal way out once the keys were blanked; it keeps later edits of the per-node
    // sections from being overwritten. One filled key is enough to go on, and then the empty
    // values are copied too.
    if (ip.isEmpty() && port.isEmpty() && ae.isEmpty() && my.isEmpty())
        return;
    const int nPort = DecimalOrZero(port);
    for (int i = 0; i < kDicomNodeCount; ++i) {
        m_Cfg.m_strDicomServerIP[i] = ip;
        m_Cfg.m_nDicomServerPort[i] = nPort;
        m_Cfg.m_strDicomServerAE[i] = ae;
        m_Cfg.m_strDicomMyAE[i] = my;
    }
    for (const char* key : {"Server IP", "Server Port", "Server AETitle", "My AETitle"})
        IniWrite(S, QLatin1String(key), QStringLiteral(""));
    // The port is written back as the parsed number, so text that is no number ends up as 0 in the
    // sections.
    for (int i = 0; i < kDicomNodeCount; ++i) {
        const QString sec = QLatin1String(DicomNodeSection(i));
        IniWrite(sec, QStringLiteral("Server IP"), ip);
        IniWrite(sec, QStringLiteral("Server Port"), QString::number(nPort));
        IniWrite(sec, QStringLiteral("Server AETitle"), ae);
        IniWrite(sec, QStringLiteral("My AETitle"), my);
    }
}

// Every node is overwritten on each call: a missing key gives an empty text or port 0, so nothing
// from an earlier load survives.
void CViriVedozaView::LoadModalityDicomNodes()
{
    for (int i = 0; i < kDicomNodeCount; ++i) {
        const QString sec = QLatin1String(DicomNodeSection(i));
        m_Cfg.m_strDicomServerIP[i] = Ini(sec, QStringLiteral("Server IP"), QString());
        m_Cfg.m_nDicomServerPort[i] = DecimalOrZero(Ini(sec, QStringLiteral("Server Port"), QString()));
        m_Cfg.m_strDicomServerAE[i] = Ini(sec, QStringLiteral("Server AETitle"), QString());
        m_Cfg.m_strDicomMyAE[i] = Ini(sec, QStringLiteral("My AETitle"), QString());
    }
}

// Takes the storage settings from the database and makes the work folders. A missing connection
// returns false without a message, while the other failures show one first. Fields filled before a
// failure keep their new values, so false does not mean that the record is unchanged.
bool CViriVedozaView::LoadSettingTable()
{
    if (!m_db.IsConnected())
        return false;
    SETTING_ROW setting;
    const int found = ReadSettingRow(m_db, &setting);
    if (found == DB_READ_ERROR) {
        MessageBox(this, GetMultiString(19, 40), GetMultiString(19, 41));
        return false;
    }
    if (found == DB_NOT_FOUND) {
        MessageBox(this, GetMultiString(19, 42), GetMultiString(19, 43));
        return false;
    }
    m_Cfg.m_strHospitalName = setting.HOSPITAL_NAME;
    m_Cfg.m_strNfsShare = setting.CON_NFS_PATH;
    // The share as stored in the row stays in m_strNfsShare; m_strNfsPath is the one in use and
    // may be replaced just below.
    m_Cfg.m_strNfsPath = m_Cfg.m_strNfsShare;
    m_Cfg.m_strNfsID = setting.CON_NFS_ID;
    m_Cfg.m_strNfsPassword = setting.CON_NFS_PASS;
    m_Cfg.m_strImagePath = setting.IMAGE_PATH;
    // With FILE_TYPE 0 the image folder is the storage itself. With CON_NFS_PATH "//srv/img" and
    // IMAGE_PATH "/data/img", m_strNfsPath becomes "/data/img" and m_strNfsShare stays
    // "//srv/img".
    if (m_Cfg.m_nFileType == 0)
        m_Cfg.m_strNfsPath = m_Cfg.m_strImagePath;

    // Work folders (creation failures are not reported).
    const QString image = tz::ToNativePath(m_Cfg.m_strImagePath);
    if (!m_Cfg.m_strImagePath.isEmpty()) {
        m_Cfg.m_strTempPath = tz::JoinPath(image, QStringLiteral("Temp"));
        // mkpath makes missing parents too, so Temp itself needs no call of its own.
        QDir().mkpath(tz::JoinPath(m_Cfg.m_strTempPath, QStringLiteral("slice")));
        QDir().mkpath(tz::JoinPath(m_Cfg.m_strTempPath, QStringLiteral("proj")));
    } else {
        // A path left from an earlier load would point into an image folder that is no longer set.
        m_Cfg.m_strTempPath.clear();
    }
    // The program folder stands in when LoadConfig has not filled m_strAppPath yet.
    m_Cfg.m_strLocalTempDownPath = tz::JoinPath(m_Cfg.m_strAppPath.isEmpty() ? tz::ProgramFolder() : m_Cfg.m_strAppPath,
                                                QStringLiteral("TempDown"));
    QDir().mkpath(m_Cfg.m_strLocalTempDownPath);
    // The 3D viewers' copies and scripts there name patients: this user's alone.
    QFile::setPermissions(m_Cfg.m_strLocalTempDownPath,
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // The local folder also serves when there is no image folder to put a TempDown in.
    if (m_Cfg.m_nFileType == 1 || m_Cfg.m_strImagePath.isEmpty())
        m_Cfg.m_strTempDownPath = m_Cfg.m_strLocalTempDownPath;
    else
        m_Cfg.m_strTempDownPath = tz::JoinPath(image, QStringLiteral("TempDown"));
    QDir().mkpath(m_Cfg.m_strTempDownPath);

    // Checked only after the download folders exist, so they are usable even when this returns
    // false. With FILE_TYPE 0 an empty IMAGE_PATH ends here even if CON_NFS_PATH is filled.
    if (m_Cfg.m_strNfsPath.isEmpty()) {
        MessageBox(this, GetMultiString(19, 44), GetMultiString(19, 43));
        return false;
    }
    std::vector<STORAGE_ROW> storages;
    // The rows go into a local list first, so a failed read leaves the storage table of the
    // previous load whole.
    if (!ReadStorageRows(m_db, &storages)) {
        MessageBox(this, GetMultiString(19, 40), GetMultiString(19, 41));
        return false;
    }
    // A reload replaces the table rather than appending a second copy of every storage.
    m_Cfg.m_arrStorageNo.clear();
    m_Cfg.m_arrStorageNickname.clear();
    m_Cfg.m_arrStoragePath.clear();
    m_Cfg.m_arrStorageID.clear();
    m_Cfg.m_arrStoragePwd.clear();
    m_Cfg.m_arrStorageLocalPath.clear();
    m_Cfg.m_arrStorageConnected.clear();
    // The lists run in parallel: one index is one storage in all of them. A new column has to be
    // cleared above and appended here once per row, or the indexes drift apart.
    for (const STORAGE_ROW& storage : storages) {
        m_Cfg.m_arrStorageNo << storage.STORAGE_NO;
        m_Cfg.m_arrStorageNickname << storage.STORAGE_NICKNAME;
        m_Cfg.m_arrStoragePath << storage.STORAGE_PATH;
        m_Cfg.m_arrStorageID << storage.STORAGE_ID;
        m_Cfg.m_arrStoragePwd << storage.STORAGE_PWD;
        m_Cfg.m_arrStorageLocalPath << storage.STORAGE_LOCALPATH;
        // Each storage starts as not connected, also on a reload that follows an earlier
        // connection.
        m_Cfg.m_arrStorageConnected << QStringLiteral("N");
    }
    return true;
}

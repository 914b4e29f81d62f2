#pragma once
// The program configuration in memory. The main view holds the program's copy (CViriVedozaView::m_Cfg).
// Values read from rows (image path, share path, storage paths) keep their stored form; convert them with
// tz::ToNativePath before use. The program and work folders (m_strAppPath, m_strTemp*Path, m_strIniPath,
// m_str3DViewerOutput) are native paths.
#include <QString>
#include <QStringList>

constexpr int kMaxViewers = 5;
constexpr int kDicomNodeCount = 7;

struct CONFIG_INFO {
    QString m_strAppPath;
    QString m_strTempDownPath;
    QString m_strTempPath;
    QString m_strLocalTempDownPath;
    QString m_strMode;  // not reset by Clear
    QString m_strIniPath;
    QString m_strServerIP;
    int m_nDBPort = 3306;
    QString m_strNfsPath;
    QString m_strNfsID;
    QString m_strNfsPassword;
    QString m_strNfsShare;
    QString m_strImagePath;
    int m_nFileType = 0;
    // The folder of storage "0": the network share when the images are kept there (FILE_TYPE 1), else the image path.
    const QString& MainImageRoot() const
    {
        return m_nFileType == 1 && !m_strNfsPath.isEmpty() ? m_strNfsPath : m_strImagePath;
    }
    QString m_strHospitalName;
    int m_bPrintHospitalName = 0;
    int m_bSavePatientInfo = 0;
    int m_nViewerCount = 0;
    int m_nViewerKind[kMaxViewers] = {-1, -1, -1, -1, -1};
    int m_nViewerOption[kMaxViewers] = {};
    QString m_strViewerTitle[kMaxViewers];
    QString m_strViewerPath[kMaxViewers];
    QString m_strViewerModule[kMaxViewers];
    QString m_str3DViewerOutput;
    QString m_strViewerMaker[kMaxViewers];
    // The 3D-viewer entry a toolbar button chose last (0 at start); the project job opens its viewer.
    int m_nCur3DViewer = 0;
    int m_nAuthority = 0;
    QString m_strDicomServerIP[kDicomNodeCount];
    int m_nDicomServerPort[kDicomNodeCount] = {};
    QString m_strDicomServerAE[kDicomNodeCount];
    QString m_strDicomMyAE[kDicomNodeCount];
    QString m_strWorklistIP;
    int m_nWorklistPort = -1;
    QString m_strWorklistServerAE;
    QString m_strWorklistMyAE;
    QString m_strWorklistModality;
    QString m_strWorklistStation;
    int m_bWorklistTimer = 0;
    int m_nWorklistInterval = -1;
    int m_bWorklistAutoInsert = 0;
    int m_nProjectPreserveDays = 30;
    int m_bProjectDelete = 0;
    int m_nStoreKind = 0;
    QStringList m_arrStorageNo;
    QStringList m_arrStorageNickname;
    QStringList m_arrStoragePath;
    QStringList m_arrStorageID;
    QStringList m_arrStoragePwd;
    QStringList m_arrStorageLocalPath;
    QStringList m_arrStorageConnected;
    int m_bCompress = 0;
    int m_nDefaultDisplay = 85;
    int m_nPanoramaDisplay = 85;
    int m_nSensorDisplay = 50;
    int m_nCameraDisplay = 85;
    int m_nTmjDisplay = 85;
    int m_bSendDicom = 0;
    int m_bSendCTDicom = 0;
    int m_bIPro = 0;
    int m_bDrPad = 0;
    QString m_strBodyPart;
    int m_bHidePatientInfo = 0;
    int m_bDigitalCamera = 0;
    int m_bAddLastImplant = 0;
    QString m_strSwapbase;
    QString m_strFullScreenToolbarPos;

    CONFIG_INFO() = default;
    void Clear();

    // Index (0..4) of the first of the first m_nViewerCount entries of that kind, or -1.
    int FindViewerIndex(int kind) const;
    // Kind of the first of the first m_nViewerCount entries with a known kind (0..8 or 10), or -1.
    int GetFirstViewerKind() const;
    // Index of the first of all five entries whose kind is 0, 1, 2, 3, 4 or 6, or -1.
    int FindFirstViewerIndex() const;
};

// Names of the seven DICOM storage node sections, by node index.
const char* DicomNodeSection(int index);

// Kind code and maker word of a 3D-viewer program path (case-sensitive substring rules); kind -1 when none.
struct ViewerKindInfo {
    int kind = -1;
    QString maker;
    bool registersProjectSaved = false;
    bool registersTesk3DOpen = false;
    bool needsMailslot = false;
};
ViewerKindInfo ClassifyViewerPath(const QString& path);
// Module identifier used when an entry's MODULE text is empty.
QString DefaultViewerModule(int kind, int option);

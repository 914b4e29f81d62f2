#pragma once
// Saved 3D projects taken into the image store: the project file moves into the patient's PRJ folder of the store,
// an image row "02"/"00" ("CT_PROJECT") is inserted, the patient's last study is stamped, and the record joins the
// patient panel's list and the viewer when they hold that patient.
//
// A failure never costs the user the saved project: whatever fails before the file is in the store leaves it in
// the output folder (shown and logged), and a row whose file did not reach the store is deleted again.
#include "SharedRecords.h"

#include <QDateTime>
#include <QString>

class CViriVedozaView;

// Every "*.dcm" (any case) at the top of the viewers' output folder, as OnDemand3D (and Xelis) leave them / as the
// own viewer leaves them (with its snapshot ".jpg" and project data ".w3d"). GUI thread. True when the pass ran to
// its end; false for an empty output setting, no project file, or a failure (which ends the pass).
bool RegisterOnDemandProject(CViriVedozaView* view);
bool RegisterTesk3DProject(CViriVedozaView* view);
// The project the VURA module left beside the downloaded CT volume of record (<SERIES_UID>.xml in its CT3D folder).
// Any thread; does nothing once the view's workers are told to stop.
void RegisterVuraProjects(CViriVedozaView* view, const IMAGE_TABLE& record);

// ---- the names and values the registrations make (pure) ----

// The copy kept beside a stored project: "<base>_copy<extension>", the ".dcm" extension matched in any case and
// kept as written ("A.dcm" -> "A_copy.dcm", "B.DCM" -> "B_copy.DCM").
QString ProjectCopyName(const QString& fileName);
// The own viewer's sibling of a project file in folder: "<base>.<extension>"; when the folder holds such a file
// under another letter case ("<base>.JPG"), that file's name.
QString ProjectSiblingName(const QString& folder, const QString& fileName, const QString& extension);
// The store folder of a project, "<patientId>\<studyDate>\PRJ\" (the stored form); empty when either value is not
// exactly one safe folder name (empty, ".", "..", a separator or a control character).
QString ProjectFilePath(const QString& patientId, const QString& studyDate);
// A VURA project's instance UID: the organization root, ".", the 17-digit stamp, ".1.1.1"; a stamp component with
// leading zeros loses them, and a result that is still no valid UID is replaced by a new unique one.
QString VuraProjectUid(const QString& stamp);
// The VURA project file of record below the download folder: <tempDown>/<FILE_PATH with its "PRJ" level read as
// "CT3D">/<SERIES_UID>.xml. Empty when a level of FILE_PATH or the series UID is not a safe single name.
QString VuraProjectSearchPath(const QString& tempDown, const IMAGE_TABLE& record);
// The MEMO of an OnDemand project from the CT's study date and time: "YYYY-MM-DD hh:mm:ss" cut from the stored
// texts ("-- ::" from empty ones).
QString CtStudyMemo(const QString& studyDate, const QString& studyTime);

#pragma once
// One 3D-viewer job: its inputs, copied on the GUI thread when the job starts (a request made while it runs never
// changes them), and what the job asks of the program while it runs on its own thread.
#include "CONFIG_INFO.h"
#include "SharedRecords.h"
#include "StoreContext.h"

#include <QString>
#include <QStringList>
#include <vector>

class CDBConnection;

struct JOB3D_CONTEXT {
    int kind = -1;          // viewer kind of the job (0 OnDemand3D ... 9 own viewer in face mode)
    int variant = 0;        // 1: the importing variant of kinds 0, 1 and 8
    IMAGE_TABLE image;      // the viewer's m_3DImage
    PATIENT_TABLE patient;  // the viewer's m_3DPatient
    CONFIG_INFO cfg;        // the view's configuration: viewer list, folders (native), FILE_TYPE
    STORE_CONTEXT store;    // storage roots; the shares the job connects are flagged "Y" in the view's copy at its end
    std::vector<IMAGE_TABLE> imageList;      // the panel's image list, in row order
    std::vector<PATIENT_TABLE> patientList;  // the panel's patient list, in row order
    QString faceFileName;   // m_strFaceFileName: the face scan chosen for the own viewer (no extension), or empty
    QString facePath;       // m_strFacePath: its folder (native, ends with "/")
    bool useImageAsIs = false;  // m_bUse3DImageAsIs, taken from the viewer when the job started
    QString iniPath;        // ViriVedoza.ini
    QString loadError;      // why a slice of the last download did not load, for the job's failure box

    // The program's TempDown folder (native): the downloads' default root and the viewers' output folder.
    QString TempDown() const { return cfg.m_strLocalTempDownPath; }
};

class IJob3DHost {
public:
    virtual ~IJob3DHost() = default;
    // The viewer's m_b3DCancel (the loading window's Cancel button).
    virtual bool IsCancelled() const = 0;
    // The loading window's progress bar.
    virtual void SetProgressRange(int count) = 0;
    virtual void SetProgressPos(int pos) = 0;
    // An OK box owned by the viewer window, shown on the GUI thread; returns once it was answered.
    virtual void ShowMessage(const QString& text, const QString& caption) = 0;
    // CViriVedozaView::WriteLog: level 0 the text on a new line, 1 an error line, 2 an information line.
    virtual void WriteLog(const QString& text, int level) = 0;
    // Starts an outside program with an argument vector (no shell) in workDir (empty: the program's own folder)
    // without waiting for it; false (with *error) when it did not start.
    virtual bool StartProgram(const QString& program, const QStringList& args, const QString& workDir,
                              QString* error) = 0;
    // The implant-planning program's project chooser (CR2GateDlg) on the GUI thread: 1 (IDOK) with *choice (empty
    // for new work), anything else for cancel.
    virtual int ChooseR2GateProject(const QString& caseFolder, QString* choice) = 0;
    // The own viewer was started: the waiting window for its "Tesk3DOpen" (a job of its own).
    virtual void StartTesk3DWait() = 0;
    // A box of that MB_ type owned by the viewer window, on the GUI thread; the id of the button answered.
    virtual int AskMessage(const QString& text, const QString& caption, unsigned type) = 0;
    // Waits on the job's thread (the modules' start-up pause).
    virtual void Sleep(int ms) = 0;
    // The viewer's database connection (shared, locked per statement); null when there is none.
    virtual CDBConnection* Database() = 0;
    // Takes the project the VURA module left for record into the store (RegisterVuraProjects), on this thread.
    virtual void RegisterVuraProjects(const IMAGE_TABLE& record) = 0;
    // (Re)starts the patient panel's watcher of the VURA module, which asks to save record's project once the
    // module has closed.
    virtual void Start3DModuleWatch(const IMAGE_TABLE& record) = 0;
};

#pragma once
// What the browser asks of the 3D viewers and the reconstructions. The work that opens them installs one
// implementation at start-up; until then every request is refused with a message (see NoBrowser3D).
#include "SharedRecords.h"

#include <QString>

class QWidget;

// The reconstruction engine a CT request runs, chosen from [LOCAL] MODE(...).
enum class CtReconEngine { None, Falmero, Kalsen, VLuma, ArcZ };

// A CT reconstruction request: the worker gets its own copy of the record and of the values read for it.
struct CT_RECON_REQUEST {
    IMAGE_TABLE record;
    QString storageRoot;   // the record's storage folder
    CtReconEngine engine = CtReconEngine::None;
    int choice = 0;        // the dialog's answer: 1 Yes, 0 No
    int sharpenMode = 0, medianMode = 0, medianMode1 = 0, iterValue = 0;  // FALMERO only, from the project file
};

class IBrowser3D {
public:
    virtual ~IBrowser3D() = default;
    // Opens a 3D record ("01", "02", "10", "11", "12") of the patient in the viewer of kind (-1: [SETTING] 3DView);
    // faceCount is the number of 3D faces of the loaded patient (the face chooser is offered when there are any).
    virtual void Open3DViewer(QWidget* parent, const PATIENT_TABLE& patient, const IMAGE_TABLE& record,
                              bool copyCurrent, int kind, int faceCount) = 0;
    // Hands the patient and image to 3D viewer kind 0.
    virtual void Open3DViewerDefault(QWidget* parent, const PATIENT_TABLE& patient, const IMAGE_TABLE& record) = 0;
    // Set while a 3D viewer is being prepared: the browser loads no other patient meanwhile.
    virtual bool IsPreparing3D() const = 0;
    // Stops the outside 3D module's watcher, when that viewer kind is configured.
    virtual void Stop3DModuleWatch() = 0;
    // The CT reconstruction choice dialog: 1 Yes, 0 No, -1 Cancel.
    virtual int RunCTReconDialog(QWidget* parent) = 0;
    // The panorama reconstruction dialog: the choice, or -1 for Cancel.
    virtual int RunPanoReconDialog(QWidget* parent) = 0;
    // Start the workers (each gets its copies; the view's busy flags are theirs to set and clear).
    // parent: the panel that asked; it owns the job's boxes.
    virtual void StartCTRecon(QWidget* parent, const CT_RECON_REQUEST& request) = 0;
    virtual void StartPanoRecon(QWidget* parent, const IMAGE_TABLE& record, int choice) = 0;
    // Downloads a CT with its 3D face and opens the program's 3D viewer in face mode.
    virtual void StartFaceDownload(const IMAGE_TABLE& record) = 0;
};

// Refuses every request with a message: what runs until the 3D work is installed, and the base of the parts of it
// that are not in this installation.
class RefusingBrowser3D : public IBrowser3D {
public:
    void Open3DViewer(QWidget* parent, const PATIENT_TABLE&, const IMAGE_TABLE&, bool, int, int) override;
    void Open3DViewerDefault(QWidget* parent, const PATIENT_TABLE&, const IMAGE_TABLE&) override;
    bool IsPreparing3D() const override { return false; }
    void Stop3DModuleWatch() override {}
    int RunCTReconDialog(QWidget* parent) override;
    int RunPanoReconDialog(QWidget* parent) override;
    void StartCTRecon(QWidget*, const CT_RECON_REQUEST&) override {}
    void StartPanoRecon(QWidget*, const IMAGE_TABLE&, int) override {}
    void StartFaceDownload(const IMAGE_TABLE&) override;

protected:
    static void Refuse(QWidget* parent);
};

// The installed implementation; never null (a refusing one until the 3D work installs its own).
IBrowser3D& Browser3D();
// Installs one (null: back to the refusing one). The caller keeps it alive.
void SetBrowser3D(IBrowser3D* services);

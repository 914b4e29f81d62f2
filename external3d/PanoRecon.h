#pragma once
// Reconstructing a stored panorama again from its raw projections: the set-up copies the capture's project INI and
// projections into the work folder W, the reconstruction runs the device family's panorama entry, the KALSEN family
// sharpens and enhances the result with Lustrafix32, and the 2D capture import (started by the view at the
// library's 100 %) stores W/slice/0000.raw as a new panorama. Both steps take a host, so they run without a thread.
#include "ReconJob.h"

#include <QString>
#include <cstdint>

// What the set-up reads from the project INI ([2D setting]) and hands to the reconstruction.
struct PANO_RECON_STATE {
    int m_nPanoImageCount = 2800;
    int m_nPanoProjWidth = 60;
    int m_nPanoProjHeight = 1316;
    int m_nPanoImageCountForRecon = 2800;
    int m_nPanoTrajMode = 1;
    QString storageFolder; // the record's storage root (native, no trailing separator)
    QString projectIni;    // the capture's project INI in the store
    int copied = 0;        // projections actually copied into W/proj
};

// The set-up. True when the reconstruction is to follow; false when the job ended here (its box shown, the strip
// and the flags given back).
bool PreparePanoRecon(RECON_JOB& job, IReconHost& host, PANO_RECON_STATE* state);

// The reconstruction: -1 when the family's library file is missing, else 0. Every way out of a failed job gives
// the strip and the flags back before its box; every way out signals m_hPanoReconDone.
int PanoReconThreadProc(RECON_JOB& job, IReconHost& host, const PANO_RECON_STATE& state);

namespace panorecon {

// The projections' base name: PROJECTINI with every "_CaptureInfo" removed.
QString ProjectionBase(const QString& projectIni);

// The panorama library of a device mode, as found in the program folder.
struct LIBRARY_CHOICE {
    bool any = false;       // the mode has a panorama library at all
    QString file;           // "Voluma32.dll" ...; empty when the file is missing
    const char* entry = ""; // "ReconPano", "KALSENPanoRecon", "BREVONPanoRecon"
    int32_t kind = 0;       // the entry's first argument
    bool logMessage = true; // the library's message goes to the log
    bool postProcess = false;
    QString missingText;    // the box when the file is missing
};
LIBRARY_CHOICE ChooseLibrary(int deviceMode);

// Sharpen and Enhance of the post-processing: [2D setting] of the capture's INI copy, default -1; below 0 the
// [Imaging] value of <program folder>/ReconParamKalsenPano.ini, default 0.
struct POST_SETTINGS {
    int sharpen = 0;
    int enhance = 0;
};
POST_SETTINGS ReadPostSettings(const QString& captureInfo, const QString& programFolder);

// The width of a result file of length bytes with height rows of 16-bit samples (0 when shorter than one row).
int64_t FrameWidth(int64_t length, int height);

enum class PostResult { Done, NoFile, ShortFile, NoLibrary, Failed };
// Sharpens (sharpen > 0) and then enhances (enhance > 0) the result file in place with Lustrafix32 from the program
// folder, rewriting it as width x height samples. *error says why it did not.
PostResult PostProcess(const QString& rawPath, int height, const POST_SETTINGS& settings, QString* error);

} // namespace panorecon

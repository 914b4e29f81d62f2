#pragma once
// Reconstructing a stored CT again from its raw projections: the four device families' jobs share one sequence
// (copy the project INI and projections into the work folder, read the geometry, check the family's program, bind
// its library and run one pass, or two or three stitched passes and a merge pass). The library leaves the slices
// in W/slice and reports through the channel; at 100 the view's dispatcher starts the CT import, which stores them
// and clears m_bCTReconBusy. The jobs take an IReconHost so they run without a thread in tests.
#include "Browser3D.h"
#include "ReconAbi.h"
#include "ReconJob.h"

#include <QString>

namespace ctrecon {

// The project INI's CT and Recon section names. FALMERO and KALSEN follow [Recon] NewRecon ("1": the new names);
// V-LUMA and ARC-Z always read the new ones.
struct Sections {
    QString ct, recon;
};
Sections SectionNames(CtReconEngine engine, const QString& newRecon);

// Parts of a stitching job: 0 without stitching, else 2 or 3. FALMERO never stitches.
int StitchParts(CtReconEngine engine, int stitchMode);
// The record's part count from the second pass on (V-LUMA, ARC-Z): 2 for mode 1, 3 for mode 2, else 0.
int PartCountFor(int stitchMode);
// Projections per pass. imageCount < 0: the key is missing, the family's default counts.
int ProjectionsPerPass(CtReconEngine engine, int stitchMode, int imageCount);

// Whether the second pass takes the second half of the projections (renamed onto 0..N-1), by the reconstruction
// program's version: above 10, or 10 with a build of 1 or more or a revision of 18 or more.
bool RenameBeforeSecondPass(int major, int minor, int build, int revision);

// A decimal number at the start of an INI text (the rest ignored); 0 for an empty or non-numeric text.
float LeadingFloat(const QString& text);

// The geometry and switches a job reads from the project INI.
struct CT_GEOMETRY {
    int imageCount = -1;  // -1: missing
    float DSD = 0, DSO = 0, rOffsetS = 0, rOffsetT = 0, Voxel_Pitch = 0, Voxel_X = 0, StitchParameter = 0,
          AngleStep = 0;
    int rNS = 0, rNT = 0, Volume_Y = 0, Volume_Z = 0, rOffsetX = 0, rOffsetY = 0, rOffsetZ = 0;
    int stitchMode = 0, shortScan = 0, withXray = 0;
};
CT_GEOMETRY ReadGeometry(const QString& projectIni, CtReconEngine engine, const Sections& sections);

// The records of one pass; info must outlive the call that carries the record.
RECON_CT_PARAM MakeReconParam(const CT_GEOMETRY& g, int n, bool mar, const char* info);
KALSEN_CT_PARAM MakeKalsenParam(const CT_GEOMETRY& g, int n, int mar, const char* info);

// Family table entries.
QString ParamIniName(CtReconEngine engine);
QString DefaultReconPath(CtReconEngine engine);

// One job: true when every checked pass of the library succeeded (the import then follows the channel's 100).
bool RunCTRecon(CtReconEngine engine, RECON_JOB& job, IReconHost& host);

} // namespace ctrecon

bool FalmeroCTReconThreadProc(RECON_JOB& job, IReconHost& host);
bool KalsenCTReconThreadProc(RECON_JOB& job, IReconHost& host);
bool VLumaCTReconThreadProc(RECON_JOB& job, IReconHost& host);
bool ArcZCTReconThreadProc(RECON_JOB& job, IReconHost& host);

#pragma once
// The plugin interface of the reconstruction libraries (Voluma32, TeskReconKALSEN32, TeskReconBREVON) and of the
// post-processing library Lustrafix32: plain C entries that the program binds by name from libraries in its own
// folder. Every text is UTF-8 and zero-terminated; records go by value. The layout checks below keep a library and
// the program built apart in step: the fields keep their order and types, with a pointer's own width for the text.
// This header is read by the libraries too, so it includes nothing of the program.
#include <cstddef>
#include <cstdint>

extern "C" {

// Size of the message buffers the entries fill (a zero-terminated text, cut to fit).
enum { kReconMessageSize = 500 };

// Geometry of one CT pass, for ReconCT (Voluma32).
struct RECON_CT_PARAM {
    const char* strCaptureInfo; // the capture-info copy the job made from the project INI
    int32_t N;                  // projections per pass
    int32_t Reserved[7];        // given no value by the job
    float StitchParameter;
    uint8_t bStitch;            // 1 in the part passes of a stitching job, 0 in its merge pass and without stitching
    uint8_t bPart;              // part flag of the pass
    uint8_t bMAR;               // 1: metal artefact reduction
    uint8_t Pad0;
    float DSD;
    float DSO;
    float rOffsetS;
    float rOffsetT;
    float Voxel_Pitch;
    int32_t Volume_Y;
    int32_t Volume_Z;
    float Voxel_X;
    int32_t rOffsetX;
    int32_t rOffsetY;
    int32_t rOffsetZ;
    int32_t nPartCount;         // parts of a stitching job (2 or 3), or 0
    float AngleStep;
    uint8_t bShortScan;
    uint8_t Pad1[3];
};

// Geometry of one CT pass, for KALSENCTRecon (TeskReconKALSEN32).
struct KALSEN_CT_PARAM {
    const char* strCaptureInfo;
    int32_t N;
    int32_t Reserved[7];
    float StitchParameter;
    int32_t bStitch;
    int32_t bPart;              // 0 in the first pass, 1 from the second on
    int32_t bMAR;
    int32_t Reserved2;
    float DSD;
    float DSO;
    float rOffsetS;
    float rOffsetT;
    float Voxel_Pitch;
    int32_t Volume_Y;
    int32_t Volume_Z;
    float Voxel_X;
    int32_t rOffsetX;
    int32_t rOffsetY;
    int32_t rOffsetZ;
};

// The panorama pass.
struct PanoReconParam {
    int32_t ImageCountForRecon;
    int32_t Traj_Mode;
    int32_t OptimalStitching;   // 1: optimal stitching (auto focus), 0: normal
    int32_t Reserved[3];        // zero
};

// Modes of the CT entries.
enum { kReconPassPart = 0, kReconPassMerge = 2 };

// ReconCT / KALSENCTRecon: mode, projection folder, slice folder (neither with a trailing separator), rNS, rNT,
// message buffer of kReconMessageSize bytes, the record, 0. Non-zero on success. While they run they report their
// progress on the program's channel as "[IPC_CT__RECON:<percent>]".
typedef int32_t (*PFN_ReconCT)(int32_t mode, const char* projFolder, const char* sliceFolder, int32_t rNS,
                               int32_t rNT, char* message, RECON_CT_PARAM param, int32_t reserved);
typedef int32_t (*PFN_KALSENCTRecon)(int32_t mode, const char* projFolder, const char* sliceFolder, int32_t rNS,
                                     int32_t rNT, char* message, KALSEN_CT_PARAM param, int32_t reserved);

// ReconPano (Voluma32), KALSENPanoRecon and BREVONPanoRecon: a leading int (0 for ReconPano and KALSENPanoRecon,
// 4 for BREVONPanoRecon), projection folder, slice folder, ProjWidth, ProjHeight, message buffer of
// kReconMessageSize bytes, the record, 0. The panorama is left as <slice folder>/0000.raw: 16-bit little-endian
// samples, ProjHeight rows of equal length. Progress: "[IPC_PANORECON:<percent>]". Non-zero on success.
typedef int32_t (*PFN_ReconPano)(int32_t kind, const char* projFolder, const char* sliceFolder, int32_t projWidth,
                                 int32_t projHeight, char* message, PanoReconParam param, int32_t reserved);

// Lustrafix32. doSharpFilter sharpens 16-bit samples in place: pixels, width, height, low, high, radius, amount,
// levels. doImageEnhance writes the enhanced frame of in into out: in, out, width, height, low, high, strength,
// levels. Both return non-zero when they did their work (a frame they cannot take is left as it was).
typedef int32_t (*PFN_doSharpFilter)(uint16_t* pixels, int32_t width, int32_t height, int32_t low, int32_t high,
                                     float radius, float amount, int32_t levels);
typedef int32_t (*PFN_doImageEnhance)(const uint16_t* in, uint16_t* out, int32_t width, int32_t height, int32_t low,
                                      int32_t high, float strength, int32_t levels);

} // extern "C"

namespace reconabi {
// The text pointer heads each CT record; every later field sits as far behind it as in the 32-bit layout.
constexpr std::size_t kHead = sizeof(const char*);
constexpr std::size_t At(std::size_t offset32) { return kHead + offset32 - 4; }
} // namespace reconabi

static_assert(offsetof(RECON_CT_PARAM, N) == reconabi::At(4));
static_assert(offsetof(RECON_CT_PARAM, StitchParameter) == reconabi::At(36));
static_assert(offsetof(RECON_CT_PARAM, bStitch) == reconabi::At(40));
static_assert(offsetof(RECON_CT_PARAM, bPart) == reconabi::At(41));
static_assert(offsetof(RECON_CT_PARAM, bMAR) == reconabi::At(42));
static_assert(offsetof(RECON_CT_PARAM, DSD) == reconabi::At(44));
static_assert(offsetof(RECON_CT_PARAM, Voxel_Pitch) == reconabi::At(60));
static_assert(offsetof(RECON_CT_PARAM, Volume_Y) == reconabi::At(64));
static_assert(offsetof(RECON_CT_PARAM, Voxel_X) == reconabi::At(72));
static_assert(offsetof(RECON_CT_PARAM, rOffsetZ) == reconabi::At(84));
static_assert(offsetof(RECON_CT_PARAM, nPartCount) == reconabi::At(88));
static_assert(offsetof(RECON_CT_PARAM, AngleStep) == reconabi::At(92));
static_assert(offsetof(RECON_CT_PARAM, bShortScan) == reconabi::At(96));
static_assert(sizeof(RECON_CT_PARAM) == reconabi::At(100));

static_assert(offsetof(KALSEN_CT_PARAM, N) == reconabi::At(4));
static_assert(offsetof(KALSEN_CT_PARAM, StitchParameter) == reconabi::At(36));
static_assert(offsetof(KALSEN_CT_PARAM, bStitch) == reconabi::At(40));
static_assert(offsetof(KALSEN_CT_PARAM, bPart) == reconabi::At(44));
static_assert(offsetof(KALSEN_CT_PARAM, bMAR) == reconabi::At(48));
static_assert(offsetof(KALSEN_CT_PARAM, DSD) == reconabi::At(56));
static_assert(offsetof(KALSEN_CT_PARAM, Volume_Y) == reconabi::At(76));
static_assert(offsetof(KALSEN_CT_PARAM, Voxel_X) == reconabi::At(84));
static_assert(offsetof(KALSEN_CT_PARAM, rOffsetZ) == reconabi::At(96));
static_assert(sizeof(KALSEN_CT_PARAM) == reconabi::At(100));

static_assert(sizeof(PanoReconParam) == 24);
static_assert(offsetof(PanoReconParam, OptimalStitching) == 8);

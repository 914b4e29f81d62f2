#pragma once
// The C interface of the 2D processing engine: a processor loads one picture, runs it through four steps of
// algorithms (0 orientation, 1 sharpening, 2 local filters, 3 tone and colour) and hands out the processed picture.
// The program binds these exports by name at run time; the engine is a plugin beside the program.
// Every int result is non-zero on success unless said otherwise. Paths are 8-bit text (UTF-8 here).
#include <cstdint>
#include <cstdlib>

extern "C" {

typedef void* P2DHANDLE; // a processor
typedef void* P2DLOCAL;  // a local processor (filters of a rectangle of a processor's picture)

// A picture the engine hands out: 32-bit pixels, bytes blue, green, red, alpha, rows top-down, bytesPerLine apart.
// One malloc'd block (header and pixels); the receiver releases it with P2DFreeBitmap.
struct P2DBitmap {
    int32_t width;
    int32_t height;
    int32_t bytesPerLine;
    int32_t reserved;
    uint8_t* bits; // points into the same block
};
typedef P2DBitmap* HBITMAP;

inline void P2DFreeBitmap(HBITMAP bitmap) { std::free(bitmap); }

// Steps and algorithms.
enum {
    P2D_STEP_ORIENTATION = 0,
    P2D_STEP_SHARPEN = 1,
    P2D_STEP_LOCAL = 2,
    P2D_STEP_TONE = 3,
    P2D_ALGO_MIRROR = 10008,      // left-right mirror, once per enabling
    P2D_ALGO_HALF_TURN = 10009,   // half turn, once per enabling
    P2D_ALGO_QUARTER_TURN = 10010, // quarter turn clockwise, once per enabling
    P2D_ALGO_SHARPEN = 10001,     // parameter 0 to 5, stronger with each
    // Local filters, parameter -4 (weakest) to 0 (strongest); the step is exclusive: enabling one switches the
    // other two off. Perio lifts and sharpens the low densities (bone, ligament space), Endo stretches local
    // contrast over the whole range (canals), DEJ the high densities (enamel and its junction).
    P2D_ALGO_PERIO = 20068,
    P2D_ALGO_ENDO = 20069,
    P2D_ALGO_DEJ = 20070,
    // Tone, parameter -128 to 127, 0 neutral: positive brightens, raises contrast, lifts the middle tones (gamma).
    P2D_ALGO_BRIGHTNESS = 20045,
    P2D_ALGO_CONTRAST = 20046,
    P2D_ALGO_GAMMA = 20047,
    P2D_ALGO_INVERT = 20048,
    P2D_ALGO_BLUE1 = 20049,       // colour maps of the gray; of several enabled, the last enabled one applies
    P2D_ALGO_BLUE2 = 20050,
    P2D_ALGO_COLOR1 = 20051,
    P2D_ALGO_COLOR2 = 20052,
};

// ImageProcessor2DLoadImageEx flags. LoadImage keeps the algorithms; a picture that fails to load leaves none.
enum { P2D_LOAD_RESET_STATE = 1 };

// Local processor parameters: radius 1 to 64 pixels (default 8), amount 0 to 400 percent (default 100).
enum { P2D_LOCAL_RADIUS = 1, P2D_LOCAL_AMOUNT = 2 };

// State text (Get/Set/Load/SaveState): a first line "planaris2D-state 1", a line "orientation" followed by the
// step-0 operations in order, then one line per other algorithm: "algo <step> <id> <enabled 0|1> <parameter>
// <order>", order counting up with each enabling (the latest colour map wins).
//
// Value keys. Integer: "Width", "Height" (after the turns), "OriginalWidth", "OriginalHeight", "BitsPerSample"
// (8 or 16 as stored), "SignificantBits" (10, 12, 14 or 16: the smallest that holds the largest 16-bit sample,
// which maps to white), "StepCount". Float: "Mean", "Minimum", "Maximum" of the samples. String: "Name" (file
// name, "frame" for samples), "Path", "Format" ("jpeg", "png", "bmp", "tiff", "frame"), "Version".

typedef P2DHANDLE (*PFN_ImageProcessor2DCreate)(void);
typedef int (*PFN_ImageProcessor2DDestroy)(P2DHANDLE);
typedef int (*PFN_ImageProcessor2DLoadImage)(P2DHANDLE, const char* path);
typedef int (*PFN_ImageProcessor2DLoadImageEx)(P2DHANDLE, const char* path, int flags);
// samples: width x height values of bitsPerSample (8 or 16) bits, rows bytesPerLine apart (0: packed).
typedef int (*PFN_ImageProcessor2DLoadFrame)(P2DHANDLE, const void* samples, int width, int height, int bitsPerSample);
typedef int (*PFN_ImageProcessor2DLoadFrameEx)(P2DHANDLE, const void* samples, int width, int height, int bitsPerSample,
                                               int bytesPerLine);
typedef int (*PFN_ImageProcessor2DGetImageInformation)(P2DHANDLE, int* width, int* height, int* bitsPerSample);
// The processed picture; the format follows the extension (.jpg, .png, .bmp, .tif).
typedef int (*PFN_ImageProcessor2DSaveImage)(P2DHANDLE, const char* path);
typedef int (*PFN_ImageProcessor2DGetStepCount)(P2DHANDLE);                       // the count
typedef int (*PFN_ImageProcessor2DGetStepId)(P2DHANDLE, int index);               // the id, -1 when none
typedef int (*PFN_ImageProcessor2DIsStepInExclusiveMode)(P2DHANDLE, int step);    // 1 exclusive, 0 not
typedef int (*PFN_ImageProcessor2DGetStepAlgoCount)(P2DHANDLE, int step);         // the count
typedef int (*PFN_ImageProcessor2DGetStepAlgoId)(P2DHANDLE, int step, int index); // the id, -1 when none
typedef int (*PFN_ImageProcessor2DGetAlgoParameter)(P2DHANDLE, int step, int algo, int* value);
typedef int (*PFN_ImageProcessor2DGetAlgoParameterRange)(P2DHANDLE, int step, int algo, int* minimum, int* maximum);
typedef int (*PFN_ImageProcessor2DSetAlgoParameter)(P2DHANDLE, int step, int algo, int value);
typedef int (*PFN_ImageProcessor2DEnableAlgo)(P2DHANDLE, int step, int algo, int enable);
typedef int (*PFN_ImageProcessor2DIsAlgoEnabled)(P2DHANDLE, int step, int algo, int* enabled);
typedef int (*PFN_ImageProcessor2DLoadState)(P2DHANDLE, const char* path);
typedef int (*PFN_ImageProcessor2DSaveState)(P2DHANDLE, const char* path);
typedef int (*PFN_ImageProcessor2DSetState)(P2DHANDLE, const char* state);
// Copies the state text (NUL-ended) when it fits; returns its length without the NUL, -1 on failure.
typedef int (*PFN_ImageProcessor2DGetState)(P2DHANDLE, char* buffer, int size);
typedef int (*PFN_ImageProcessor2DResetState)(P2DHANDLE);
typedef HBITMAP (*PFN_ImageProcessor2DGetOriginalHBITMAP)(P2DHANDLE);  // new picture, null without one
typedef HBITMAP (*PFN_ImageProcessor2DGetProcessedHBITMAP)(P2DHANDLE); // new picture, null without one
typedef int (*PFN_ImageProcessor2DGetIntegerValue)(P2DHANDLE, const char* key, int* value);
typedef int (*PFN_ImageProcessor2DGetFloatValue)(P2DHANDLE, const char* key, double* value);
typedef int (*PFN_ImageProcessor2DGetStringValue)(P2DHANDLE, const char* key, char* buffer, int size);
typedef P2DLOCAL (*PFN_LocalProcessor2DCreate)(void);
typedef int (*PFN_LocalProcessor2DDestroy)(P2DLOCAL);
typedef int (*PFN_LocalProcessor2DGetParameterCount)(P2DLOCAL);           // the count
typedef int (*PFN_LocalProcessor2DGetParameterId)(P2DLOCAL, int index);   // the id, -1 when none
typedef int (*PFN_LocalProcessor2DGetParameter)(P2DLOCAL, int id, int* value);
typedef int (*PFN_LocalProcessor2DGetParameterRange)(P2DLOCAL, int id, int* minimum, int* maximum);
typedef int (*PFN_LocalProcessor2DSetParameter)(P2DLOCAL, int id, int value);
// Runs the local processor's filter on the rectangle [left, right) x [top, bottom) of the processor's picture.
typedef int (*PFN_LocalProcessor2DExecute)(P2DLOCAL, P2DHANDLE, int left, int top, int right, int bottom);
typedef const char* (*PFN_ImageProcessor2DInfo)(void); // name and version of the engine
typedef int (*PFN_ImageProcessor2DPurgeBuffers)(P2DHANDLE);
typedef int (*PFN_ImageProcessor2DPurgeBuffersFromStep)(P2DHANDLE, int step);

} // extern "C"

/*
 * Binds the 2D engine library at run time, keeps each export as a function pointer looked up by
 * name, and wraps a few of the calls for the review filters. The constructor, LoadDefault and
 * LoadFrom all go through Bind, which ends either with every required pointer set or with the
 * library unloaded and every pointer null. planaris2Dengine owns one such binding; its wrappers
 * answer false while it is unbound, but a direct call through m_dll needs IsLoaded checked first.
 * ApplyEngineOrientation uses only the wrappers.
 */
#include "Planaris2D.h"

namespace {

const char* const kLibraryName = "planaris2D.dll";

// A missing export stores null in the slot, so an optional pointer can be tested later.
template <typename F>
bool Take(const ExternalLibrary& lib, const char* name, F& slot)
{
    slot = reinterpret_cast<F>(lib.GetFunction(name));
    return slot != nullptr;
}

} // namespace

// Table order: the first missing export is the one that fails the binding.
#define P2D_REQUIRED_EXPORTS(X)                                                                                        \
    X(ImageProcessor2DCreate) X(ImageProcessor2DDestroy) X(ImageProcessor2DLoadImage) X(ImageProcessor2DLoadImageEx)   \
    X(ImageProcessor2DLoadFrame) X(ImageProcessor2DLoadFrameEx) X(ImageProcessor2DGetImageInformation)                 \
    X(ImageProcessor2DSaveImage) X(ImageProcessor2DGetStepCount) X(ImageProcessor2DGetStepId)                          \
    X(ImageProcessor2DIsStepInExclusiveMode) X(ImageProcessor2DGetStepAlgoCount) X(ImageProcessor2DGetStepAlgoId)      \
    X(ImageProcessor2DGetAlgoParameter) X(ImageProcessor2DGetAlgoParameterRange) X(ImageProcessor2DSetAlgoParameter)   \
    X(ImageProcessor2DEnableAlgo) X(ImageProcessor2DIsAlgoEnabled) X(ImageProcessor2DLoadState)                        \
    X(ImageProcessor2DSaveState) X(ImageProcessor2DSetState) X(ImageProcessor2DGetState) X(ImageProcessor2DResetState) \
    X(ImageProcessor2DGetOriginalHBITMAP) X(ImageProcessor2DGetProcessedHBITMAP) X(ImageProcessor2DGetIntegerValue)    \
    X(ImageProcessor2DGetFloatValue) X(ImageProcessor2DGetStringValue) X(LocalProcessor2DCreate)                       \
    X(LocalProcessor2DDestroy) X(LocalProcessor2DGetParameterCount) X(LocalProcessor2DGetParameterId)                  \
    X(LocalProcessor2DGetParameter) X(LocalProcessor2DGetParameterRange) X(LocalProcessor2DSetParameter)               \
    X(LocalProcessor2DExecute)
#define P2D_OPTIONAL_EXPORTS(X) X(ImageProcessor2DInfo) X(ImageProcessor2DPurgeBuffers) X(ImageProcessor2DPurgeBuffersFromStep)

Planaris2D_DLL::Planaris2D_DLL(const std::string& folder, const std::string& name, bool released)
    : ExternalLibrary(released)
{
    if (!folder.empty())
        Bind(folder, name);
}

bool Planaris2D_DLL::LoadDefault()
{
    return Bind(std::string(), kLibraryName);
}

bool Planaris2D_DLL::Bind(const std::string& folder, const std::string& name)
{
    // Dropped first, so a failed binding leaves nothing of an earlier library behind.
    Unbind();
    std::string path = name;
    if (!folder.empty() && !name.empty())
        path = folder + "/" + name;
    if (path.empty() || name.empty())
        return false;
    if (!Load(path))
        return false;
    bool ok = true;
// Once one export is missing, && skips the remaining lookups; Unbind below then clears those
// already taken.
#define P2D_TAKE_REQUIRED(f) ok = ok && Take(*this, #f, f);
    P2D_REQUIRED_EXPORTS(P2D_TAKE_REQUIRED)
#undef P2D_TAKE_REQUIRED
    if (!ok) {
        Unbind();
        return false;
    }
// The result is dropped on purpose: callers test an optional pointer for null before using it.
#define P2D_TAKE_OPTIONAL(f) Take(*this, #f, f);
    P2D_OPTIONAL_EXPORTS(P2D_TAKE_OPTIONAL)
#undef P2D_TAKE_OPTIONAL
    return true;
}

// The pointers lead into the library's code, so they must not outlive Unload; nulling them also
// makes IsBound false.
void Planaris2D_DLL::Unbind()
{
    Unload();
#define P2D_CLEAR(f) f = nullptr;
    P2D_REQUIRED_EXPORTS(P2D_CLEAR)
    P2D_OPTIONAL_EXPORTS(P2D_CLEAR)
#undef P2D_CLEAR
}

planaris2Dengine::planaris2Dengine(const std::string& folder)
{
    if (!folder.empty())
        LoadFrom(folder);
}

planaris2Dengine::~planaris2Dengine() = default;

bool planaris2Dengine::LoadFrom(const std::string& folder)
{
    m_dll.Unload();
    return m_dll.Bind(folder, kLibraryName);
}

bool planaris2Dengine::SetAlgoParameter(P2DHANDLE handle, int step, int algo, int value)
{
    if (!IsLoaded())
        return false;
    return m_dll.ImageProcessor2DSetAlgoParameter(handle, step, algo, value) != 0;
}

bool planaris2Dengine::EnableAlgo(P2DHANDLE handle, int step, int algo, int enable)
{
    if (!IsLoaded())
        return false;
    return m_dll.ImageProcessor2DEnableAlgo(handle, step, algo, enable) != 0;
}

// Step and algorithm are fixed to the mirror. Without a library enabled is not written, so the
// caller initialises it.
bool planaris2Dengine::IsAlgoEnabled(P2DHANDLE handle, int* enabled)
{
    if (!IsLoaded())
        return false;
    return m_dll.ImageProcessor2DIsAlgoEnabled(handle, P2D_STEP_ORIENTATION, P2D_ALGO_MIRROR, enabled) != 0;
}

bool ApplyEngineOrientation(planaris2Dengine* engine, P2DHANDLE handle, int hMirror, int vMirror, int rotation)
{
    if (!engine)
        return false;
    bool ok = true;
    // EnableAlgo stands left of && so that it runs even after an earlier failure; ok only collects
    // the results.
    auto turn = [&](int algo) { ok = engine->EnableAlgo(handle, P2D_STEP_ORIENTATION, algo, 1) && ok; };
    switch (rotation) {
    case 1:
        turn(P2D_ALGO_QUARTER_TURN);
        break;
    case 2:
        turn(P2D_ALGO_HALF_TURN);
        break;
    case 3:
        // Three quarter turns clockwise make 270 degrees; each call adds one turn.
        for (int i = 0; i < 3; ++i)
            turn(P2D_ALGO_QUARTER_TURN);
        break;
    default:
        break;
    }
    if (hMirror) {
        // The mirror is switched on only when the engine reports it off; a failed query counts as
        // a failure and leaves it alone.
        int enabled = 0;
        if (!engine->IsAlgoEnabled(handle, &enabled))
            ok = false;
        else if (!enabled)
            turn(P2D_ALGO_MIRROR);
    }
    if (vMirror) {
        // Upside down = half turn + left-right mirror.
        turn(P2D_ALGO_HALF_TURN);
        // In a picture of W by H, the half turn takes (x, y) to (W-1-x, H-1-y) and the mirror then
        // gives (x, H-1-y): only the rows are reversed.
        turn(P2D_ALGO_MIRROR);
    }
    return ok;
}

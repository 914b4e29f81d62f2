#pragma once
// The 2D processing engine bound at run time: the library "planaris2D.dll" (planaris2D.so here) from the program
// folder, its exports by name, and the guarded calls of the review filters.
#include "ExternalLibrary.h"
#include "Planaris2DApi.h"

#include <string>

class Planaris2D_DLL : public ExternalLibrary {
public:
    // Binds folder/name when folder is not empty; otherwise stays unbound.
    Planaris2D_DLL(const std::string& folder = std::string(), const std::string& name = "planaris2D.dll",
                   bool released = false);

    bool LoadDefault() override; // Bind(program folder, "planaris2D.dll")
    // All 36 required exports or nothing: a missing one unbinds and gives false. The last three may be null.
    bool Bind(const std::string& folder, const std::string& name);
    void Unbind();
    bool IsBound() const { return IsLoaded() && LocalProcessor2DExecute != nullptr; }

    PFN_ImageProcessor2DCreate ImageProcessor2DCreate = nullptr;
    PFN_ImageProcessor2DDestroy ImageProcessor2DDestroy = nullptr;
    PFN_ImageProcessor2DLoadImage ImageProcessor2DLoadImage = nullptr;
    PFN_ImageProcessor2DLoadImageEx ImageProcessor2DLoadImageEx = nullptr;
    PFN_ImageProcessor2DLoadFrame ImageProcessor2DLoadFrame = nullptr;
    PFN_ImageProcessor2DLoadFrameEx ImageProcessor2DLoadFrameEx = nullptr;
    PFN_ImageProcessor2DGetImageInformation ImageProcessor2DGetImageInformation = nullptr;
    PFN_ImageProcessor2DSaveImage ImageProcessor2DSaveImage = nullptr;
    PFN_ImageProcessor2DGetStepCount ImageProcessor2DGetStepCount = nullptr;
    PFN_ImageProcessor2DGetStepId ImageProcessor2DGetStepId = nullptr;
    PFN_ImageProcessor2DIsStepInExclusiveMode ImageProcessor2DIsStepInExclusiveMode = nullptr;
    PFN_ImageProcessor2DGetStepAlgoCount ImageProcessor2DGetStepAlgoCount = nullptr;
    PFN_ImageProcessor2DGetStepAlgoId ImageProcessor2DGetStepAlgoId = nullptr;
    PFN_ImageProcessor2DGetAlgoParameter ImageProcessor2DGetAlgoParameter = nullptr;
    PFN_ImageProcessor2DGetAlgoParameterRange ImageProcessor2DGetAlgoParameterRange = nullptr;
    PFN_ImageProcessor2DSetAlgoParameter ImageProcessor2DSetAlgoParameter = nullptr;
    PFN_ImageProcessor2DEnableAlgo ImageProcessor2DEnableAlgo = nullptr;
    PFN_ImageProcessor2DIsAlgoEnabled ImageProcessor2DIsAlgoEnabled = nullptr;
    PFN_ImageProcessor2DLoadState ImageProcessor2DLoadState = nullptr;
    PFN_ImageProcessor2DSaveState ImageProcessor2DSaveState = nullptr;
    PFN_ImageProcessor2DSetState ImageProcessor2DSetState = nullptr;
    PFN_ImageProcessor2DGetState ImageProcessor2DGetState = nullptr;
    PFN_ImageProcessor2DResetState ImageProcessor2DResetState = nullptr;
    PFN_ImageProcessor2DGetOriginalHBITMAP ImageProcessor2DGetOriginalHBITMAP = nullptr;
    PFN_ImageProcessor2DGetProcessedHBITMAP ImageProcessor2DGetProcessedHBITMAP = nullptr;
    PFN_ImageProcessor2DGetIntegerValue ImageProcessor2DGetIntegerValue = nullptr;
    PFN_ImageProcessor2DGetFloatValue ImageProcessor2DGetFloatValue = nullptr;
    PFN_ImageProcessor2DGetStringValue ImageProcessor2DGetStringValue = nullptr;
    PFN_LocalProcessor2DCreate LocalProcessor2DCreate = nullptr;
    PFN_LocalProcessor2DDestroy LocalProcessor2DDestroy = nullptr;
    PFN_LocalProcessor2DGetParameterCount LocalProcessor2DGetParameterCount = nullptr;
    PFN_LocalProcessor2DGetParameterId LocalProcessor2DGetParameterId = nullptr;
    PFN_LocalProcessor2DGetParameter LocalProcessor2DGetParameter = nullptr;
    PFN_LocalProcessor2DGetParameterRange LocalProcessor2DGetParameterRange = nullptr;
    PFN_LocalProcessor2DSetParameter LocalProcessor2DSetParameter = nullptr;
    PFN_LocalProcessor2DExecute LocalProcessor2DExecute = nullptr;
    PFN_ImageProcessor2DInfo ImageProcessor2DInfo = nullptr;                             // optional
    PFN_ImageProcessor2DPurgeBuffers ImageProcessor2DPurgeBuffers = nullptr;             // optional
    PFN_ImageProcessor2DPurgeBuffersFromStep ImageProcessor2DPurgeBuffersFromStep = nullptr; // optional
};

class planaris2Dengine {
public:
    // Folder "." (or empty for LoadFrom) is the program folder, never the current directory.
    explicit planaris2Dengine(const std::string& folder = std::string());
    virtual ~planaris2Dengine();

    bool LoadFrom(const std::string& folder);
    bool IsLoaded() const { return m_dll.IsBound(); }

    // False without a bound library, else whether the engine reported success.
    bool SetAlgoParameter(P2DHANDLE handle, int step, int algo, int value);
    bool EnableAlgo(P2DHANDLE handle, int step, int algo, int enable);
    // Whether the left-right mirror (step 0, 10008) is on, through enabled.
    bool IsAlgoEnabled(P2DHANDLE handle, int* enabled);

    Planaris2D_DLL m_dll;
};

// Turns the processor's picture as an image record stands: rotation r quarter turns clockwise (0 to 3), then the
// horizontal mirror (once), then the vertical mirror. True when every engine call succeeded (nothing to do: true).
bool ApplyEngineOrientation(planaris2Dengine* engine, P2DHANDLE handle, int hMirror, int vMirror, int rotation);

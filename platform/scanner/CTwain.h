#pragma once
// Client of the scanner source manager: loads it at run time (TWAIN_32.so in the program folder), identifies the
// program, opens a source, enables it with the source's own window, takes each image by native transfer and hands
// it to CopyImage of the derived class. A window routes every event it receives through ProcessMessage while a
// source is enabled. Knows nothing of what the images are for. GUI thread only.
#include "ExternalLibrary.h"
#include "TwainTypes.h"

#include <QString>

class QEvent;
class QWidget;

class CTwain {
public:
    CTwain();
    CTwain(const CTwain&) = delete;
    CTwain& operator=(const CTwain&) = delete;
    // Closes the manager and frees the library when loaded.
    virtual ~CTwain();

    virtual void FillAppIdentity();
    virtual bool ChooseSourceWithDialog();
    virtual bool OpenDataSource(TW_IDENTITY* source = nullptr);
    // 0 transfer this image, 1 skip it, 2 cancel all.
    virtual int DecideTransfer(TW_IMAGEINFO& info);
    virtual bool DisableDataSource();
    virtual bool CanCloseDataSource();
    // One transferred image (a packed DIB); the block is freed after the call returns.
    virtual int CopyImage(TW_HANDLE dib, TW_IMAGEINFO& info) = 0;

    bool LoadSourceManager(QWidget* parent);
    void UnloadSourceManager();
    bool IsSourceManagerLoaded() const;
    bool CallSourceManager(TW_IDENTITY* origin, TW_IDENTITY* dest, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg,
                           TW_MEMREF data);
    void UseDefaultSource();
    void CloseDataSource();
    void CloseDSM();
    bool EnableDataSource();
    bool StartAcquisition();
    // True only when the event was the source's request to close.
    bool ProcessMessage(QEvent* msg);
    void HandleSourceEvent(TW_EVENT& event);
    void TransferImages();
    bool TransferNativeImage(TW_IMAGEINFO& info);

    // The manager library's file name, as given to ExternalLibrary (".dll" loads the ".so").
    static const char* ManagerLibraryName() { return "TWAIN_32.DLL"; }
    // [Setting] ReleaseTwain of ./info_INTRA.ini (the program folder), default 1, read at each use.
    static int ReadReleaseTwain();
    // Pauses of the unload and release steps; tests shorten them.
    static int s_nUnloadPauseMs;      // 1000 before reloading
    static int s_nReleasePauseMs;     // 1500 after a transfer
    static int s_nDisableRetryPauseMs; // 500

    ExternalLibrary m_hTwainDll;
    DSMENTRYPROC m_pDsmEntry = nullptr;
    TW_IDENTITY m_appIdentity{};
    TW_IDENTITY m_srcIdentity{};
    TW_STATUS m_status{};
    TW_UINT16 m_lastResult = TWRC_FAILURE;
    QWidget* m_hParentWnd = nullptr;
    bool m_bSourceSelected = false;
    bool m_bDsmOpen = false;
    bool m_bSourceOpen = false;
    bool m_bSourceEnabled = false;
    bool m_bModalUI = false;
};

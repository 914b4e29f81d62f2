/*
 * Lets the grid talk to the browser through the IViewerBrowser interface without including the
 * panel, tab or strip classes. Each call goes straight to one of these windows, and no answer is
 * cached, so results follow their current state. The link holds no data beyond the three pointers.
 */
#pragma once
// The browser's side of the grid's link: the grid asks the selected-patient panel, the tab window and the thumbnail
// strip through it. It holds the three weakly, so a grid that outlives one of them during shutdown asks nobody.
#include "ViewerBrowser.h"

#include <QObject>
#include <QPointer>

class CSelPatForm;
class CSWMainWnd;
class CSWThumbWnd;

class ViewerBrowserLink : public QObject, public IViewerBrowser {
    Q_OBJECT
public:
    // Each of the three windows may be null. parent is the link's owner in the usual QObject sense
    // and need not be one of them.
    ViewerBrowserLink(CSelPatForm* form, CSWMainWnd* tabs, CSWThumbWnd* strip, QObject* parent = nullptr);

    // Has no effect without a panel; IsLoadingBusy() then stays false even after a call with true.
    void SetLoadingBusy(bool busy) override;
    bool IsLoadingBusy() const override;
    // Clears the request as it reports it, so call it only when the scroll will really be done.
    bool TakeScrollToCurrent() override;
    bool ResendCurrentPatient() override;

    void SelectTab(int tab) override;
    int CurrentTab() const override;
    bool IsTabVisible(int tab) const override;

    void ClearThumbs() override;
    void AddThumb(CMedImage* image) override;
    int ThumbCount() const override;
    // The pointer is borrowed from the strip's thumb; the caller does not own the image.
    CMedImage* ThumbImage(int index) const override;
    void SetThumbHighlight(CMedImage* image, bool on) override;
    void SetThumbProjectFile(CMedImage* image, const QString& fileName) override;
    int CurrentThumb() const override;
    void SetCurrentThumb(int index) override;
    int ThumbScrollPos() const override;
    void SetThumbScrollPos(int pos) override;
    int ThumbScrollLimit() const override;
    void EnsureThumbVisible(int index) override;
    void ScrollToThumb(int index) override;
    void RepaintThumbs() override;
    bool ThumbClickInProgress() const override;
    void AddNewImageAndShow(const IMAGE_TABLE& record) override;

    int SelectedPatientCount(PATIENT_TABLE* patient) const override;
    bool HasCurrentPatient() const override;
    bool IsConvertingCapture() const override;
    int FirstSelectedImageRow() const override;
    int GetCTImage(int index, IMAGE_TABLE* record) const override;
    int GetImage(int index, IMAGE_TABLE* record) const override;
    void OpenCTProjectByFileName(const QString& fileName) override;
    void Open3DViewer(const IMAGE_TABLE& record, int kind, bool fromLinkButton) override;
    void LaunchDAriv() override;
    void LaunchTeskCeph() override;

    void AddImageToList(const IMAGE_TABLE& record) override;
    bool FindListedPatient(const QString& patientId, PATIENT_TABLE* patient) const override;
    std::vector<IMAGE_TABLE> ImageListRecords() const override;
    std::vector<PATIENT_TABLE> PatientListRecords() const override;
    // This call and the next alter the panel's records in memory, unlike the list queries above,
    // which return copies.
    void SetListedPatientMigrateState(const QString& patientId, const QString& state) override;
    void RenameListedImageUid(const QString& oldUid, const QString& newUid) override;

private:
    // QPointer becomes null when its window is destroyed, so a new forwarding method has to test
    // it before use.
    QPointer<CSelPatForm> m_pForm;
    QPointer<CSWMainWnd> m_pTabs;
    QPointer<CSWThumbWnd> m_pStrip;
};

#pragma once
// The film print dialog (template 278): one film for the DICOM film printer composed from the viewer's loaded
// images. The user picks one of five layouts, clicks a thumbnail and then a cell to place its image, zooms and
// pans each cell, places the patient lines, hospital name and logo, sets the printer and the film parameters and
// presses Print: the cells are composed into one film file, printed by a job of its own. One object per viewer,
// opened modally per use; the settings live in section "Dicom_Print" of the main configuration file.
#include "FilmCompose.h"
#include "ImageInfo.h"
#include "JobRunner.h"
#include "dicom_print_thumbnail.h"

#include <QDialog>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QVector>

#include <functional>
#include <memory>
#include <vector>

class CDBConnection;
class CImageViewWnd;
class CImageWnd;
class CIpAddressCtrl;
class CMedImage;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QSlider;
struct CONFIG_INFO;
struct DicomPrintSettings;

class dicom_print : public QDialog {
    Q_OBJECT
public:
    enum : int {
        kIdPreview = 1102, kIdLayoutList = 1405, kIdFilmSessionLabel = 1007, kIdAETitle = 1008, kIdServer = 1406,
        kIdPort = 1010, kIdCheck = 1000, kIdFilmSize = 1002, kIdBorderDensity = 1017, kIdOrientation = 1003,
        kIdEmptyDensity = 1018, kIdDisplayFormat = 1004, kIdMagnification = 1019, kIdDestination = 1023,
        kIdMedium = 1024, kIdPriority = 1025, kIdCopies = 1026, kIdZoomSlider = 1218, kIdZoomLabel = 1413,
        kIdRealSize = 1424, kIdPatInfoPos = 1395, kIdHosNamePos = 1427, kIdLogoPath = 1408, kIdLogoBrowse = 1001,
        kIdLogoPos = 1432, kIdThumbs = 1
    };
    static constexpr int kNoCell = 7;  // an image's film cell when it is shown in none

    explicit dicom_print(QWidget* parent = nullptr);
    ~dicom_print() override;

    // The settings file (the main one unless set).
    void SetIniPath(const QString& path) { m_strIniPath = path; }
    QString IniPath() const;

    int exec() override;  // DoModal: OnInitDialog, then the modal run
    bool OnInitDialog();
    void LoadPrintSettings();
    // False (a box said why) when the settings file could not be written.
    bool SavePrintSettings();
    void OnBnClickedLogoBrowse();
    void OnBnClickedRealSize();
    void reject() override;  // OnCancel: Cancel and Esc

    // ---- layouts, cells and zoom ----
    void OnLayoutItemChanged(int item);
    void SetLayout(int columns, int rows);
    void ArrangeCells(const QRect& area);
    QRect* GetCellRect(int column, int row);
    CImageWnd* GetCellWnd(int column, int row);
    CImageWnd* Cell(int cell) const;  // the cell window of a cell number; null when the layout has none
    int UsedCellWindows() const;      // cells the layout shows: 4 in layout "3x1", else columns x rows
    void SelectCell(int cell);
    void OnCellClickEnd(int cell);
    void OnHScroll(int position);
    // The stored pixel spacing X of the image row with the UID; "0" when the database has none.
    QString DownloadQueryImageInfo(const QString& sopInstanceUid) const;

    // ---- print ----
    void OnBnClickedOk();
    // True when the film file list was built; false after the user was told why not.
    bool PrepareFilmImages();
    // Composes the cells into the film file m_strFilmPath and lists it; false (with the reason) when no film file
    // was written.
    bool ComposeFilmImage(QStringList cellJpegs, QString* error);
    void OnBnClickedCheck();
    // The last print job and connection test (tests wait for them).
    tz::JobHandle PrintJob() const { return m_printJob; }
    tz::JobHandle CheckJob() const { return m_checkJob; }
    // What the last print job returned once it settled (1 printed, 0 not); -1 before.
    int LastPrintResult() const { return m_nPrintResult; }
    // Where the working copies, cell pictures and film files are written.
    QString WorkingFolder() const;

    // ---- filled by the viewer's command before each opening ----
    CDBConnection* m_pDB = nullptr;
    CONFIG_INFO* m_pConfig = nullptr;
    IMAGE_INFO m_ImageInfo;
    std::vector<CMedImage*> m_arrImages;  // the viewer's images (not owned)

    // ---- state ----
    int m_nCurThumb = 0;
    bool m_bRealSize = false;
    float m_fRealWidthMm = 0.0f;
    std::vector<CImageWnd*> m_pCells;  // cell windows (children of the dialog); null where the layout has none
    std::vector<QRect> m_pCellRects;
    dicom_print_thumbnail* m_wndThumbs = nullptr;
    QStringList m_arrFilmFiles;
    int m_nLayoutMode = 0;
    int m_nLayoutX = 1;
    int m_nLayoutY = 1;
    int m_nZoomCell = 0;
    double m_dFitScaleX[6] = {};
    double m_dFitScaleY[6] = {};
    double m_dFitZoom[6] = {};
    double m_dZoom[6] = {1, 1, 1, 1, 1, 1};
    double m_dCurZoom[6] = {};
    int m_nZoomPercent[6] = {100, 100, 100, 100, 100, 100};
    QRect m_rcPreview;
    int m_nSelCell = -1;
    std::vector<int> m_vecUsedCells;
    QStringList m_vecCellJpegs;
    int m_nSliderCell = 10;
    QString m_strFilmPath;

    // ---- controls of template 278 ----
    QLabel* m_stcPreview = nullptr;
    QListWidget* m_lstLayout = nullptr;
    QLineEdit* m_edtFilmSessionLabel = nullptr;
    QLineEdit* m_edtAETitle = nullptr;
    CIpAddressCtrl* m_ipServer = nullptr;
    QLineEdit* m_edtPort = nullptr;
    QComboBox* m_cmbFilmSize = nullptr;
    QComboBox* m_cmbBorderDensity = nullptr;
    QComboBox* m_cmbOrientation = nullptr;
    QComboBox* m_cmbEmptyDensity = nullptr;
    QComboBox* m_cmbDisplayFormat = nullptr;
    QComboBox* m_cmbMagnification = nullptr;
    QComboBox* m_cmbDestination = nullptr;
    QComboBox* m_cmbMedium = nullptr;
    QComboBox* m_cmbPriority = nullptr;
    QComboBox* m_cmbCopies = nullptr;
    QSlider* m_sldZoom = nullptr;
    QLabel* m_stcZoom = nullptr;
    QCheckBox* m_chkRealSize = nullptr;
    QComboBox* m_cmbPatInfoPos = nullptr;
    QComboBox* m_cmbHosNamePos = nullptr;
    QLineEdit* m_edtLogoPath = nullptr;
    QComboBox* m_cmbLogoPos = nullptr;
    QPushButton* m_btnCheck = nullptr;
    QPushButton* m_btnLogoBrowse = nullptr;
    QPushButton* m_btnPrint = nullptr;
    QPushButton* m_btnCancel = nullptr;

    // The logo file chooser; tests replace it (the path chosen, empty for cancel).
    std::function<QString(QWidget*)> m_chooseLogo;

protected:
    bool event(QEvent* e) override;  // WindowProc: the cells' WM_USER+10 and WM_USER+11

private:
    void DestroyCells();
    // Cancel's and Print's releases: cells back to none, cell windows, rectangles, cell copies, the strip's entries.
    void FreePreview();
    void ShowZoomLabel(int position);
    QString m_strIniPath;
    tz::JobHandle m_printJob;
    tz::JobHandle m_checkJob;
    int m_nPrintResult = -1;
};

// Image > DICOM Printer (32958) of the viewer: the film print dialog with the viewer's images; afterwards the
// first pane shows its image again.
void OnImageDicomPrinter(CImageViewWnd* viewer);
// The film print job's work: association, printImages with the film files, release, and the boxes (those of the
// magnifier's print job). 1 when the film was printed. files and settings are the job's own copies.
int DicomFilmPrintThreadProc(CImageViewWnd* viewer, const QStringList& files, const DicomPrintSettings& settings);
// The film print dialog of a viewer (made on first use; a child of the viewer, so it lives as long as it).
dicom_print* FilmPrintDialogOf(CImageViewWnd* viewer);

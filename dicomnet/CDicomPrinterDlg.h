#pragma once
// The DICOM printer settings dialog (template 227, "DICOM Printer"): the printer's name, address, AE title and
// port, the film and image parameters, priority and copies of section "Dicom_Print". Print stores them and ends
// with OK; Check tries an association with the values shown. One object per viewer, run modally per use.
#include "JobRunner.h"

#include <QDialog>
#include <QString>
#include <QStringList>

class CIpAddressCtrl;
class QComboBox;
class QLineEdit;
class QPushButton;

namespace dicomprint {
// The section and the items of the print settings lists, in insertion order (the sorted boxes sort them).
extern const char* const kSection;  // "Dicom_Print"
QStringList FilmSizeItems();
QStringList OrientationItems();
QStringList DisplayFormatItems();
QStringList DestinationItems();
QStringList MediumItems();
QStringList DensityItems();
QStringList MagnificationItems();
QStringList PriorityItems();
} // namespace dicomprint

class CDicomPrinterDlg : public QDialog
{
    Q_OBJECT
public:
    enum : int {
        kIdFilmSessionLabel = 1015, kIdAETitle = 1308, kIdPort = 1008, kIdCopies = 1309, kIdFilmSize = 1016,
        kIdOrientation = 1002, kIdDisplayFormat = 1004, kIdBorderDensity = 1010, kIdEmptyDensity = 1011,
        kIdMagnification = 1012, kIdDestination = 1005, kIdMedium = 1006, kIdPriority = 1013, kIdServer = 1288,
        kIdCheck = 1372
    };

    explicit CDicomPrinterDlg(QWidget* parent = nullptr);

    // The settings file (the main one unless set).
    void SetIniPath(const QString& path) { m_strIniPath = path; }
    QString IniPath() const;

    int exec() override;  // DoModal: OnInitDialog, then the modal run
    bool OnInitDialog();
    void LoadPrintSettings();
    void OnBnClickedOk();
    void OnBnClickedCheck();
    // The running or last connection test (tests wait for it).
    tz::JobHandle CheckJob() const { return m_checkJob; }

    QLineEdit* m_edtFilmSessionLabel = nullptr;
    QLineEdit* m_edtAETitle = nullptr;
    QLineEdit* m_edtPort = nullptr;
    QLineEdit* m_edtCopies = nullptr;
    QComboBox* m_cmbFilmSize = nullptr;
    QComboBox* m_cmbOrientation = nullptr;
    QComboBox* m_cmbDisplayFormat = nullptr;
    QComboBox* m_cmbBorderDensity = nullptr;
    QComboBox* m_cmbEmptyDensity = nullptr;
    QComboBox* m_cmbMagnification = nullptr;
    QComboBox* m_cmbDestination = nullptr;
    QComboBox* m_cmbMedium = nullptr;
    QComboBox* m_cmbPriority = nullptr;
    CIpAddressCtrl* m_ipServer = nullptr;

private:
    void FillLists();
    QPushButton* m_btnCheck = nullptr;
    QPushButton* m_btnPrint = nullptr;
    QPushButton* m_btnCancel = nullptr;
    QString m_strIniPath;
    tz::JobHandle m_checkJob;
};

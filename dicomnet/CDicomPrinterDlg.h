#pragma once
// The DICOM printer settings dialog (template 227, "DICOM Printer"): the printer's name, address, AE title and
// port, the film and image parameters, priority and copies of section "Dicom_Print". Print stores them and ends
// with OK; Check tries an association with the values shown. One object per viewer, run modally per use.
#include "JobRunner.h"

#include <QDialog>
#include <QList>
#include <QPair>
#include <QRect>
#include <QString>
#include <QStringList>

#include <functional>

class CIpAddressCtrl;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
struct AssocParams;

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

// The film parameter boxes of a print settings dialog.
struct FilmBoxes {
    QComboBox* filmSize = nullptr;
    QComboBox* orientation = nullptr;
    QComboBox* displayFormat = nullptr;
    QComboBox* destination = nullptr;
    QComboBox* medium = nullptr;
    QComboBox* borderDensity = nullptr;
    QComboBox* emptyDensity = nullptr;
    QComboBox* magnification = nullptr;
    QComboBox* priority = nullptr;
};
// A rectangle of a dialog template in dialog units (8-point font: 1.5 by 1.625 pixels).
QRect Du(double x, double y, double w, double h);
// A label and an edit field (named by its control id) at a rectangle of the dialog.
QLabel* Label(QWidget* parent, const QString& text, const QRect& r);
QLineEdit* Edit(QWidget* parent, int id, const QRect& r);
// A drop-down box with an edit field, named by its control id.
QComboBox* NewCombo(QWidget* parent, int id, const QRect& rect);
// Fills the boxes with their items, sorted as the sorted boxes show them (the film sizes only when sortFilmSize).
void FillFilmBoxes(const FilmBoxes& boxes, bool sortFilmSize);
// Shows the stored values: the item equal to the value, else the value as typed, so that storing the dialog again
// keeps a value that is no item (typed once, or set by hand) instead of turning it into the first item.
void LoadFilmBoxes(const QString& iniPath, const FilmBoxes& boxes);
// The keys and texts the boxes store, in the order they are stored.
QList<QPair<QString, QString>> FilmBoxValues(const FilmBoxes& boxes);
// A key of the section, read as the dialogs read it (at most 259 characters).
QString ReadKey(const QString& iniPath, const char* key, const QString& def);
// Writes the pairs into the section; false (and the reason in a box owned by owner) when one could not be written.
bool WriteKeys(QWidget* owner, const QString& iniPath, const QList<QPair<QString, QString>>& values);
// The connection test of the dialogs: the AE title and the address are checked, then a job opens and releases a
// print association; done(opened) runs on the GUI thread afterwards. The button is disabled meanwhile. An invalid
// handle when nothing was started (a box said why).
tz::JobHandle StartConnectionCheck(QWidget* owner, QPushButton* button, const AssocParams& params,
                                   std::function<void(bool)> done);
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
    dicomprint::FilmBoxes Boxes() const;
    QPushButton* m_btnCheck = nullptr;
    QPushButton* m_btnPrint = nullptr;
    QPushButton* m_btnCancel = nullptr;
    QString m_strIniPath;
    tz::JobHandle m_checkJob;
};

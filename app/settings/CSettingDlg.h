#pragma once
// Program settings dialog: edits keys of ViriVedoza.ini, Keyboard.ini, Chartcall.ini and info_INTRA.ini.
// Modeless, owned by the application object for the whole run; OK stores and hides, Cancel only hides.
// Controls carry their resource id as object name (e.g. "1004").
#include "DialogFit.h"

#include <QDialog>
#include <QMap>

class QAbstractButton;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QRadioButton;
class QWidget;

class CSettingDlg : public ScreenFitDialog
{
    Q_OBJECT
public:
    explicit CSettingDlg(QWidget* parent = nullptr);
    ~CSettingDlg() override;

    // Fills every control from the configuration files and decides what is enabled and shown. Returns true.
    bool LoadSettings();
    // Stores every setting not stored at once, tells the user, then hides the dialog.
    void SaveSettings();
    // [Temperature] "Max" left by the temperature tool, -1 when none was reported.
    void SetLastMaxTemperature(int temperature);
    int GetLastMaxTemperature() const { return m_nLastMaxTemperature; }

    // True when the dialog was built with the Korean captions.
    bool IsKoreanCaptions() const { return m_bKorean; }

    // Patient information flags, kept in step with their boxes.
    int m_showphon = 0, m_showname = 0, m_showdoctorname = 0, m_showid = 0, m_showsex = 0, m_showage = 0,
        m_showbirth = 0, m_showhosname = 0, m_showdate = 0;

    // Spin 1463 of the zero-fill digits: a negative step raises the count, any other lowers it while above 1.
    void OnSpinStep(int step);

    void accept() override; // OK: SaveSettings
    void reject() override; // Cancel: hide only

public:
    struct Row; // one control bound to one key

private:
    QWidget* Ctl(int id) const { return m_ctl.value(id); }
    QComboBox* Combo(int id) const;
    QCheckBox* Check(int id) const;
    QLineEdit* Edit(int id) const;
    QString FilePath(int file) const;
    bool TemperatureApplies() const;
    void BuildUi();
    void FillDriveList();
    void LoadRow(const Row& row);
    void StoreRow(const Row& row);
    void StoreSpecial();
    void LoadSpecial();
    void OnPatientInfoClicked(int id, bool checked);
    void OnZeroFillClicked(bool checked);
    void OnZeroFillTextChanged(const QString& text);
    void UpdateEnabling();
    void ShowTwainGroup(bool on);

    QMap<int, QWidget*> m_ctl;
    QMap<int, QLabel*> m_label;
    QGroupBox* m_temperatureGroup = nullptr;
    int m_nLastMaxTemperature = -1;
    bool m_bKorean = true;
    bool m_loading = false;
};

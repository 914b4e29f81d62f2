#pragma once
// Program settings dialog: edits keys of ViriVedoza.ini, Keyboard.ini, Chartcall.ini and info_INTRA.ini.
// Modeless, owned by the application object for the whole run; OK stores and hides, Cancel only hides.
#include <QDialog>

class CSettingDlg : public QDialog
{
    Q_OBJECT
public:
    explicit CSettingDlg(QWidget* parent = nullptr);
    ~CSettingDlg() override;

    // Fills every control from the configuration files. Returns true.
    bool LoadSettings();
    // Stores every setting not stored at once, then hides the dialog.
    void SaveSettings();
    // [Temperature] "Max" left by the temperature tool, -1 when none was reported.
    void SetLastMaxTemperature(int temperature);
    int GetLastMaxTemperature() const { return m_nLastMaxTemperature; }

private:
    int m_nLastMaxTemperature = -1;
};

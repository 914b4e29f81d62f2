#pragma once
// The 3D-face chooser (dialog 277): one of the patient's face scans, picked before the program's own 3D viewer
// opens a CT.
#include <QDialog>

class SelectTrd : public QDialog {
    Q_OBJECT
public:
    explicit SelectTrd(QWidget* parent = nullptr);
    ~SelectTrd() override;
};

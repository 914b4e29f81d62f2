#pragma once
// The viewer toolbar (dialog 154).
#include "ViewPanels.h"

#include <QWidget>
#include <vector>

class QToolButton;

class CToolbarDlg : public QWidget, public IToolbarPanel {
    Q_OBJECT
public:
    explicit CToolbarDlg(QWidget* parent = nullptr);
    QWidget* Widget() override { return this; }
    void UpdateButtonsForView(int normal, int viewerOnly, int single) override;
    int LastLayoutNormal() const { return m_nLastNormal; }
    int LastLayoutViewerOnly() const { return m_nLastViewerOnly; }
    int LastLayoutSingle() const { return m_nLastSingle; }

    // The six mode buttons Select, Adjust, Zoom, Move, Draw and Measure (controls 1054, 1048, 1051, 1055, 1052,
    // 1056): ReleaseModeButtons clears every pressed flag; SetModePressed sets the flag of one control.
    void ReleaseModeButtons();
    void SetModePressed(int controlId);
    int PressedModeButton() const { return m_nPressed; }  // control id, 0 when none
private:
    std::vector<QToolButton*> m_buttons;
    int m_nPressed = 0;
    int m_nLastNormal = 1, m_nLastViewerOnly = 0, m_nLastSingle = 0;
};

#include "CToolbarDlg.h"

#include <QHBoxLayout>
#include <QToolButton>

CToolbarDlg::CToolbarDlg(QWidget* parent) : QWidget(parent)
{
    setObjectName("ToolbarDlg");
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, QColor(200, 204, 196));
    setPalette(pal);
    auto* lay = new QHBoxLayout(this);
    lay->setContentsMargins(4, 4, 4, 4);
    static const char* const kNames[] = {"Layout", "Zoom", "Pan", "Window", "Measure", "Rotate", "Reset"};
    for (const char* n : kNames) {
        auto* b = new QToolButton(this);
        b->setText(QString::fromLatin1(n));
        b->setObjectName(QStringLiteral("tb_") + QString::fromLatin1(n));
        b->setMinimumSize(48, 48);
        lay->addWidget(b);
        m_buttons.push_back(b);
    }
    lay->addStretch(1);
    resize(800, 60);
}

void CToolbarDlg::UpdateButtonsForView(int normal, int viewerOnly, int single)
{
    m_nLastNormal = normal;
    m_nLastViewerOnly = viewerOnly;
    m_nLastSingle = single;
    // In the compact modes only the first button (layout) remains.
    const bool compact = (single || (viewerOnly && !normal));
    for (size_t i = 0; i < m_buttons.size(); ++i)
        m_buttons[i]->setVisible(!compact || i == 0);
}

void CToolbarDlg::ReleaseModeButtons()
{
    m_nPressed = 0;
    update();
}

void CToolbarDlg::SetModePressed(int controlId)
{
    m_nPressed = controlId;
    update();
}

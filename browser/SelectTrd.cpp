// The 3D-face chooser.
#include "SelectTrd.h"

#include "CSelPatForm.h"

SelectTrd::SelectTrd(QWidget* parent) : QDialog(parent) {}
SelectTrd::~SelectTrd() = default;

SelectTrd* CSelPatForm::FaceChooser()
{
    if (!m_selectTrd)
        m_selectTrd = new SelectTrd(this);
    return m_selectTrd;
}

/*
 * Shows the session's messages as parentless boxes and returns MessageBox's result.
 */
#include "ViewScreen.h"

#include "MessageBox.h"

int CViewScreen::ShowMessage(const QString& text, const QString& caption, unsigned type)
{
    return MessageBox(nullptr, text, caption, type);
}

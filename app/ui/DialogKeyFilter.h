#pragma once
// Key filter of the small dialogs: Escape, Space and Alt key presses never reach the dialog's own key
// handling (Escape does not cancel, Space does not press the focused button); Enter still presses the
// default button.
class QWidget;

void InstallDialogKeyFilter(QWidget* dialog);

#pragma once
// Message boxes with the Windows button and result codes. They always run on the GUI thread (a worker waits for the
// answer). Tests switch on the recording mode: no window is shown, each call is recorded and answered.
#include <QString>
#include <QWidget>

#include <functional>
#include <vector>

inline constexpr unsigned MB_OK = 0x0;
inline constexpr unsigned MB_OKCANCEL = 0x1;
inline constexpr unsigned MB_ABORTRETRYIGNORE = 0x2;
inline constexpr unsigned MB_YESNOCANCEL = 0x3;
inline constexpr unsigned MB_YESNO = 0x4;
inline constexpr unsigned MB_RETRYCANCEL = 0x5;
inline constexpr unsigned MB_ICONHAND = 0x10;
inline constexpr unsigned MB_ICONERROR = 0x10;
inline constexpr unsigned MB_ICONSTOP = 0x10;
inline constexpr unsigned MB_ICONQUESTION = 0x20;
inline constexpr unsigned MB_ICONEXCLAMATION = 0x30;
inline constexpr unsigned MB_ICONWARNING = 0x30;
inline constexpr unsigned MB_ICONASTERISK = 0x40;
inline constexpr unsigned MB_ICONINFORMATION = 0x40;
inline constexpr unsigned MB_DEFBUTTON1 = 0x0;
inline constexpr unsigned MB_DEFBUTTON2 = 0x100;
inline constexpr unsigned MB_DEFBUTTON3 = 0x200;
inline constexpr unsigned MB_SYSTEMMODAL = 0x1000;
inline constexpr unsigned MB_TOPMOST = 0x40000;

inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;
inline constexpr int IDABORT = 3;
inline constexpr int IDRETRY = 4;
inline constexpr int IDIGNORE = 5;
inline constexpr int IDYES = 6;
inline constexpr int IDNO = 7;

namespace tz {

struct MessageBoxCall {
    QString text;
    QString caption;
    unsigned type = MB_OK;
};

// Recording mode: answer(call) gives the result; without an answer function the default button's id is returned.
void SetMessageBoxRecording(bool on, std::function<int(const MessageBoxCall&)> answer = {});
bool IsMessageBoxRecording();
std::vector<MessageBoxCall> RecordedMessageBoxes();
void ClearRecordedMessageBoxes();

// On the offscreen platform (tests) nobody can answer a box: unless recording is on, the call is recorded, a
// warning is printed and the box's escape answer (Cancel, No, or its only button) is returned at once. Tests that
// answer a real box themselves switch that off here.
void SetOffscreenMessageBoxesShown(bool shown);

// For windows of our own that close by themselves: in recording mode, or on the offscreen platform unless boxes are
// shown there, the call is recorded and true returned (the caller shows nothing); otherwise false.
bool RecordInsteadOfShowing(const MessageBoxCall& call);

// The id of the default button of a button set (MB_DEFBUTTONn chooses among them).
int DefaultButtonId(unsigned type);

} // namespace tz

// Shows a modal box and returns IDOK, IDCANCEL, IDYES, IDNO, ... The caption defaults to the application name.
int MessageBox(QWidget* parent, const QString& text, const QString& caption = QString(), unsigned type = MB_OK);
int AfxMessageBox(const QString& text, unsigned type = MB_OK);

/*
 * Answers a message box call in one of three ways: from the recorder, with the escape result on
 * the offscreen platform, or by a real QMessageBox on the GUI thread. ButtonsOf is the one table
 * from the type bits to buttons and result codes; the default button, the escape result and the
 * clicked button are all looked up in it. The process-wide Recorder is read and changed under its
 * mutex, which MessageBox gives up before it calls the answer function or shows a box.
 */
#include "MessageBox.h"

#include "WindowMessage.h"

#include <QApplication>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>

#include <mutex>

namespace tz {
namespace {

// The recorded calls pile up until ClearRecordedMessageBoxes; switching the recording on or off
// does not empty them.
struct Recorder {
    std::mutex mutex;
    bool on = false;
    bool offscreenShown = false;
    std::function<int(const MessageBoxCall&)> answer;
    std::vector<MessageBoxCall> calls;
};

Recorder& Rec()
{
    static Recorder r;
    return r;
}

// The order of the pairs matters, since the MB_DEFBUTTONn index counts positions in this list.
// MB_OK and unknown values give the single OK button, so the list is not empty and element 0 can
// be used as a fallback.
std::vector<std::pair<QMessageBox::StandardButton, int>> ButtonsOf(unsigned type)
{
    using B = QMessageBox;
    switch (type & 0xF) {
    case MB_OKCANCEL:
        return {{B::Ok, IDOK}, {B::Cancel, IDCANCEL}};
    case MB_ABORTRETRYIGNORE:
        return {{B::Abort, IDABORT}, {B::Retry, IDRETRY}, {B::Ignore, IDIGNORE}};
    case MB_YESNOCANCEL:
        return {{B::Yes, IDYES}, {B::No, IDNO}, {B::Cancel, IDCANCEL}};
    case MB_YESNO:
        return {{B::Yes, IDYES}, {B::No, IDNO}};
    case MB_RETRYCANCEL:
        return {{B::Retry, IDRETRY}, {B::Cancel, IDCANCEL}};
    default:
        return {{B::Ok, IDOK}};
    }
}

// What closing the box without a button gives: Cancel when there is one, else the only button.
int EscapeResult(unsigned type)
{
    const auto buttons = ButtonsOf(type);
    for (const auto& b : buttons)
        if (b.second == IDCANCEL)
            return IDCANCEL;
    if (buttons.size() == 1)
        return buttons.front().second;
    // Two sets get here, having several buttons and no Cancel: MB_YESNO gives IDNO,
    // MB_ABORTRETRYIGNORE gives IDABORT.
    return (type & 0xF) == MB_YESNO ? IDNO : IDABORT;
}

} // namespace

void SetMessageBoxRecording(bool on, std::function<int(const MessageBoxCall&)> answer)
{
    std::lock_guard<std::mutex> g(Rec().mutex);
    Rec().on = on;
    Rec().answer = std::move(answer);
}

bool IsMessageBoxRecording()
{
    std::lock_guard<std::mutex> g(Rec().mutex);
    return Rec().on;
}

std::vector<MessageBoxCall> RecordedMessageBoxes()
{
    std::lock_guard<std::mutex> g(Rec().mutex);
    return Rec().calls;
}

void ClearRecordedMessageBoxes()
{
    std::lock_guard<std::mutex> g(Rec().mutex);
    Rec().calls.clear();
}

void SetOffscreenMessageBoxesShown(bool shown)
{
    std::lock_guard<std::mutex> g(Rec().mutex);
    Rec().offscreenShown = shown;
}

bool RecordInsteadOfShowing(const MessageBoxCall& call)
{
    std::lock_guard<std::mutex> g(Rec().mutex);
    // False only when recording is off and either boxes are shown offscreen or the platform is a
    // real one.
    if (!Rec().on && (Rec().offscreenShown || QGuiApplication::platformName() != QLatin1String("offscreen")))
        return false;
    Rec().calls.push_back(call);
    return true;
}

int DefaultButtonId(unsigned type)
{
    const auto buttons = ButtonsOf(type);
    // Bits 8 to 11 hold the index: MB_YESNOCANCEL | MB_DEFBUTTON2 is 0x103, index 1, so IDNO. An
    // index past the set, as in MB_OK | MB_DEFBUTTON3, falls back to the first button.
    const size_t idx = (type >> 8) & 0xF;
    return buttons[idx < buttons.size() ? idx : 0].second;
}

} // namespace tz

int MessageBox(QWidget* parent, const QString& text, const QString& caption, unsigned type)
{
    {
        tz::Recorder& r = tz::Rec();
        std::unique_lock<std::mutex> g(r.mutex);
        if (r.on) {
            tz::MessageBoxCall call{text, caption, type};
            r.calls.push_back(call);
            // The function is copied and the lock released before the call, because the answer may
            // itself open a message box or read the records, and the mutex is not recursive.
            auto answer = r.answer;
            g.unlock();
            return answer ? answer(call) : tz::DefaultButtonId(type);
        }
        if (!r.offscreenShown && QGuiApplication::platformName() == QLatin1String("offscreen")) {
            r.calls.push_back(tz::MessageBoxCall{text, caption, type});
            g.unlock();
            qWarning("message box on the offscreen platform answered at once: %s", qPrintable(text));
            return tz::EscapeResult(type);
        }
    }
    // This result stands when no box can be shown or no button of the set was clicked.
    int result = tz::EscapeResult(type);
    // The parent may be destroyed while a worker waits for its turn on the GUI thread; the guard
    // is then null and the box has no parent.
    QPointer<QWidget> parentGuard(parent);
    tz::RunOnGuiThread([&] {
        // QMessageBox is a widget and needs a QApplication; a plain core or GUI application object
        // is not enough.
        if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
            return;
        QMessageBox box(parentGuard.data());
        box.setText(text);
        box.setWindowTitle(caption.isEmpty() ? QApplication::applicationDisplayName() : caption);
        switch (type & 0xF0) {
        case MB_ICONHAND:
            box.setIcon(QMessageBox::Critical);
            break;
        case MB_ICONQUESTION:
            box.setIcon(QMessageBox::Question);
            break;
        case MB_ICONEXCLAMATION:
            box.setIcon(QMessageBox::Warning);
            break;
        case MB_ICONASTERISK:
            box.setIcon(QMessageBox::Information);
            break;
        default:
            break;
        }
        const auto buttons = tz::ButtonsOf(type);
        for (const auto& b : buttons)
            box.addButton(b.first);
        const size_t def = (type >> 8) & 0xF;
        box.setDefaultButton(buttons[def < buttons.size() ? def : 0].first);
        if (type & (MB_TOPMOST | MB_SYSTEMMODAL))
            box.setWindowFlag(Qt::WindowStaysOnTopHint);
        box.exec();
        QAbstractButton* clicked = box.clickedButton();
        // Compares button objects to get back from the clicked one to its result code.
        for (const auto& b : buttons)
            if (clicked && clicked == box.button(b.first))
                result = b.second;
    });
    return result;
}

int AfxMessageBox(const QString& text, unsigned type)
{
    return MessageBox(nullptr, text, QString(), type);
}

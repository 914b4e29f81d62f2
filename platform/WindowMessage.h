#pragma once
// Window messages inside the program: one event type carrying (message id, wParam, lParam), posted (async,
// thread-safe) or sent (synchronous, the receiver's result returned). A receiver handles it in event() or
// customEvent(): check e->type() == WindowMessageEvent::EventType(), then read message(), wParam(), lParam() and
// optionally SetResult().
#include <QEvent>
#include <QObject>

#include <cstdint>
#include <functional>

using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
using LRESULT = std::intptr_t;
using UINT = unsigned int;

inline constexpr UINT WM_USER = 0x0400;
// A menu or button command; the command id in the low word of wParam.
inline constexpr UINT WM_COMMAND = 0x0111;

class WindowMessageEvent : public QEvent {
public:
    WindowMessageEvent(UINT message, WPARAM wParam, LPARAM lParam);
    static QEvent::Type EventType();

    UINT message() const { return m_message; }
    WPARAM wParam() const { return m_wParam; }
    LPARAM lParam() const { return m_lParam; }
    LRESULT result() const { return m_result; }
    void SetResult(LRESULT r) { m_result = r; }

private:
    UINT m_message;
    WPARAM m_wParam;
    LPARAM m_lParam;
    LRESULT m_result = 0;
};

namespace tz {

// Queues the message to the receiver's thread; false when the receiver is null.
bool PostMessage(QObject* receiver, UINT message, WPARAM wParam = 0, LPARAM lParam = 0);

// Delivers the message and returns the receiver's result. From another thread it waits for the receiver's thread,
// so never send from the GUI thread to a worker that may be waiting on the GUI thread.
LRESULT SendMessage(QObject* receiver, UINT message, WPARAM wParam = 0, LPARAM lParam = 0);

// Runs the call on the GUI thread and waits for it (directly when already there, or when there is no application).
void RunOnGuiThread(const std::function<void()>& call);

template <typename R>
R RunOnGuiThreadResult(const std::function<R()>& call)
{
    R r{};
    RunOnGuiThread([&] { r = call(); });
    return r;
}

bool IsGuiThread();

} // namespace tz

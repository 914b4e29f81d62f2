#pragma once
// A mouse loop of the grid's own, run while the mouse is held: the pointer moves and the left-button release go to
// the handlers wherever they are delivered; every other event goes its usual way (nothing is dropped).
#include <QObject>
#include <QPoint>
#include <functional>

class QWidget;

class PointerLoop : public QObject {
public:
    enum Outcome { Released, Ended, Abandoned };
    // A move, in global coordinates; true ends the loop (Ended).
    std::function<bool(const QPoint& global)> onMove;
    // Runs until the left release (Released, its global point into *releasedAt), until onMove ends it, or until
    // the owner goes away or the program quits (Abandoned).
    Outcome Run(QWidget* owner, QPoint* releasedAt = nullptr);

protected:
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    void End(Outcome outcome);
    class QEventLoop* m_loop = nullptr;
    Outcome m_outcome = Abandoned;
    bool m_running = false;
    QPoint m_releasedAt;
};

#pragma once
// Driving the film print dialog as staff do: clicks on its widgets, and work done once the modal dialog is up.
#include "dicom_print.h"

#include <QApplication>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>

namespace film_dialog {

// Clicks a widget's point as staff do.
inline void Click(QWidget* w, const QPoint& at)
{
    QTest::mouseClick(w, Qt::LeftButton, {}, at);
    QCoreApplication::processEvents();
}

// Answers the film print dialog once it is up; the flag is set once answered.
inline std::shared_ptr<bool> AnswerFilmDialog(const std::function<void(dicom_print*)>& work)
{
    auto answered = std::make_shared<bool>(false);
    auto* poll = new QTimer;
    QObject::connect(poll, &QTimer::timeout, poll, [poll, work, answered] {
        auto* dlg = qobject_cast<dicom_print*>(QApplication::activeModalWidget());
        if (!dlg || !dlg->isVisible())
            return;
        poll->stop();
        poll->deleteLater();
        work(dlg);
        *answered = true;
    });
    poll->start(20);
    return answered;
}

}  // namespace film_dialog

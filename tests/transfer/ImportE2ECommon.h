#pragma once
// The real main view with the patient page open on P1 and the second patient P2 listed below him.
#include "viewer_e2e/ViewerE2ECommon.h"

#include <QTimer>

#include <functional>

// P1's page settled, then the patient list holding P1 and P2 (nobody selected, no patient shown); null on failure.
inline CSelPatForm* OpenWithSecondPatient(e2e::EndToEnd& e)
{
    if (!InsertPatient(e.bdb.db, MakePatient("P2", "Second Patient"), QString()))
        return nullptr;
    CSelPatForm* form = e.OpenPatientPage("P1");
    PATIENT_TABLE p1, p2;
    if (!form || ReadPatient(e.bdb.db, "P1", &p1) != DB_FOUND || ReadPatient(e.bdb.db, "P2", &p2) != DB_FOUND)
        return nullptr;
    form->FillPatientList({p1, p2});
    return form;
}

// Runs `drive` on the dialog of type Dlg once a view command has it on screen, then waits for its run to end and
// closes it with `close` whatever the checks did. The polling ends with the guard.
template <class Dlg>
struct DriveDialog {
    bool ran = false;
    int polls = 0;
    QObject guard;
    std::function<void(Dlg&)> drive;
    std::function<void(Dlg&)> close;

    DriveDialog(std::function<void(Dlg&)> d, std::function<void(Dlg&)> c) : drive(std::move(d)), close(std::move(c))
    {
        Poll();
    }
    static Dlg* Shown()
    {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* dlg = qobject_cast<Dlg*>(w); dlg && dlg->isVisible())
                return dlg;
        return nullptr;
    }
    void Poll()
    {
        QTimer::singleShot(20, &guard, [this] {
            Dlg* dlg = Shown();
            if (!dlg) {
                if (++polls < 1500)
                    Poll();
                return;
            }
            ran = true;
            drive(*dlg);
            EXPECT_TRUE(QTest::qWaitFor([dlg] { return !dlg->IsBusy(); }, 60000)) << "the dialog's job did not end";
            if (dlg->isVisible())
                close(*dlg);
        });
    }
};

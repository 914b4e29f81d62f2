#pragma once
// The wait cursor of a DICOM command. It may be held on a worker (the image list's send): the cursor itself always
// changes on the GUI thread. Boxes end it while they are shown (Suspend) and it comes back after them. Boxes and
// log lines of the DICOM commands.
#include <QString>

class DicomWaitCursor
{
public:
    DicomWaitCursor();
    ~DicomWaitCursor();
    DicomWaitCursor(const DicomWaitCursor&) = delete;
    DicomWaitCursor& operator=(const DicomWaitCursor&) = delete;

    // Ends the calling thread's wait cursors for as long as it lives (nothing when none is held).
    class Suspend
    {
    public:
        Suspend();
        ~Suspend();
        Suspend(const Suspend&) = delete;
        Suspend& operator=(const Suspend&) = delete;

    private:
        int m_held = 0;
    };

    // Wait cursors the calling thread holds now.
    static int Held();
};

class CImageViewWnd;
struct CONFIG_INFO;

#include <QWidget>

// The one dialog of a kind a window keeps for its life: made on first use as its child.
template <class Dialog>
Dialog* OwnedDialog(QWidget* owner)
{
    auto* dlg = owner->findChild<Dialog*>(QString(), Qt::FindDirectChildrenOnly);
    return dlg ? dlg : new Dialog(owner);
}

// The output commands refuse staff without output rights (authority 0): box (20, 25) and true.
bool RefuseWithoutOutputRights(QWidget* owner, const CONFIG_INFO* cfg);

// A box of a DICOM command (from any thread; shown on the GUI thread) with the wait cursor ended around it.
int DicomBox(QWidget* owner, const QString& text, const QString& caption);
// The same as a plain application box (the client's own "[ERR] ..." texts).
int DicomPlainBox(const QString& text, unsigned type = 0);
// A line in the view's day log (nothing for a grid without a view).
void DicomLog(CImageViewWnd* viewer, const QString& text);

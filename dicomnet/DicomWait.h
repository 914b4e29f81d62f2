#pragma once
#include <QString>
// The wait cursor of a DICOM command. It may be held on a worker (the image list's send): the cursor itself always
// changes on the GUI thread. Boxes end it while they are shown (Suspend) and it comes back after them.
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

class CToolbarDlg;

// The toolbar's progress bar and caption of a send, changed on the GUI thread (posted when the caller is a worker,
// in the order of the calls); nothing without a toolbar.
namespace SendProgress {
// Shows the bar with the range 0..total at 0 and the caption.
void Begin(CToolbarDlg* toolbar, int total, const QString& caption);
// Steps the bar by one.
void Step(CToolbarDlg* toolbar);
void Caption(CToolbarDlg* toolbar, const QString& caption);
void Hide(CToolbarDlg* toolbar);
// "%s ( %d / %d )"
QString Text(const QString& text, int index, int count);
} // namespace SendProgress

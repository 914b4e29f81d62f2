/*
 * Turns a toolbar press into a compare-view switch or into the start of a 3D viewer or outside
 * program. Selection checks stop the call with a message box when the browser does not have one
 * patient selected. CallLinkedProgram then branches on the entry's kind code: it hands a fetched
 * image record to the browser, lets the browser launch a program, or runs the configured path
 * itself. Kind -1 and a CT-projection thumbnail are dealt with before the patient check.
 */
#include "LinkedPrograms.h"
#include "AppConfig.h"
#include "CImageViewWnd.h"
#include "CMedImage.h"
#include "CONFIG_INFO.h"
#include "MessageBox.h"
#include "Paths.h"
#include "Process.h"
#include "ViewerBrowser.h"

#include <QFileInfo>

namespace {

// The patient list must hold exactly one selected row; otherwise the refusal is shown and false returned.
bool OnePatientSelected(CImageViewWnd* grid, IViewerBrowser* browser, const QString& caption)
{
    const int count = browser->SelectedPatientCount(nullptr);
    if (count == 0) {
        ::MessageBox(grid, GetMultiString(20, 12), caption, MB_OK);
        return false;
    }
    if (count > 1) {
        ::MessageBox(grid, GetMultiString(20, 13), caption, MB_OK);
        return false;
    }
    return true;
}

} // namespace

int ToggleCompareView(CImageViewWnd* grid, IViewerBrowser* browser)
{
    if (!grid || !browser)
        return 0;
    const QString caption = GetMultiString(20, 11);
    if (!OnePatientSelected(grid, browser, caption))
        return 0;
    if (grid->m_arrLoaded.empty()) {
        ::MessageBox(grid, GetMultiString(18, 50), caption, MB_OK);
        return 0;
    }
    tz::SendMessage(grid, WM_VIEWER_ONLY_TOGGLE, 0, 0);
    return 0;
}

int CallLinkedProgram(CImageViewWnd* grid, IViewerBrowser* browser, int index)
{
    CONFIG_INFO* cfg = grid ? grid->Config() : nullptr;
    if (!cfg || index < 0 || index >= kMaxViewers)
        return 0;
    const int kind = cfg->m_nViewerKind[index];
    const QString path = cfg->m_strViewerPath[index];
    // A plain program needs no patient, so it starts before the temp folder, the current-viewer
    // index or the browser comes into play, and works with a null browser.
    if (kind == -1) {
        RunLinkedProgramPath(path);
        return 0;
    }
    CreateTempDownFolder();
    cfg->m_nCur3DViewer = index;
    if (!browser)
        return 0;

    // The CT-projection grid opens the project of the thumbnail in view, whatever the entry's kind.
    if (grid->m_nViewMode == kModeCtProjection) {
        // Without a current thumbnail or an image behind it, control falls through to the patient
        // check.
        const int current = browser->CurrentThumb();
        if (const CMedImage* image = current >= 0 ? browser->ThumbImage(current) : nullptr) {
            browser->OpenCTProjectByFileName(image->m_strFileName);
            return 0;
        }
    }

    if (!OnePatientSelected(grid, browser, GetMultiString(20, 11)))
        return 0;

    const bool ctImage = kind == 0 || kind == 1 || kind == 2 || kind == 8;
    const bool anyImage = kind == 3 || kind == 4 || kind == 6;
    if (ctImage || anyImage) {
        const int row = browser->FirstSelectedImageRow();
        IMAGE_TABLE record;
        // Answers 0 and -1 share one message, -2 has its own, and 1 opens the viewer; other values
        // end silently.
        const int answer = ctImage ? browser->GetCTImage(row, &record) : browser->GetImage(row, &record);
        const QString caption = GetMultiString(20, 14);
        if (answer == 0 || answer == -1)
            ::MessageBox(grid, GetMultiString(20, 15), caption, MB_OK);
        else if (answer == -2)
            ::MessageBox(grid, GetMultiString(20, 16), caption, MB_OK);
        else if (answer == 1)
            browser->Open3DViewer(record, kind, true);
        return 0;
    }
    if (kind == 5)
        browser->LaunchDAriv();
    else if (kind == 7)
        browser->LaunchTeskCeph();
    else
        RunLinkedProgramPath(path);
    return 0;
}

bool RunLinkedProgramPath(const QString& storedPath)
{
    if (storedPath.trimmed().isEmpty())
        return false;
    // isFile also turns down folders and missing paths before a process is started.
    const QFileInfo program(tz::ToNativePath(storedPath.trimmed()));
    if (!program.isFile())
        return false;
    const pid_t pid = tz::StartProcess(program.absoluteFilePath(), {}, program.absolutePath());
    if (pid < 0)
        return false;
    // Nobody waits for the program, so the pid is given up here; true means started, not finished.
    tz::ReleaseProcess(pid);
    return true;
}

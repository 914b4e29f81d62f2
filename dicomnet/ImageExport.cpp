/*
 * Writes the images of the selected panes to disk under one name the user picks. OnImageExport
 * first pairs every selected pane with its loaded row and listed patient, and one failed lookup
 * ends the whole export before the dialog opens. The dialog then yields a path and a kind; the
 * path is cut to a base, and each pane gets its own path from that base. A kind is a filter's
 * position plus one, so the extension table and the filter list must keep the same order. Failed
 * files are collected and do not stop the rest.
 */
#include "ImageExport.h"

#include "AppConfig.h"
#include "CImageViewWnd.h"
#include "CImageWnd.h"
#include "CMedImage.h"
#include "CONFIG_INFO.h"
#include "DicomWait.h"
#include "ImageStore.h"
#include "IniFile.h"
#include "LogFile.h"
#include "MessageBox.h"
#include "ViewerBrowser.h"

#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QRegularExpression>

namespace {

// The extensions of the kinds 1..4, in the order of the dialog's filters.
const char* const kKindExtensions[] = {"jpg", "bmp", "tif", "dcm"};

// Gives the extension with its dot, so kind 3 becomes ".tif"; a kind outside 1 to 4 gives an empty
// string instead of reading past the table.
QString KindExtension(int kind)
{
    return kind >= 1 && kind <= 4 ? QLatin1Char('.') + QLatin1String(kKindExtensions[kind - 1]) : QString();
}

// One selected pane with its loaded row and listed patient.
struct ExportPane {
    // Borrowed from the viewer, not owned here.
    CImageWnd* pane = nullptr;
    // Index in the grid, not among the selected panes; ExportPanePath treats 0 specially.
    int position = 0;
    IMAGE_TABLE row;
    PATIENT_TABLE patient;
};

// The save dialog; true with the chosen path and kind when the user accepted it.
bool RunExportDialog(QWidget* parent, const QString& proposed, QString* chosen, int* kind)
{
    const QStringList filters = ExportNameFilters();
    QFileDialog dialog(parent, QStringLiteral("Export Image"));
    dialog.setObjectName(QStringLiteral("ExportImageDialog"));
    // Our own dialog on every desktop, so that it can be driven like every other window of the program.
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setNameFilters(filters);
    dialog.setDefaultSuffix(QStringLiteral("jpg"));
    // The overwrite question asks about the file that will be written: the suffix follows the chosen kind.
    QObject::connect(&dialog, &QFileDialog::filterSelected, &dialog, [&dialog, &filters](const QString& filter) {
        // Both captured references outlive the connection's use, because the signal only fires
        // while exec runs below.
        const int at = int(filters.indexOf(filter));
        if (at >= 0)
            dialog.setDefaultSuffix(QLatin1String(kKindExtensions[at]));
    });
    dialog.selectFile(proposed);
    if (dialog.exec() != QDialog::Accepted)
        return false;
    const QStringList files = dialog.selectedFiles();
    if (files.isEmpty() || files.first().isEmpty())
        return false;
    *chosen = files.first();
    *kind = int(filters.indexOf(dialog.selectedNameFilter())) + 1;
    // A filter text that is not in the list gives index -1 and so kind 0, which falls back to
    // JPEG.
    if (*kind < 1)
        *kind = 1;
    return true;
}

} // namespace

// Builds the name from the row and patient, then cleans it. Type 5 with id "P7", name "DOE", date
// "20240102", time "101530" and type "CR" gives "P7_DOE_20240102_1015_CR". The values go into one
// arg call so that a "%1" inside a name is not taken for a placeholder.
QString ProposedExportName(int saveFileType, const IMAGE_TABLE& image, const PATIENT_TABLE& patient)
{
    const QString& id = patient.PATIENT_ID;
    const QString& name = patient.PATIENT_NAME;
    const QString& date = image.STUDY_DATE;
    const QString& type = image.TYPE_NAME;
    QString text;
    switch (saveFileType) {
    case 2: text = name; break;
    case 3: text = QStringLiteral("%1_%2").arg(name, id); break;
    case 4: text = id; break;
    case 5: text = QStringLiteral("%1_%2_%3_%4_%5").arg(id, name, date, image.STUDY_TIME.left(4), type); break;
    case 6: text = QStringLiteral("%1_%2").arg(name, date); break;
    case 7: text = QStringLiteral("%1_%2_%3").arg(type, id, date); break;
    default: text = QStringLiteral("%1_%2_%3_%4").arg(id, name, date, type); break;
    }
    // Names and ids come from outside: the proposal stays one component of the folder the user chooses.
    QString safe;
    safe.reserve(text.size());
    // Replacement is one character for one. The category test for format characters also catches
    // invisible ones such as text direction marks; the line and paragraph separators have
    // categories of their own and need naming.
    for (const QChar c : text) {
        const bool separator = c == QLatin1Char('/') || c == QLatin1Char('\\');
        const bool control = c.category() == QChar::Other_Control || c.category() == QChar::Other_Format ||
                             c == QChar::LineSeparator || c == QChar::ParagraphSeparator;
        safe += separator || control ? QLatin1Char('_') : c;
    }
    // A whole run becomes a single "_": "a..b" turns into "a_b". Single dots survive, which is why
    // a name of just "." is handled separately below.
    static const QRegularExpression dots(QStringLiteral("\\.{2,}"));
    safe.replace(dots, QStringLiteral("_"));
    if (safe == QLatin1String("."))
        safe = QStringLiteral("_");
    return safe;
}

// With panes 0, 2 and 3 selected and base "x" the paths are "x", "x_1" and "x_2"; with panes 1 and
// 3 they are "x_0" and "x_1".
QString ExportPanePath(const QString& base, int selectedCount, int gridPosition, int k)
{
    if (selectedCount <= 1 || gridPosition == 0)
        return base;
    return QStringLiteral("%1_%2").arg(base).arg(k);
}

// "Doe.J.JPG" gives "Doe.J", while "Doe.J" stays whole because "J" is no known extension.
QString ExportBaseOf(const QString& chosenPath)
{
    const qsizetype nameAt =
        std::max(chosenPath.lastIndexOf(QLatin1Char('/')), chosenPath.lastIndexOf(QLatin1Char('\\'))) + 1;
    const qsizetype dot = chosenPath.lastIndexOf(QLatin1Char('.'));
    // Covers a name without a dot, a dot that belongs to a folder ("/out/a.b/scan": dot 6, name at
    // 9) and a name that starts with its only dot.
    if (dot <= nameAt)
        return chosenPath;
    const QString extension = chosenPath.mid(dot + 1);
    for (const char* known : kKindExtensions)
        if (extension.compare(QLatin1String(known), Qt::CaseInsensitive) == 0)
            return chosenPath.left(dot);
    return chosenPath;
}

QStringList ExportNameFilters()
{
    // "Jpeg File(*.jpg)|*.jpg|Bmp Files(*.bmp)|*.bmp|Tiff File(*.tif)|*.tif|Dicom Files(*.dcm)|*.dcm||"
    return {QStringLiteral("Jpeg File(*.jpg)"), QStringLiteral("Bmp Files(*.bmp)"), QStringLiteral("Tiff File(*.tif)"),
            QStringLiteral("Dicom Files(*.dcm)")};
}

int FindLoadedRow(const std::vector<IMAGE_TABLE>& rows, const QString& imagePath, const QString& sopInstanceUid)
{
    const QString name = tz::store::FileNameOf(imagePath);
    if (name.isEmpty())
        return -1;
    // Kept as the fallback for when no row of that name carries the UID.
    int first = -1;
    for (size_t i = 0; i < rows.size(); ++i) {
        if (rows[i].FILE_NAME != name)
            continue;
        // An empty UID must not count as a match, or rows that also lack one would be taken as
        // identified.
        if (!sopInstanceUid.isEmpty() && rows[i].SOPINSTANCE_UID == sopInstanceUid)
            return int(i);
        if (first < 0)
            first = int(i);
    }
    return first;
}

void OnImageExport(CImageViewWnd* viewer)
{
    if (!viewer)
        return;
    CONFIG_INFO* cfg = viewer->Config();
    if (RefuseWithoutOutputRights(viewer, cfg))
        return;
    IViewerBrowser* browser = viewer->Browser();
    std::vector<ExportPane> selected;
    for (int i = 0; i < viewer->m_nCols * viewer->m_nRows; ++i) {
        CImageWnd* pane = viewer->Pane(i);
        // Panes that are not selected or show no image are passed over without a message.
        if (!pane || !pane->m_bActive || !pane->Image())
            continue;
        const CMedImage* image = pane->Image();
        const int at = FindLoadedRow(viewer->m_LoadList, image->m_strFilePath, image->m_Info.SOPInstanceUID);
        // Returning here drops the panes already collected, so a partial export cannot start.
        if (at < 0) {
            ::MessageBox(viewer, GetMultiString(19, 131), QString(), MB_OK);
            return;
        }
        ExportPane e;
        e.pane = pane;
        e.position = i;
        e.row = viewer->m_LoadList[size_t(at)];
        if (!browser || !browser->FindListedPatient(e.row.PATIENT_ID, &e.patient)) {
            ::MessageBox(viewer, GetMultiString(20, 2), QString(), MB_OK);
            return;
        }
        selected.push_back(e);
    }
    if (selected.empty())
        return;

    const QString ini = GetMainIniPath();
    const int fileType = GetPrivateProfileInt(QStringLiteral("SETTING"), QStringLiteral("SaveFileType"), 1, ini);
    // With several panes the proposal comes from the last selected one in grid order.
    const QString proposed = ProposedExportName(fileType, selected.back().row, selected.back().patient);
    QString chosen;
    int kind = 1;
    if (!RunExportDialog(viewer, proposed, &chosen, &kind))
        return;

    const bool patientInfo = GetPrivateProfileInt(QStringLiteral("SAVE"), QStringLiteral("SavePatientInfo"), 0, ini) != 0;
    const QString base = ExportBaseOf(chosen);
    const int count = int(selected.size());
    QStringList unwritten;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // Rises with each pane tried, even when its file fails, so a failure leaves a gap in the
    // numbers and the later names stay the same.
    int k = 0;
    for (const ExportPane& e : selected) {
        const QString path = ExportPanePath(base, count, e.position, k++);
        const QString file = path + KindExtension(kind);
        // ExportImage gets the path without extension; a pane counts as written only if the call
        // succeeds and the file with the extension is really there.
        const bool written = e.pane->ExportImage(path, kind, cfg->m_strHospitalName, cfg->m_bPrintHospitalName,
                                                 patientInfo) &&
                             QFileInfo(file).isFile();
        if (!written) {
            WriteProgramLog(QStringLiteral("[export] not written: ") + file);
            unwritten << file;
        }
    }
    // Override cursors stack up, so this one has to come off before either message box opens.
    QApplication::restoreOverrideCursor();

    if (!unwritten.isEmpty()) {
        ::MessageBox(viewer, GetMultiString(19, 136) + unwritten.join(QLatin1Char('\n')), GetMultiString(20, 61),
                     MB_OK | MB_ICONWARNING);
        return;
    }
    // Reached only when every file was written.
    viewer->SetTimer(1, 1000);
    ::MessageBox(viewer, GetMultiString(20, 62), GetMultiString(20, 61), MB_OK);
}

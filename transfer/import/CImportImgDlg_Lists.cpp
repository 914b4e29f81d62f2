// The import dialog's list of stored images, the preview of a row and the type combos.
#include "CImportImgDlg.h"

#include "AppConfig.h"
#include "CDBConnection.h"
#include "CImageWnd.h"
#include "CMedImage.h"
#include "CONFIG_INFO.h"
#include "FaceThumbnail.h"
#include "FileUtil.h"
#include "ImageData.h"
#include "ImageFiles.h"
#include "ImageStore.h"
#include "MessageBox.h"
#include "Paths.h"
#include "SysUtil.h"

#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QFileInfo>
#include <QPushButton>

namespace {

// The test is case-sensitive, so the caller passes a name already in lower case and a lower-case
// suffix.
bool EndsWith(const QString& lowerName, const char* suffix)
{
    return lowerName.endsWith(QLatin1String(suffix));
}

// "face.trd" -> "face.bmp": the last three letters only, the rest of the name as it is; a scan named otherwise
// gets ".bmp" added, so that its bitmap never takes the name of another file.
QString ProgramBitmap(const char* name)
{
    return tz::ProgramFolder() + QLatin1Char('/') + QLatin1String(name);
}

}  // namespace

// Rebuilds the list from the database, group by group: CT volumes, then CT projections, then the
// rest. The texts are in column order, and PreviewPathOf later reads them back through the kCol
// constants, so a column moved here must move there too. Without a database the list stays empty.
void CImportImgDlg::FillExistingImageList()
{
    m_listImport->clear();
    if (!m_pDB)
        return;
    // The row number runs on across the three groups and does not restart at each one.
    int number = 0;
    const ImageGroup groups[] = {ImageGroup::CtVolumes, ImageGroup::CtProjections, ImageGroup::Others};
    for (ImageGroup group : groups) {
        std::vector<IMAGE_TABLE> images;
        QString error;
        if (!ReadImportListImages(*m_pDB, m_patient.PATIENT_ID, group, &images, &error)) {
            ::MessageBox(this, GetMultiString(20, 23) + error, GetMultiString(20, 22));
            // Rows of the groups already read stay in the list; the groups after the failing one
            // are not tried.
            return;
        }
        // A projection row gets a fixed type, "02" with sub-type "00", and empty positions,
        // whatever type its record carries. PreviewPathOf picks the projection bitmap by that
        // "02".
        const bool projections = group == ImageGroup::CtProjections;
        for (const IMAGE_TABLE& r : images) {
            QStringList texts{QString::number(++number),
                              r.FILE_PATH,
                              r.FILE_NAME,
                              projections ? QStringLiteral("02") : r.TYPE_CODE,
                              projections ? QStringLiteral("CT_PROJECT") : r.TYPE_NAME,
                              projections ? QStringLiteral("00") : r.TYPE_CODE_SUB,
                              projections ? QString() : r.TYPE_NAME_SUB,
                              projections ? QString() : r.TYPE_POS1,
                              projections ? QString() : r.TYPE_POS2,
                              QString(),
                              r.SOPINSTANCE_UID,
                              QStringLiteral("CURRENT"),
                              r.IMAGE_NUM,
                              r.STORAGE_NUM,
                              group == ImageGroup::CtVolumes ? r.PROJECTINI : QString(),
                              QStringLiteral("EXIST")};
            AppendRow(texts);
        }
    }
}

// Gives the root folder of a storage number, or an empty string. A number missing from the
// configuration ends quietly, while a listed one whose root cannot be had shows a message and sets
// shareFailed, so that the caller can tell the two apart.
QString CImportImgDlg::StoredRootOf(const QString& storageNum, bool* shareFailed)
{
    if (!m_pConfig)
        return QString();
    const QString number = storageNum.trimmed();
    // Storage "0" is accepted without being in the configured list, and a failure to find its root
    // shows no message either.
    if (number != QLatin1String("0") && !m_pConfig->m_arrStorageNo.contains(number))
        return QString();
    const QString root = StorageRootOf(*m_pConfig, number, false);
    if (root.isEmpty() && number != QLatin1String("0")) {
        // The path, local path and nickname lists run parallel to the number list, so one index
        // serves them all.
        const qsizetype i = m_pConfig->m_arrStorageNo.indexOf(number);
        ::MessageBox(this,
                     StorageFailureText(m_pConfig->m_arrStoragePath.value(i), m_pConfig->m_arrStorageLocalPath.value(i),
                                        m_pConfig->m_arrStorageNickname.value(i)),
                     GetMultiString(20, 3));
        if (shareFailed)
            *shareFailed = true;
    }
    return root;
}

// Returns the path of the preview picture kept for a face scan and makes the picture only when no
// file has that path yet. The path is returned even if the making failed; the load in ShowPreview
// then reports it.
QString CImportImgDlg::FaceThumbnailFor(const QString& source)
{
    if (source.isEmpty())
        return QString();
    const QString thumbnail = FacePreviewPath(source);
    if (!QFileInfo::exists(thumbnail))
        CreateFaceThumbnail(source, thumbnail);
    return thumbnail;
}

// Picks the picture that stands for a row. The order of the tests matters: face scans come first,
// then the rest of the new rows, and what is left is known to be a stored row. An empty result
// means that no path could be formed.
QString CImportImgDlg::PreviewPathOf(int row, bool* shareFailed)
{
    const QString fileName = Text(row, kColFileName);
    const QString name = fileName.toLower();
    const QString folder = Text(row, kColFolder);
    const QString typeCode = Text(row, kColTypeCode);
    const bool isNew = Text(row, kColState) == QLatin1String("NEW");
    // A loaded file's folder is where the user picked it; a stored row's lies below its storage root.
    const auto loadedFile = [&] { return tz::JoinPath(tz::ToNativePath(folder), fileName); };
    // The root is looked up only when a branch calls this, so rows shown by a program bitmap never
    // touch the storage or raise its message.
    const auto storedFile = [&](const QString& suffix) {
        const QString root = StoredRootOf(Text(row, kColStorageNum), shareFailed);
        return root.isEmpty() ? QString() : tz::store::StoredPath(root, folder, fileName, suffix);
    };

    // A stored name that already ends in "trd" is used as it is; a stored row known as a scan only
    // by its type "10" gets ".trd" added further down.
    if ((isNew && typeCode == QLatin1String("10")) || EndsWith(name, "trd"))
        return FaceThumbnailFor(isNew ? loadedFile() : storedFile(QString()));
    if (isNew && (typeCode == QLatin1String("11") || EndsWith(name, "stl")))
        return ProgramBitmap("STL.bmp");
    // New rows stop here, so a new file of type "01" is previewed from its own picture, while a
    // stored row of that type shows the CT bitmap.
    if (isNew)
        return loadedFile();
    if (typeCode == QLatin1String("01"))
        return ProgramBitmap("ThumbCT.bmp");
    // Without a configured viewer of index 3 a projection row falls through to the last line and
    // its stored file is loaded.
    if (typeCode == QLatin1String("02") && m_pConfig && m_pConfig->FindViewerIndex(3) >= 0)
        return ProgramBitmap("ThumbCTProj.bmp");
    if (typeCode == QLatin1String("10"))
        return FaceThumbnailFor(storedFile(QStringLiteral(".trd")));
    return storedFile(QString());
}

void CImportImgDlg::OnNMClickImportList(int row, Qt::KeyboardModifiers modifiers)
{
    if (row >= 0 && row < RowCount())
        ShowPreview(row, modifiers);
}

// Acts only while the list has the keyboard focus and exactly one row is selected, so a selection
// changed from elsewhere loads no picture.
void CImportImgDlg::PreviewFocusedSelection()
{
    const std::vector<int> rows = SelectedRows();
    if (QApplication::focusWidget() == m_listImport && rows.size() == 1)
        ShowPreview(rows.front());
}

void CImportImgDlg::ShowPreview(int row)
{
    ShowPreview(row, QApplication::keyboardModifiers());
}

// Loads the picture of a row and sets the type combos to that row. The path is worked out first,
// so that a failed share leaves both the picture and the combos untouched.
void CImportImgDlg::ShowPreview(int row, Qt::KeyboardModifiers modifiers)
{
    // The user is extending a selection.
    if (modifiers & (Qt::ControlModifier | Qt::ShiftModifier))
        return;
    if (row < 0 || row >= RowCount())
        return;
    // A share that cannot be connected has shown its message; the preview stays as it was.
    bool shareFailed = false;
    const QString path = PreviewPathOf(row, &shareFailed);
    if (shareFailed)
        return;
    // The picture already on show is not loaded a second time.
    if (path == m_strPreviewPath)
        return;

    QApplication::setOverrideCursor(Qt::WaitCursor);
    SyncTypeCombos(row);
    // The window lets go of the image before its data is released; otherwise a repaint could draw
    // from freed data.
    m_wndPreview->SetImage(nullptr, false, false);
    m_imgPreview->ReleaseImage(false);

    const bool loaded = LoadStoredPicture(m_imgPreview.get(), path, QString(), m_pConfig, m_fnOnPreviewLoad);
    if (loaded) {
        m_strPreviewPath = path;
        m_imgPreview->m_bShowInfoText = false;
        m_imgPreview->DeselectAllMarks();
        m_wndPreview->SetImage(m_imgPreview.get(), false, false);
        m_imgPreview->ZoomToFit(m_wndPreview, false);
        m_wndPreview->update();
    } else {
        // Forgetting the path lets a later click on the same row try the load again.
        m_strPreviewPath.clear();
        ClearPreview();
    }
    // The wait cursor is taken back before the message box opens, so the user does not answer it
    // under an hourglass.
    QApplication::restoreOverrideCursor();
    if (!loaded && !m_imgPreview->m_strMessage.isEmpty())
        ::MessageBox(this, m_imgPreview->m_strMessage);
}

void CImportImgDlg::ClearPreview()
{
    if (m_wndPreview) {
        m_wndPreview->SetImage(nullptr, false, false);
        m_wndPreview->update();
    }
}

// The item's data is the index into m_arrImageTypes, not the position in the combo. The combos
// leave out some types, so the two numbers differ.
void CImportImgDlg::AddType(QComboBox* combo, int index, const QString& text)
{
    combo->addItem(text, index);
}

// Appends without clearing, so callers empty the combo first. The text, type name, a space and
// sub-type name, is the form that SyncTypeCombos searches for; change both together.
void CImportImgDlg::FillSubTypes(const QString& typeCode)
{
    for (size_t i = 0; i < m_arrImageTypes.size(); ++i) {
        const IMAGE_TYPE& t = m_arrImageTypes[i];
        if (t.TYPE_CODE == typeCode)
            AddType(m_comboSubType, int(i), QStringLiteral("%1 %2").arg(t.TYPE_NAME, t.TYPE_NAME_SUB));
    }
}

// Refills both combos for a row and selects its type. A row without a type name is treated as
// "Unknown" with code "00", whatever code it carries.
void CImportImgDlg::SyncTypeCombos(int row)
{
    QString name = Text(row, kColTypeName);
    if (name.isEmpty())
        name = QStringLiteral("Unknown");
    const QString subName = Text(row, kColTypeNameSub);
    const QString code = name == QLatin1String("Unknown") ? QStringLiteral("00") : Text(row, kColTypeCode);

    ClearComboBox(m_comboType);
    ClearComboBox(m_comboSubType);
    for (size_t i = 0; i < m_arrImageTypes.size(); ++i) {
        const IMAGE_TYPE& t = m_arrImageTypes[i];
        // The main combo takes the "00" entry of each type, except the two CT types, which cannot
        // be chosen by hand for a row.
        if (t.TYPE_CODE_SUB == QLatin1String("00") && t.TYPE_NAME != QLatin1String("CT_3D") &&
            t.TYPE_NAME != QLatin1String("CT_PROJECT"))
            AddType(m_comboType, int(i), t.TYPE_NAME);
    }
    // The search begins at the second entry and wraps round to the first.
    int found = -1;
    const int count = m_comboType->count();
    for (int k = 1; k <= count && found < 0; ++k) {
        // With four entries the order is 1, 2, 3, 0; with one entry 1 % 1 gives 0 at once. An
        // empty combo skips the loop and found stays -1, which selects nothing.
        const int i = k % count;
        if (m_comboType->itemText(i).startsWith(name, Qt::CaseInsensitive))
            found = i;
    }
    m_comboType->setCurrentIndex(found);

    FillSubTypes(code);
    const QString wanted = QStringLiteral("%1 %2").arg(name, subName);
    // When no text matches, the first sub-type is taken.
    int sub = 0;
    for (int i = 0; i < m_comboSubType->count(); ++i) {
        if (m_comboSubType->itemText(i).compare(wanted, Qt::CaseInsensitive) == 0) {
            sub = i;
            break;
        }
    }
    m_comboSubType->setCurrentIndex(m_comboSubType->count() ? sub : -1);

    // A CT row keeps its type, so both combos are locked. For other rows the sub-type combo opens
    // only if there is a real choice.
    if (name == QLatin1String("CT_3D") || name == QLatin1String("CT_PROJECT")) {
        m_comboType->setEnabled(false);
        m_comboSubType->setEnabled(false);
    } else {
        m_comboType->setEnabled(true);
        m_comboSubType->setEnabled(m_comboSubType->count() > 1);
    }
}

// Rebuilds the sub-types for the chosen main type and then applies the result to the selected
// rows. The apply step comes last because both combos must be settled by then.
void CImportImgDlg::OnCbnSelchangeMainType()
{
    const int sel = m_comboType->currentIndex();
    ClearComboBox(m_comboSubType);
    if (const IMAGE_TYPE* type = TypeOf(m_comboType, sel))
        FillSubTypes(type->TYPE_CODE);
    // The fourth and fifth main types start at their second sub-type; one with a single sub-type takes that one,
    // or the type the user chose could never be applied.
    const int wanted = (sel == 3 || sel == 4) && m_comboSubType->count() > 1 ? 1 : 0;
    m_comboSubType->setCurrentIndex(wanted < m_comboSubType->count() ? wanted : -1);
    m_comboSubType->setEnabled(m_comboSubType->count() > 1);
    ApplyTypeToSelection();
}

void CImportImgDlg::OnCbnSelchangeSubType()
{
    ApplyTypeToSelection();
}

// Switches between 3D and 2D loading and refills the combos to suit. Any id other than the 3D one
// is handled as 2D.
void CImportImgDlg::OnImageModeRadio(int id)
{
    ClearComboBox(m_comboType);
    ClearComboBox(m_comboSubType);
    if (id == IDC_RADIO_3D) {
        for (size_t i = 0; i < m_arrImageTypes.size(); ++i)
            if (m_arrImageTypes[i].TYPE_CODE_SUB == QLatin1String("00"))
                AddType(m_comboType, int(i), m_arrImageTypes[i].TYPE_NAME);
        // The CT 3D type, which the load button copies as a series; the type table need not list it second.
        int ct = -1;
        for (int i = 0; i < m_comboType->count() && ct < 0; ++i)
            if (const IMAGE_TYPE* t = TypeOf(m_comboType, i); t && t->TYPE_CODE == QLatin1String("01"))
                ct = i;
        // If no entry has code "01" the second entry is taken, and with fewer than two entries
        // nothing is selected.
        m_comboType->setCurrentIndex(ct >= 0 ? ct : (m_comboType->count() > 1 ? 1 : -1));
        m_comboType->setEnabled(false);
        m_comboSubType->setEnabled(false);
        m_btnInput->setEnabled(false);
        m_nImageMode = IDC_RADIO_3D;
        return;
    }
    for (size_t i = 0; i < m_arrImageTypes.size(); ++i) {
        const IMAGE_TYPE& t = m_arrImageTypes[i];
        // Codes "01" and "02" are offered in 3D mode only.
        if (t.TYPE_CODE != QLatin1String("01") && t.TYPE_CODE != QLatin1String("02") &&
            t.TYPE_CODE_SUB == QLatin1String("00"))
            AddType(m_comboType, int(i), t.TYPE_NAME);
    }
    m_comboType->setCurrentIndex(m_comboType->count() ? 0 : -1);
    m_comboType->setEnabled(true);
    // One entry, named as the first main type, with no type behind it until a main type is chosen.
    if (m_comboType->count()) {
        m_comboSubType->addItem(m_comboType->itemText(0));
        m_comboSubType->setCurrentIndex(0);
    }
    m_comboSubType->setEnabled(false);
    m_btnInput->setEnabled(true);
    m_nImageMode = IDC_RADIO_2D;
}

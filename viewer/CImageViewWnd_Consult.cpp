// Consultation board: stepping a cell through its group, activating a cell, re-filing an image by a drop on
// another cell, folding the groups, and the UID of an image by its position.
#include "CImageViewWnd.h"
#include "AppConfig.h"
#include "CImageViewForm.h"
#include "CImageWnd.h"
#include "CMedImage.h"
#include "ImageData.h"
#include "ImageSettings.h"
#include "MessageBox.h"
#include "ViewerBrowser.h"

#include <QPushButton>
#include <QSlider>
#include <algorithm>

namespace {

struct CellType {
    QString code, sub, modality;
};

// The type a consultation cell files its images under; false for an index that is not a cell.
bool TypeOfCell(int cell, CellType* type)
{
    // Cells 0 and 1 have fixed types. The others derive a two-digit sub code from their position:
    // cell 2 gives 05/01, cell 15 gives 05/14, cell 16 starts again at 06/01 and cell 18 gives
    // 06/03.
    if (cell == 0)
        *type = {QStringLiteral("03"), QStringLiteral("00"), QStringLiteral("PX")};
    else if (cell == 1)
        *type = {QStringLiteral("04"), QStringLiteral("00"), QStringLiteral("DX")};
    else if (cell >= 2 && cell <= 15)
        *type = {QStringLiteral("05"), QStringLiteral("%1").arg(cell - 1, 2, 10, QLatin1Char('0')),
                 QStringLiteral("IO")};
    else if (cell >= 16 && cell <= 18)
        *type = {QStringLiteral("06"), QStringLiteral("%1").arg(cell - 15, 2, 10, QLatin1Char('0')),
                 QStringLiteral("IO")};
    else
        return false;
    return true;
}

bool ConsultPatientInfo() { return tz::ImageSettings::Current()->viewer.consultPatientInfo != 0; }

} // namespace

// Indexes 0 to 18 step an image cell, 19 moves the first series' slider and 99 refreshes the layer
// view. The early returns also skip the repaint of the strip at the end.
void CImageViewWnd::OnCellWheel(int index, bool towards)
{
    if (index >= 0 && index <= 18) {
        MedImageArray* group = ConsultCellArray(index);
        const int s = m_nConsultShown[size_t(index)];
        // A shown position of -1 marks an empty cell, which has nothing to step from.
        if (!group || s < 0 || s >= int(group->size()))
            return;
        // Stepping stops at both ends and does not wrap. In a group of 5 with position 3 shown,
        // towards gives 4; the next step would be 5 and returns with the cell unchanged.
        const int target = towards ? s + 1 : s - 1;
        if (target < 0 || target >= int(group->size()))
            return;
        // The outgoing image loses its shown flag and highlight before the position changes,
        // otherwise two images of the group would stay marked.
        CMedImage* old = (*group)[size_t(s)];
        old->m_bShown = false;
        if (m_pBrowser)
            m_pBrowser->SetThumbHighlight(old, false);
        m_nConsultShown[size_t(index)] = target;
        CMedImage* image = (*group)[size_t(target)];
        // Loads one image starting at the target position, ahead of the SetImage that displays it.
        LoadPageImages(target, 1, *group, 1);
        if (CImageWnd* cell = ConsultCell(index)) {
            // Cells 0 and 1 are given fixed display flags; for the other cells the patient
            // information follows the user's setting. ChangeImageType makes the same split.
            if (index <= 1)
                cell->SetImage(image, true, false);
            else
                cell->SetImage(image, ConsultPatientInfo(), true);
            cell->setFocus();
        }
        image->m_bShown = true;
        if (m_pBrowser) {
            m_pBrowser->SetThumbHighlight(image, true);
            m_pBrowser->EnsureThumbVisible(target);
            m_pBrowser->SetCurrentThumb(target);
            m_pBrowser->RepaintThumbs();
            // The left camera cell has always left the strip's scroll position alone.
            if (index != 16)
                m_pBrowser->ScrollToThumb(target);
        }
    } else if (index == 19) {
        QSlider* slider = m_DynSliders[0];
        // A slider whose maximum is 1 is not moved by the wheel.
        if (!slider || slider->maximum() == 1)
            return;
        const int p = slider->value();
        if (towards && p + 1 <= slider->maximum())
            slider->setValue(p + 1);
        else if (!towards && p - 1 >= 0)
            slider->setValue(p - 1);
        else
            return;
    } else if (index == 99) {
        // RefreshLayerView sets this flag while it works, so a wheel step arriving in the meantime
        // is dropped.
        if (m_bLayerBusy)
            return;
        RefreshLayerView();
    }
    if (m_pBrowser)
        m_pBrowser->RepaintThumbs();
}

// Makes a cell the active one and refills the thumbnail strip with its group. Indexes 19 and 20
// stand for the two series: the strip is emptied and a series that is stepping gets paused.
void CImageViewWnd::ActivateConsultCell(int index)
{
    if (index == m_nActiveConsultCell && index < 18)
        return;
    m_nActiveConsultCell = index;
    if (m_pBrowser) {
        // The strip's current index stays where it was; only its list and scroll position start again.
        const int current = m_pBrowser->CurrentThumb();
        m_pBrowser->ClearThumbs();
        m_pBrowser->SetCurrentThumb(current);
        m_pBrowser->RepaintThumbs();
        m_pBrowser->SetThumbScrollPos(0);
    }
    if (index >= 0 && index <= 18) {
        const MedImageArray* group = ConsultCellArray(index);
        if (m_pBrowser && group) {
            for (CMedImage* image : *group)
                m_pBrowser->AddThumb(image);
            // The shown position can be -1 for an empty cell, so it is checked before it is used
            // as an index.
            const int s = m_nConsultShown[size_t(index)];
            if (s >= 0 && s < int(group->size())) {
                m_pBrowser->SetThumbHighlight((*group)[size_t(s)], true);
                m_pBrowser->SetThumbScrollPos(s);
            }
        }
    } else if (index == 19) {
        // Pausing needs both loaded frames and a non-zero step.
        if (!m_FirstFrames.empty() && m_nFirstStep != 0)
            PauseSeries(0);
    } else if (index == 20) {
        if (!m_SecondFrames.empty() && m_nSecondStep != 0)
            PauseSeries(1);
    }
}

// Re-files the image shown in the source cell under the target cell's type. The database row is
// changed first and the arrays afterwards, so a failed update leaves the board as it was. False
// means that nothing was moved.
bool CImageViewWnd::ChangeImageType(int source, int target)
{
    CellType type;
    if (!TypeOfCell(target, &type))
        return false;
    MedImageArray* from = ConsultCellArray(source);
    MedImageArray* to = ConsultCellArray(target);
    if (!from || source == target)
        return false;
    const int shown = m_nConsultShown[size_t(source)];
    if (shown < 0 || shown >= int(from->size()))
        return false;  // the source cell shows no image: nothing to re-file
    // The pointer is taken before the arrays change, because the erase further down shifts the
    // source group's positions.
    CMedImage* moved = (*from)[size_t(shown)];

    QString error;
    CDBConnection* db = Database();
    if (!db || !UpdateImageType(*db, moved->m_Info.SOPInstanceUID, type.code, type.sub, type.modality, &error)) {
        ::MessageBox(this, error + GetMultiString(19, 6), GetMultiString(20, 22));
        return false;
    }

    // The image in memory follows its row: header, dataset and its own type codes.
    moved->m_Info.Modality = type.modality;
    moved->UpdateDicomPatientInfo(&moved->m_Info);
    moved->m_strTypeCode = type.code;
    moved->m_strTypeCodeSub = type.sub;
    if (ik::ImageIsValid(moved->m_hImage))
        moved->CreateThumbnail();

    // The group array and the type array are separate lists holding the same pointer, and both
    // have to follow the move. Targets 0 and 1 touch neither m_arrIntra nor m_arrCamera here.
    to->push_back(moved);
    if (target >= 2 && target <= 15)
        m_arrIntra.push_back(moved);
    else if (target >= 16)
        m_arrCamera.push_back(moved);
    // These counts are only intermediate: the loop over both cells sets each position to 0, or to
    // -1 for an empty group.
    m_nConsultShown[size_t(target)] += 1;

    from->erase(from->begin() + shown);
    m_nConsultShown[size_t(source)] -= 1;
    // The image leaves the source's type array by identity: another image may share its companion path.
    const auto removeOnce = [moved](MedImageArray& array) {
        const auto it = std::find(array.begin(), array.end(), moved);
        if (it != array.end())
            array.erase(it);
    };
    // The new entry was appended earlier and find returns the first match, so a move within one
    // type, such as cell 3 to cell 5, removes the old entry and keeps the one at the end.
    if (source >= 2 && source <= 15)
        removeOnce(m_arrIntra);
    else if (source >= 16)
        removeOnce(m_arrCamera);

    const bool info = ConsultPatientInfo();
    // Both cells start again at their first image. The moved image was appended at the back, so
    // the target shows it at once only if its group was empty before.
    for (int cell : {std::min(source, target), std::max(source, target)}) {
        CImageWnd* pane = ConsultCell(cell);
        MedImageArray* group = ConsultCellArray(cell);
        if (group->empty()) {
            if (m_pBrowser)
                m_pBrowser->SetCurrentThumb(-1);
            if (pane) {
                pane->SetImage(nullptr, cell <= 1 || info, cell > 1);
                pane->update();
            }
            m_nConsultShown[size_t(cell)] = -1;
            continue;
        }
        if (m_pBrowser)
            m_pBrowser->SetCurrentThumb(0);
        CMedImage* first = group->front();
        // The pixels may have been released since the image was filed, so they are requested
        // before the pane receives it.
        first->EnsureImageLoaded();
        if (pane) {
            if (cell <= 1)
                pane->SetImage(first, true, false);
            else
                pane->SetImage(first, info, true);
        }
        first->m_bShowInfoText = true;
        DeselectMarks(first);
        first->m_bShown = false;
        if (m_pBrowser)
            m_pBrowser->SetThumbHighlight(first, false);
        if (pane)
            first->ZoomToFit(pane, cell > 1);
        m_nConsultShown[size_t(cell)] = 0;
    }

    CImageWnd* src = ConsultCell(source);
    CImageWnd* dst = ConsultCell(target);
    if (src && dst) {
        // The target pane takes over the source pane's tool and mouse mode, so the user goes on
        // with the same tool after the drop. Reset is an action rather than a lasting mode and is
        // therefore carried out instead of being copied.
        dst->SetTool(src->m_nTool, true);
        if (src->m_nMouseMode == kMouseReset)
            dst->ResetImage();
        else
            dst->SetMouseMode(src->m_nMouseMode);
    }
    ActivateConsultCell(target);
    return true;
}

void CImageViewWnd::ToggleConsultGroup(int button, const QString& key)
{
    // The button's text holds the state: "+" means folded. Pressing it on "+" writes 1 and shows
    // "-"; any other text, or a missing button, folds the group and writes 0.
    QPushButton* pressed = m_GroupButtons[size_t(button)];
    const bool fold = !pressed || pressed->text() != QLatin1String("+");
    WriteIniString(QStringLiteral("Consultation"), key, fold ? QStringLiteral("0") : QStringLiteral("1"),
                   MainIniPath());
    if (pressed)
        pressed->setText(fold ? QStringLiteral("+") : QStringLiteral("-"));
    // The board's layout reads the groups from the settings object.
    tz::ImageSettings::Reload();
    // All group buttons are hidden before the layout runs again, so none stays visible at its old
    // place.
    for (QPushButton* b : m_GroupButtons)
        if (b)
            b->hide();
    if (m_pForm)
        m_pForm->update();
    OnSizeLayout();
}

void CImageViewWnd::OnConsultSensorToggle() { ToggleConsultGroup(0, QStringLiteral("Sensor")); }
void CImageViewWnd::OnConsultCameraToggle() { ToggleConsultGroup(1, QStringLiteral("Camera")); }
void CImageViewWnd::OnConsultPanoCephToggle() { ToggleConsultGroup(2, QStringLiteral("PanoCeph")); }

QString CImageViewWnd::GetImageUid(int n) const
{
    // The overview and the compare view page no array of their own by position.
    if (m_nViewMode == kModeOverview || m_nViewMode == kModeCompare)
        return {};
    // The position is zero-based. A mode without an array, a position outside it and a null entry
    // all give an empty string.
    const MedImageArray* array = ModeArray(m_nViewMode);
    if (!array || n < 0 || n >= int(array->size()) || !(*array)[size_t(n)])
        return {};
    return (*array)[size_t(n)]->m_Info.SOPInstanceUID;
}

// Choosing a library picture for a pane and placing it in true size.
#include "CImageWnd.h"

#include "AppConfig.h"
#include "CImplantDlg.h"
#include "CMedImage.h"
#include "IAPController.h"
#include "IniFile.h"
#include "MessageBox.h"
#include "Paths.h"
#include "PixelSpacing.h"

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>

#include <algorithm>

IMPLANT_ITEM CImageWnd::ChooseImplant()
{
    CImplantDlg dlg(this);
    // Near the pointer, kept on its screen.
    QPoint at = QCursor::pos() + QPoint(16, 16);
    if (const QScreen* screen = QGuiApplication::screenAt(QCursor::pos())) {
        const QRect area = screen->availableGeometry();
        at.setX(std::clamp(at.x(), area.left(), std::max(area.left(), area.right() - dlg.width())));
        at.setY(std::clamp(at.y(), area.top(), std::max(area.top(), area.bottom() - dlg.height())));
    }
    dlg.move(at);
    if (!m_pImage) {
        ::MessageBox(this, GetMultiString(19, 94));
        return {};
    }
    DownloadQueryImageInfo(m_pImage, Database(), this);
    if (m_pImage->m_nPixelSpacingX == 0 || m_pImage->m_nPixelSpacingY == 0) {
        ::MessageBox(this, GetMultiString(20, 65));
        return {};
    }
    dlg.m_fPixelSpacing = float(m_pImage->m_nPixelSpacingX / 100000.0);
    dlg.m_fOverlap = 0.1f;
    if (dlg.exec() != QDialog::Accepted)
        return {};
    return dlg.Result();
}

void CImageWnd::PlaceImplant(const IMPLANT_ITEM& item, int x, int y)
{
    if (!m_pImage)
        return;
    if (m_pImage->m_nPixelSpacingX == 0 || m_pImage->m_nPixelSpacingY == 0) {
        ::MessageBox(this, GetMultiString(20, 65));
        return;
    }
    IAPController* overlay = m_pOverlay ? m_pOverlay : &m_pImage->m_Overlay;
    const double psX = m_pImage->m_nPixelSpacingX / 100000.0;
    const double psY = m_pImage->m_nPixelSpacingY / 100000.0;
    // Width by the X spacing, height by the Y spacing; the overlay keeps its millimetres per pixel, so rulers
    // drawn before still measure what they measured.
    const int width = int(double(item.TotalWidth) / psX);
    const int height = int(double(item.TotalHeight) / psY);
    if (width <= 0 || height <= 0)
        return;  // an item without a size places nothing
    IAPImage* picture = overlay->AddImage(item.FilePath, x, y);
    picture->m_bResizable =
        tz::IniFile::ReadInt(GetMainIniPath(), QStringLiteral("Implant"), QStringLiteral("EnableSize"), 1) != 0;
    picture->m_bImplant = true;
    // AddImage put the box's top left at the release point in image coordinates.
    picture->m_rect.Width = float(width);
    picture->m_rect.Height = float(height);
    picture->UpdatePath();
    overlay->Invalidate();
    update();
}

void CImageWnd::PlaceImplantAt(const QPoint& client)
{
    if (!m_pImage)
        return;
    const IMPLANT_ITEM item = m_ImplantItem;
    const QString key = item.FilePath.toLower().contains(QStringLiteral("crown")) ? QStringLiteral("LastCrownPath")
                                                                                   : QStringLiteral("LastImplantPath");
    WriteIniString(QStringLiteral("Implant"), key, tz::ToWindowsPath(item.FilePath), GetMainIniPath());
    IAPController* overlay = m_pOverlay ? m_pOverlay : &m_pImage->m_Overlay;
    const size_t before = overlay->m_objects.size();
    PlaceImplant(item, client.x(), client.y());
    // Only a placed picture gets an undo entry: an entry without an object would undo someone else's.
    if (overlay->m_objects.size() > before)
        m_pImage->m_AnnotationIds.append(QString::asprintf("%d-", m_nMarkCounter));
}

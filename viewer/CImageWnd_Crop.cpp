// Crop frames of a pane: the FMX layout along an arch, film-size frames, frames drawn by hand, and the cut of the
// frames into new intra-oral images.
#include "CImageWnd.h"

#include "AppConfig.h"
#include "CDBConnection.h"
#include "CImageViewWnd.h"
#include "CMedImage.h"
#include "CONFIG_INFO.h"
#include "CToolbarDlg.h"
#include "CropGeometry.h"
#include "DicomUid.h"
#include "FileUtil.h"
#include "IkDicom.h"
#include "IAPController.h"
#include "ImageData.h"
#include "IniFile.h"
#include "MessageBox.h"
#include "PatientData.h"
#include "Paths.h"
#include "ViewerBrowser.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPainter>
#include <QProgressBar>
#include <QRegularExpression>

#include <algorithm>
#include <memory>

namespace {

// The overlay reports an object's kind as text, so a crop frame is recognised by the type name
// "IAPRect". A null pointer counts as no frame.
bool IsCropFrame(const IAPObject* o) { return o && qstrcmp(o->GetTypeName(), "IAPRect") == 0; }

// A slot counts as empty when its pointer is null or its top left is exactly (0, 0); the size is
// not looked at. A frame at (0, 5) is still a full slot.
bool IsEmptySlot(const IAPObject* o) { return !o || (o->m_rect.X == 0.0f && o->m_rect.Y == 0.0f); }

// Running counter of the UIDs the cut makes (GUI thread only).
int g_nUidCounter = 0;

// A UID under the program's root with the time stamp, or a fresh one when that would not be a valid UID of at
// most 64 characters.
QString NextStampedUid(const QString& stamp)
{
    // The counter goes up on each call, so several UIDs built from one stamp still differ. It
    // advances even when the result is empty and the fallback is used.
    const QString uid = tz::crop::StampedUid(tz::UidRoot(), stamp, ++g_nUidCounter);
    return uid.isEmpty() ? QString::fromLatin1(tz::NewUid()) : uid;
}

// An age text of the patient row as a DICOM age ("nnnY"); empty when it is none.
QString DicomAge(const QString& age)
{
    // "006M" already has the DICOM form and passes unchanged, while "45" becomes "045Y" and "0"
    // becomes "000Y". "-1", "1000" and "45 years" all give an empty string.
    const QString t = age.trimmed();
    static const QRegularExpression dicom(QStringLiteral("^\\d{3}[DWMY]$"));
    if (dicom.match(t).hasMatch())
        return t;
    bool ok = false;
    const int years = t.toInt(&ok);
    return ok && years >= 0 && years < 1000 ? QString::asprintf("%03dY", years) : QString();
}

}  // namespace

// ---------------------------------------------------------------- layouts

void CImageWnd::CreateFmxFrames()
{
    if (!m_pImage || !m_pOverlay)
        return;
    // The list only points at objects kept by the overlay. It starts empty here because a frame's
    // index in it is its slot number from now on.
    m_CropFrames.clear();
    const double scale = tz::crop::PixelScale(m_pImage->m_Info.PixelSpacing);
    const double zoom = m_pImage->m_dZoom;
    // Read when the command runs: the frame sizes of the clinic's FMX mount.
    const QString ini = GetMainIniPath();
    std::array<QSize, tz::crop::kFmxFrameCount> sizes{};
    // The ini keys count from 1 and the array from 0: crop_width1 and crop_height1 fill sizes[0].
    // A missing key gives a frame of 20 by 25 mm, converted to client pixels at the present pixel
    // spacing and zoom.
    for (int i = 1; i <= tz::crop::kFmxFrameCount; ++i) {
        const int w = ::GetPrivateProfileInt(QStringLiteral("FMX"), QStringLiteral("crop_width%1").arg(i), 20, ini);
        const int h = ::GetPrivateProfileInt(QStringLiteral("FMX"), QStringLiteral("crop_height%1").arg(i), 25, ini);
        sizes[size_t(i - 1)] = QSize(tz::crop::MmToClient(w, scale, zoom), tz::crop::MmToClient(h, scale, zoom));
    }
    // The layout is worked out for the present window size. Its arch points and handles are stored
    // along with the frames because MoveArchHandle starts each drag from them.
    const tz::crop::FmxLayout layout = tz::crop::LayoutFmx(sizes, width(), height());
    m_rcFmxFrames = layout.frames;
    m_ptArch = layout.arch.points;
    m_rcArchHandles = layout.arch.handles;
    m_bArchShown = true;
    // Slot i must land at index i of m_CropFrames. MoveArchHandle pairs the index with a drag
    // factor and the cut turns it into the stored type sub code, so entries must not be reordered
    // or erased one by one.
    for (int i = 0; i < tz::crop::kFmxFrameCount; ++i)
        m_CropFrames.push_back(m_pOverlay->AddRect(layout.frames[size_t(i)], tz::crop::FmxColor(i),
                                                   tz::crop::FmxAngle(i)));
    // Only the selected mark is taken off; the object stays the overlay's current one, which
    // CutCropFramesAt needs and which makes CropFramePress start no new frame.
    m_pOverlay->m_pCurrentObject->m_bSelected = false;
    m_bOverlayOnly = false;
    update();
}

// Lays out count frames of one film size. The order in which LayoutFilm returns them becomes their
// slot order for the cut.
void CImageWnd::CreateFilmFrames(int sizeIndex, int count)
{
    if (!m_pImage || !m_pOverlay)
        return;
    m_CropFrames.clear();
    const double scale = tz::crop::PixelScale(m_pImage->m_Info.PixelSpacing);
    const double zoom = m_pImage->m_dZoom;
    const QSizeF mm = tz::crop::FilmSizeMm(sizeIndex);
    const QSize film(tz::crop::MmToClient(mm.width(), scale, zoom), tz::crop::MmToClient(mm.height(), scale, zoom));
    // The offset goes through the same conversion as the film size, so it stays 50 mm at any zoom
    // instead of a fixed number of pixels.
    const int offset = tz::crop::MmToClient(50, scale, zoom);
    for (const QRect& r : tz::crop::LayoutFilm(film, offset, width(), height(), count))
        m_CropFrames.push_back(m_pOverlay->AddRect(r, tz::crop::kRed, 0.0f));
    m_bOverlayOnly = false;
    update();
}

// ---------------------------------------------------------------- frames drawn by hand

void CImageWnd::CropFramePress(const QPoint& client)
{
    // While the overlay has a current object a press starts no frame. m_bCropStarted then keeps
    // its value, and CropFrameRelease acts only when it is set.
    if (m_pOverlay && m_pOverlay->m_pCurrentObject)
        return;
    m_ptCropStart = client;
    // The mirror point lies equally far from the other edge of the window: with a width of 800, a
    // press at x = 300 gives 500 at the same height.
    m_ptMirrorStart = QPoint(width() - client.x(), client.y());
    m_bCropStarted = true;
}

// Finishes the drag begun by CropFramePress. The drawn frame is appended first and its mirror
// image second, so the two take neighbouring slots; crop kind 1 gets the drawn frame alone.
void CImageWnd::CropFrameRelease(const QPoint& client)
{
    if (!m_bCropStarted || !m_pOverlay || !m_pImage)
        return;
    m_bCropStarted = false;
    const QRect first = tz::crop::DrawnRect(m_ptCropStart, client);
    // A click without a drag draws nothing; the next drag still draws the frame.
    if (first.width() == 0 || first.height() == 0)
        return;
    const QRect mirror = tz::crop::MirroredRect(m_ptCropStart, client, width());
    m_CropFrames.push_back(m_pOverlay->AddRect(first, tz::crop::kBlue, 0.0f));
    if (m_nCropKind != 1)
        m_CropFrames.push_back(m_pOverlay->AddRect(mirror, tz::crop::kBlue, 0.0f));
    m_bCropDrawing = false;
    m_bOverlayOnly = false;
    update();
}

// ---------------------------------------------------------------- the arch

void CImageWnd::MoveArchHandle(const QPoint& client)
{
    // The arch has three handles, 0 to 2; a negative index means that none is being dragged.
    if (!m_bArchShown || m_nDraggedHandle < 0 || m_nDraggedHandle > 2)
        return;
    tz::crop::ArchState arch{m_ptArch, m_rcArchHandles};
    // The drag is computed on a copy of the arch state. The result brings the new points and
    // handles, the displacement d and one factor per FMX slot, which says how strongly that frame
    // follows.
    const tz::crop::ArchDrag drag = tz::crop::DragArchHandle(arch, m_nDraggedHandle, client);
    m_ptArch = drag.arch.points;
    m_rcArchHandles = drag.arch.handles;
    // The list may hold fewer frames than the FMX layout has slots, so the loop stops at the
    // shorter of the two.
    const size_t n = std::min(m_CropFrames.size(), size_t(tz::crop::kFmxFrameCount));
    for (size_t i = 0; i < n; ++i) {
        IAPObject* frame = m_CropFrames[i];
        const double f = drag.factors[i];
        // Emptied slots stay where they are (at the origin).
        if (f == 0.0 || IsEmptySlot(frame))
            continue;
        // With a factor of 0.5 and a displacement of (10, -4) the frame moves by (5, -2).
        frame->Move(float(f * drag.d.x()), float(f * drag.d.y()));
    }
    if (m_pOverlay)
        m_pOverlay->Invalidate();
}

// ---------------------------------------------------------------- the cut

QString CImageWnd::SourcePatientId()
{
    if (!m_pImage)
        return QString();
    // The stored row is the authority; the file's header is the fallback.
    QString id;
    IMAGE_TABLE row;
    // Anything but DB_FOUND leaves the id empty: no connection, a failed query or an unknown
    // image. The header's id then steps in, as it does for a blank id in the row. The caller gets
    // an empty string when neither source has one.
    if (CDBConnection* db = Database(); db && db->IsConnected() &&
        ReadImage(*db, m_pImage->m_Info.SOPInstanceUID, &row) == DB_FOUND)
        id = row.PATIENT_ID;
    if (id.trimmed().isEmpty())
        id = m_pImage->m_Info.PatientID;
    return id.trimmed();
}

// Passes only when exactly one patient is selected in the browser and the source image belongs to
// that patient. Each refusal sets m_strCropError and shows it. The output row is written only on
// success and may be null when the caller wants just the check.
bool CImageWnd::CheckCropPatient(PATIENT_TABLE* patient)
{
    CImageViewWnd* grid = Grid();
    IViewerBrowser* browser = grid ? grid->Browser() : nullptr;
    PATIENT_TABLE selected;
    if (!browser || browser->SelectedPatientCount(&selected) != 1) {
        m_strCropError = GetMultiString(20, 12);
        ::MessageBox(this, m_strCropError);
        return false;
    }
    const QString source = SourcePatientId();
    // An image without a patient id is refused even if the selected row has none either. The ids
    // are compared as trimmed text, so "0012" and "12" are different patients.
    if (source.isEmpty() || source != selected.PATIENT_ID.trimmed()) {
        m_strCropError = GetMultiString(19, 120).arg(source, selected.PATIENT_ID);
        ::MessageBox(this, m_strCropError);
        return false;
    }
    if (patient)
        *patient = selected;
    return true;
}

// A click inside the current crop frame cuts all the frames in the list, not just the one clicked.
// Clicks elsewhere return before any state changes.
void CImageWnd::CutCropFramesAt(const QPoint& client)
{
    if (!m_pImage || !m_pOverlay || m_CropFrames.empty())
        return;
    IAPObject* current = m_pOverlay->m_pCurrentObject;
    if (!IsCropFrame(current) || std::find(m_CropFrames.begin(), m_CropFrames.end(), current) == m_CropFrames.end())
        return;
    // The click arrives in client coordinates, but the hit test works in the overlay's world
    // coordinates.
    const PointF w = m_pOverlay->ClientToWorld(float(client.x()), float(client.y()));
    if (!current->ContainsPoint(w.X, w.Y))
        return;
    // Set before the patient check, so a refused cut also uses up the click. The error text and
    // the count are reset here because they describe this cut alone.
    m_bClickConsumed = true;
    m_strCropError.clear();
    m_nCropStored = 0;
    if (!CheckCropPatient(nullptr))
        return;  // the frames stay for a cut with the right patient

    // The returned bitmap is owned here and may be null. It is stretched to the image's own pixel
    // size because FrameImageRect answers in image pixels: with a bitmap of half that size, a
    // frame at x = 400 would otherwise cut what belongs at 800.
    std::unique_ptr<QImage> shown(m_pImage->CreateGdiplusBitmap());
    if (shown && (shown->width() != m_pImage->m_nWidth || shown->height() != m_pImage->m_nHeight) &&
        m_pImage->m_nWidth > 0 && m_pImage->m_nHeight > 0)
        *shown = shown->scaled(m_pImage->m_nWidth, m_pImage->m_nHeight);
    CImageViewWnd* grid = Grid();
    QProgressBar* progress = grid && grid->Toolbar() ? grid->Toolbar()->ProgressBar() : nullptr;
    if (shown) {
        // The loop runs over a copy of the list, since saving a piece can open message boxes and
        // calls into the browser. The frames themselves still belong to the overlay and must
        // outlive the loop.
        const std::vector<IAPObject*> frames = m_CropFrames;
        for (size_t n = 0; n < frames.size(); ++n) {
            IAPObject* frame = frames[n];
            if (IsEmptySlot(frame))
                continue;
            const QRectF box = FrameImageRect(frame);
            // The piece has the size of the unturned frame in image pixels, rounded: 300.4 by
            // 200.6 gives 300 by 201. The minimum of 1 keeps a tiny or unmappable frame from
            // producing a null image.
            QImage piece(std::max(1, qRound(box.width())), std::max(1, qRound(box.height())), QImage::Format_ARGB32);
            CropToBitmap(piece, *shown, frame);
            // n is the slot and not a running count, so empty slots leave gaps: with slots 0, 1
            // and 3 filled, the stored sub codes are 01, 02 and 04.
            if (SaveCropImage(piece, int(n)))
                ++m_nCropStored;
            if (progress)
                progress->setValue(std::min(progress->maximum(), progress->value() + 1));
        }
    }
    // The frames go even if some pieces failed; m_nCropStored and m_strCropError keep the outcome.
    // The list is emptied right after, so that no pointer to a removed object stays in it.
    RemoveOverlayObjects();
    m_CropFrames.clear();
    m_bClickConsumed = true;
    if (IViewerBrowser* browser = grid ? grid->Browser() : nullptr) {
        if (browser->IsTabVisible(0))
            browser->SelectTab(0);
        browser->ResendCurrentPatient();
    }
}

// Maps a frame from world to client coordinates and from there back through the image's display
// transform to image pixels. The frame's angle is left out; CropToBitmap applies it. The result is
// an empty rectangle when an argument is missing or the transform has no inverse.
QRectF CImageWnd::FrameImageRect(IAPObject* frame)
{
    if (!frame || !m_pImage || !m_pOverlay)
        return {};
    const RectF& r = frame->m_rect;
    const PointF lt = m_pOverlay->WorldToClient(r.X, r.Y);
    const PointF rb = m_pOverlay->WorldToClient(r.X + r.Width, r.Y + r.Height);
    bool invertible = false;
    const QTransform toImage = CMedImage::ImageToClientTransform(m_pImage->m_hImage, rect()).inverted(&invertible);
    if (!invertible)
        return {};
    return toImage.mapRect(QRectF(QPointF(lt.X, lt.Y), QPointF(rb.X, rb.Y)));
}

void CImageWnd::CropToBitmap(QImage& target, const QImage& source, IAPObject* frame)
{
    if (!frame || target.isNull())
        return;
    // Parts of the frame that reach beyond the picture stay black.
    target.fill(Qt::black);
    const QPointF centre = FrameImageRect(frame).center();
    const double cx = centre.x(), cy = centre.y();
    QPainter p(&target);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    // The frame is shown turned by its angle about its centre: turn it back so the piece comes out upright.
    QTransform t;
    // QTransform applies the last call first: a source point is moved so the frame's centre is the
    // origin, turned back, then moved to the middle of the piece. For a 300 by 200 piece and a
    // centre at (1000, 500), that source point lands at (150, 100). There is no scaling, so one
    // image pixel stays one piece pixel.
    t.translate(target.width() / 2.0, target.height() / 2.0);
    t.rotate(-frame->m_fAngle);
    t.translate(-cx, -cy);
    p.setTransform(t);
    p.drawImage(0, 0, source);
}

bool CImageWnd::SaveCropImage(const QImage& piece, int n)
{
    if (!m_pImage || piece.isNull())
        return false;
    PATIENT_TABLE patient;
    // The check is repeated for each piece because it also supplies the patient row, and a
    // selection that changed during the cut keeps the later pieces from being stored.
    if (!CheckCropPatient(&patient))
        return false;
    const QDateTime now = QDateTime::currentDateTime();
    const QDate d = now.date();
    const QTime t = now.time();
    // The time goes only to the second, so the slot number is what separates the pieces of one
    // cut.
    const QString name = QString::asprintf("%d%d%d-%d%d%d_%d", d.year(), d.month(), d.day(), t.hour(), t.minute(),
                                           t.second(), n);
    const QString tempDown = tz::JoinPath(GetExeFolder(), QStringLiteral("TempDown"));
    QDir().mkpath(tempDown);
    const QString jpg = tz::JoinPath(tempDown, name + QStringLiteral(".jpg"));
    const QString dcm = tz::JoinPath(tempDown, name + QStringLiteral(".dcm"));
    piece.save(jpg, "JPEG", 100);
    QFile::remove(dcm);

    bool written = false;
    {
        HIGEAR h = ik::FromQImage(piece.convertToFormat(QImage::Format_RGB888));
        // A work image converts and describes the piece, so the source image keeps its own state.
        CMedImage work;
        work.m_Info = m_pImage->m_Info;
        // The conversion gets the handle's address and may exchange it, so validity is tested
        // afterwards and the deletion below uses the handle as it is then.
        work.ConvertRgbToGray(&h);
        IMAGE_INFO info = m_pImage->m_Info;
        if (ik::ImageIsValid(h) && work.CreateDicomDatasetForDerivedImage(&h, &h, &info))
            written = ik::SaveFile(h, dcm, ik::kFormatDicom) == 0;
        if (ik::ImageIsValid(h))
            ik::ImageDelete(h);
    }
    // The record is filled by StoreCropAsIntraOral and goes to the browser only if that succeeded.
    bool stored = false;
    IMAGE_TABLE record;
    if (written)
        stored = StoreCropAsIntraOral(dcm, &record, patient, n);
    else
        m_strCropError = QStringLiteral("The piece could not be written to %1.").arg(dcm);
    // The work copies never stay beside the store.
    QFile::remove(jpg);
    QFile::remove(dcm);
    if (stored) {
        if (CImageViewWnd* grid = Grid())
            if (IViewerBrowser* browser = grid->Browser())
                browser->AddNewImageAndShow(record);
    }
    return stored;
}

// Gives the piece its UIDs, folder and file name, writes the final DICOM file and only then
// inserts the row, so a row is not made for a file that could not be written. A false return
// leaves the reason in m_strCropError.
bool CImageWnd::StoreCropAsIntraOral(const QString& dicomFile, IMAGE_TABLE* record, const PATIENT_TABLE& patient,
                                     int n)
{
    CDBConnection* db = Database();
    CImageViewWnd* grid = Grid();
    CONFIG_INFO* cfg = grid ? grid->Config() : nullptr;
    if (!db || !cfg || !record || !m_pImage) {
        m_strCropError = QStringLiteral("No database or configuration for the new image.");
        return false;
    }
    const QDateTime now = QDateTime::currentDateTime();
    // The stamp has 17 digits: the first 8 are the date, the next 6 the time and the last 3 the
    // milliseconds. One clock reading serves the UIDs, the file name and the default study date.
    const QString stamp = now.toString(QStringLiteral("yyyyMMddhhmmsszzz"));
    QString studyDate = stamp.left(8), studyTime = stamp.mid(8, 6), memo;
    if (::GetPrivateProfileInt(QStringLiteral("SETTING"), QStringLiteral("AnnoSaveDateOri"), 0, GetMainIniPath())) {
        QString date, time;
        // With the setting on, the piece takes over the study date and time of its source image,
        // and the memo records them in readable form. The length test guards the slicing below; if
        // it or the lookup fails, the present time stands and the memo stays empty.
        if (ReadStudyDateTimeByFileName(*db, m_pImage->m_strFileName, &date, &time) == DB_FOUND &&
            date.size() >= 8 && time.size() >= 6) {
            studyDate = date.left(8);
            studyTime = time.left(6);
            memo = QString::asprintf("%s-%s-%s %s:%s:%s", qPrintable(studyDate.left(4)), qPrintable(studyDate.mid(4, 2)),
                                     qPrintable(studyDate.mid(6, 2)), qPrintable(studyTime.left(2)),
                                     qPrintable(studyTime.mid(2, 2)), qPrintable(studyTime.mid(4, 2)));
        }
    }

    // The UIDs are final before the file is written: none may be taken by a stored row.
    QString sop;
    // A count of 0 means the UID is free, a negative count is a database error that ends the cut
    // of this piece, and a positive one means taken. Clearing sop after a taken one lets the code
    // below see that all 100 tries failed and make a fresh UID.
    for (int tries = 0; tries < 100; ++tries) {
        sop = NextStampedUid(stamp);
        QString error;
        const int count = CountImagesWithUid(*db, sop, &error);
        if (count == 0)
            break;
        if (count < 0) {
            m_strCropError = error;
            ::MessageBox(this, GetMultiString(19, 24) + error, QStringLiteral("DB Error"));
            return false;
        }
        sop.clear();
    }
    if (sop.isEmpty())
        sop = QString::fromLatin1(tz::NewUid());
    // Each piece becomes a study and a series of its own, as both UIDs are made anew on every
    // call.
    const QString study = NextStampedUid(stamp);
    const QString series = NextStampedUid(stamp);

    const QString root = tz::ToNativePath(cfg->MainImageRoot());
    // The same folder name is used on disk and in the row's FILE_PATH; the two must agree for the
    // file to be found again.
    const QString folder = tz::crop::SafeFolderName(patient.PATIENT_ID);
    if (root.isEmpty() || !CreateFolderPath(root, QStringLiteral("MULTI_2D/") + folder)) {
        m_strCropError = QStringLiteral("The folder for the new image cannot be made below %1.").arg(root);
        ::MessageBox(this, m_strCropError);
        return false;
    }
    const QString dir = tz::JoinPath(tz::JoinPath(root, QStringLiteral("MULTI_2D")), folder);
    // The slot keeps the names of one cut apart; an existing file is never replaced.
    QString fileName;
    for (int k = 0; k < 1000; ++k) {
        // Slot 2 gives stamp_03_0001.dcm at first; if that exists, the next tries are
        // stamp_03_1_0001.dcm, stamp_03_2_0001.dcm and so on.
        const QString base = k == 0 ? QStringLiteral("%1_%2").arg(stamp).arg(n + 1, 2, 10, QLatin1Char('0'))
                                    : QStringLiteral("%1_%2_%3").arg(stamp).arg(n + 1, 2, 10, QLatin1Char('0')).arg(k);
        const QString candidate = QString::asprintf("%s_%04d.dcm", qPrintable(base), 1);
        if (!QFileInfo::exists(tz::JoinPath(dir, candidate))) {
            fileName = candidate;
            break;
        }
    }
    if (fileName.isEmpty()) {
        m_strCropError = QStringLiteral("No free file name in %1.").arg(dir);
        ::MessageBox(this, m_strCropError);
        return false;
    }
    const QString path = tz::JoinPath(dir, fileName);

    CMedImage image;
    if (!image.LoadImageFile(dicomFile, QString())) {
        m_strCropError = QStringLiteral("The piece %1 cannot be read back.").arg(dicomFile)
            + (image.m_strMessage.isEmpty() ? QString() : QStringLiteral("\r\n") + image.m_strMessage);
        return false;
    }
    // The header starts from what was read back from the piece; identity, UIDs and dates are then
    // overwritten, so that file and row describe the same image and the selected patient.
    IMAGE_INFO info = image.m_Info;
    info.SOPInstanceUID = sop;
    info.StudyInstanceUID = study;
    info.SeriesInstanceUID = series;
    info.PatientID = patient.PATIENT_ID;
    info.PatientName = patient.PATIENT_NAME;
    info.PatientSex = patient.PATIENT_SEX;
    info.PatientBirthDate = patient.PATIENT_BIRTH_DATE;
    info.PatientAge = DicomAge(patient.PATIENT_AGE);
    // The piece is the picture as shown, 8-bit gray: no rescale, the full window.
    info.RescaleIntercept = QStringLiteral("0");
    info.RescaleSlope = QStringLiteral("1");
    info.WindowCenter = QStringLiteral("128");
    info.WindowWidth = QStringLiteral("256");
    info.Modality = QStringLiteral("IO");
    info.InstitutionName = cfg->m_strHospitalName;
    info.StudyDate = info.SeriesDate = info.ContentDate = studyDate;
    info.StudyTime = info.SeriesTime = info.ContentTime = studyTime;
    info.SeriesNumber = QStringLiteral("1");
    info.InstanceNumber = info.InstanceNumber2 = QStringLiteral("1");
    if (!image.CreateDicomDataset(&info, false)) {
        m_strCropError = QStringLiteral("No DICOM header for the piece.");
        return false;
    }
    // Elements an intra-oral secondary capture must carry that the header builder leaves out.
    image.InsertDicomString(ik::MakeTag(0x0008, 0x0064), ik::kVrCS, QStringLiteral("WSD"), true);
    image.InsertDicomString(ik::MakeTag(0x0020, 0x0020), ik::kVrCS, QString(), true);
    image.InsertDicomString(ik::MakeTag(0x0020, 0x0060), ik::kVrCS, QString(), true);
    if (!image.SaveDicomFile(path, false, true, true, false)) {
        m_strCropError = QStringLiteral("The piece cannot be written to %1.").arg(path);
        ::MessageBox(this, m_strCropError);
        return false;
    }

    IMAGE_TABLE& rec = *record;
    rec.Clear();
    rec.SOPINSTANCE_UID = sop;
    rec.STUDY_UID = study;
    rec.SERIES_UID = series;
    rec.PATIENT_ID = patient.PATIENT_ID;
    rec.SERIES_NUM = QStringLiteral("1");
    rec.IMAGE_NUM = QStringLiteral("1");
    rec.FILE_NAME = fileName;
    // The path is stored relative to the main image root, with backslashes and a trailing one, and
    // without the file name.
    rec.FILE_PATH = QStringLiteral("MULTI_2D\\") + folder + QStringLiteral("\\");
    rec.STORAGE_NUM = QStringLiteral("0");
    rec.TYPE_CODE = QStringLiteral("05");
    // Slots count from 0 and sub codes from 01, so slot 13 is stored as "14".
    rec.TYPE_CODE_SUB = QString::asprintf("%02d", n + 1);
    rec.STUDY_DATE = studyDate;
    rec.STUDY_TIME = studyTime;
    rec.MODALITY = QStringLiteral("IO");
    rec.MEMO = memo;
    QString error;
    if (const RowWrite w = InsertImageChecked(*db, rec, &error); w != RowWrite::Done) {
        // No row, no file: the store keeps only what the database knows, and a row that may still appear its file.
        if (w == RowWrite::NotDone)
            QFile::remove(path);
        m_strCropError = error;
        ::MessageBox(this, GetMultiString(19, 24) + error, QStringLiteral("DB Error"));
        return false;
    }
    // Set after the insert, so it is not part of what was handed to the database; it travels with
    // the record to the browser.
    rec.TYPE_NAME = QStringLiteral("INTRA_ORAL");
    // By now the file and its row both exist, so a failure here is reported but the piece still
    // counts as stored.
    if (!MarkPatientStudied(*db, patient.PATIENT_ID, now.toString(QStringLiteral("yyyyMMdd")),
                            now.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")), &error)) {
        m_strCropError = error;
        ::MessageBox(this, GetMultiString(19, 24) + error, QStringLiteral("DB Error"));
    }
    return true;
}

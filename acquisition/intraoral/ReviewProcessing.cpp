// The review dialog's processing: the filter values of GDI+ mode, and the 2D engine of engine mode with the
// controls that drive it.
#include "CRawViewer.h"
#include "CTwainImageManagement.h"
#include "IniFile.h"
#include "MessageBox.h"
#include "Planaris2D.h"

#include <QComboBox>
#include <QScrollBar>
#include <QToolButton>

namespace {

const QString kCaptureInfo = QStringLiteral("Capture Info");

int ReadInfo(const char* key, int def)
{
    return GetPrivateProfileInt(kCaptureInfo, QLatin1String(key), def, CTwainImageManagement::InfoIni());
}

void WriteInfo(const char* key, int value)
{
    WritePrivateProfileString(kCaptureInfo, QLatin1String(key), QString::number(value), CTwainImageManagement::InfoIni());
}

// Signals are blocked so that a position set by code does not look like a user's move. The scroll
// bar clamps the value to its range, so the range must be set first.
void SetPosition(QScrollBar* s, int value)
{
    const QSignalBlocker block(s);
    s->setValue(value);
}

const int kEngineControls[] = {IDC_TWAIN_SHARPEN_LABEL, IDC_TWAIN_SHARPEN, IDC_TWAIN_PERIO_LEVEL, IDC_TWAIN_ENDO_LEVEL,
                               IDC_TWAIN_DEJ_LEVEL,     IDC_TWAIN_PERIO,   IDC_TWAIN_ENDO,        IDC_TWAIN_DEJ,
                               IDC_TWAIN_INVERT,        IDC_TWAIN_BLUE1,   IDC_TWAIN_BLUE2,       IDC_TWAIN_COLOR1,
                               IDC_TWAIN_COLOR2};
// Same order as m_pLocal and m_pLevel, so one index serves all three.
const int kLocalAlgos[3] = {P2D_ALGO_PERIO, P2D_ALGO_ENDO, P2D_ALGO_DEJ};
// Same order as the first three entries of m_pScroll.
const int kToneAlgos[3] = {P2D_ALGO_BRIGHTNESS, P2D_ALGO_CONTRAST, P2D_ALGO_GAMMA};

} // namespace

// Fills the lists, then selects the stored entries, then sets ranges before positions. The stored
// values are those of the GDI+ scales; SetProcessingMode replaces the first three ranges for the
// engine.
void CTwainImageManagement::InitProcessingControls()
{
    const QSignalBlocker b0(m_pSharpen);
    for (int i = 0; i <= 6; ++i)
        m_pSharpen->addItem(QString::number(i));
    m_pSharpen->setCurrentIndex(ReadInfo("sharpen", 2));
    // The lists show their items in the order a sorted list shows them.
    const char* checks[3] = {"perio", "endo", "dej"};
    const char* values[3] = {"perio_value", "endo_value", "dej_value"};
    // With no stored choice, Endo is the filter that starts checked.
    const int checkDefaults[3] = {0, 1, 0};
    for (int i = 0; i < 3; ++i) {
        const QSignalBlocker b(m_pLevel[i]);
        for (const char* item : {"0", "-1", "-2", "-3", "-4"})
            m_pLevel[i]->addItem(QLatin1String(item));
        // The stored number is the list index, not the level: 2 selects "-2".
        m_pLevel[i]->setCurrentIndex(ReadInfo(values[i], 0));
        m_pLocal[i]->setChecked(ReadInfo(checks[i], checkDefaults[i]) != 0);
    }
    // Needed before SetScrollPositions: with Qt's default range of 0 to 99, a gamma of 200 would
    // be cut to 99.
    m_pScroll[0]->setRange(-255, 255);
    m_pScroll[1]->setRange(-100, 100);
    m_pScroll[2]->setRange(110, 290);
    m_pScroll[3]->setRange(0, 10);
    // Kept as members because the default button applies these values again later.
    m_nStartBrightness = ReadInfo("brightness", 0);
    m_nStartContrast = ReadInfo("contrast", 0);
    m_nStartGamma = ReadInfo("gamma", 200);
    m_nStartSharpen = ReadInfo("sharpen_scroll", 0);
    SetScrollPositions(m_nStartBrightness, m_nStartContrast, m_nStartGamma, m_nStartSharpen);
}

void CTwainImageManagement::SetScrollPositions(int brightness, int contrast, int gamma, int sharpen)
{
    SetPosition(m_pScroll[0], brightness);
    SetPosition(m_pScroll[1], contrast);
    SetPosition(m_pScroll[2], gamma);
    SetPosition(m_pScroll[3], sharpen);
}

void CTwainImageManagement::SetProcessingMode(int mode)
{
    m_nProcessingMode = mode;
    m_pViewer->m_bEngine = mode == 1 ? 1 : 0;
    for (const int id : kEngineControls)
        Control(id)->setVisible(mode == 1);
    for (const int id : {IDC_TWAIN_BRIGHTNESS_LABEL, IDC_TWAIN_CONTRAST_LABEL, IDC_TWAIN_GAMMA_LABEL})
        Control(id)->show();
    if (mode == 1) {
        for (int i = 0; i < 3; ++i) {
            // Blocked so that the new range and value do not reach OnHScroll and change the
            // selected record.
            const QSignalBlocker block(m_pScroll[i]);
            m_pScroll[i]->setRange(0, 255);
            // 128 is the neutral position in engine mode, since the engine is sent the position
            // minus 128.
            m_pScroll[i]->setValue(128);
            m_pScroll[i]->show();
        }
        for (const int id : {IDC_TWAIN_SHARPEN_SCROLL_LABEL, IDC_TWAIN_SHARPEN_SCROLL, IDC_TWAIN_ORIGINAL,
                             IDC_TWAIN_DEFAULT_PARAM})
            Control(id)->hide();
    } else {
        for (int i = 0; i < 3; ++i)
            m_pScroll[i]->show();
        Control(IDC_TWAIN_ORIGINAL)->show();
        Control(IDC_TWAIN_DEFAULT_PARAM)->show();
    }
    Control(IDC_TWAIN_SAVE_INFO)->show();
    m_pViewer->update();
}

// ---- GDI+ mode ----

void CTwainImageManagement::OnHScroll(int id)
{
    // Any id other than the first three counts as the sharpen scroll bar.
    const int k = id == IDC_TWAIN_BRIGHTNESS ? 0 : id == IDC_TWAIN_CONTRAST ? 1 : id == IDC_TWAIN_GAMMA ? 2 : 3;
    const int position = m_pScroll[k]->value();
    BitmapEx* record = GetSelectedImage();
    if (!record)
        return;
    if (IsEngineMode()) {
        // The engine's sharpening is driven by the sharpen list instead, so this scroll bar has no
        // effect here.
        if (k == 3)
            return;
        (k == 0 ? record->m_nBrightness : k == 1 ? record->m_nContrast : record->m_nGamma) = position;
        if (m_pEngine) {
            m_pEngine->EnableAlgo(m_hProcessor, P2D_STEP_TONE, kToneAlgos[k], 1);
            // The engine takes a signed offset: position 200 sends 72, 128 sends 0 and 0 sends
            // -128.
            m_pEngine->SetAlgoParameter(m_hProcessor, P2D_STEP_TONE, kToneAlgos[k], position - 128);
        }
    } else {
        int* values[4] = {&record->m_nBrightness, &record->m_nContrast, &record->m_nGamma, &record->m_nSharpen};
        *values[k] = position;
    }
    m_pViewer->update();
    UpdateThumbnail(record);
}

// Writes the record directly because SetScrollPositions moves the bars silently and OnHScroll will
// not follow. With nothing selected, the bars stay where they are too.
void CTwainImageManagement::ApplyValuesToSelected(int brightness, int contrast, int gamma, int sharpen)
{
    BitmapEx* record = GetSelectedImage();
    if (!record)
        return;
    record->m_nBrightness = brightness;
    record->m_nContrast = contrast;
    record->m_nGamma = gamma;
    record->m_nSharpen = sharpen;
    m_pViewer->update();
    SetScrollPositions(brightness, contrast, gamma, sharpen);
    UpdateThumbnail(record);
}

void CTwainImageManagement::OnBnClickedOriginalImage()
{
    WriteLog(QStringLiteral("Twain : Original Image Button Click"));
    // Gamma 200 is the middle of its range, 110 to 290; the other values are 0.
    ApplyValuesToSelected(0, 0, 200, 0);
}

void CTwainImageManagement::OnBnClickedDefaultParam()
{
    WriteLog(QStringLiteral("Twain : Apply Default Button Click"));
    ApplyValuesToSelected(m_nStartBrightness, m_nStartContrast, m_nStartGamma, m_nStartSharpen);
}

// Each mode writes only its own keys. The engine's tone positions are left out because their scale
// differs: its neutral brightness 128 would be read back as +128 on the GDI+ scale of -255 to 255.
void CTwainImageManagement::OnBnClickedSaveCaptureInfo()
{
    if (IsEngineMode()) {
        WriteInfo("sharpen", m_pSharpen->currentIndex());
        const char* checks[3] = {"perio", "endo", "dej"};
        const char* values[3] = {"perio_value", "endo_value", "dej_value"};
        for (int i = 0; i < 3; ++i) {
            WriteInfo(checks[i], m_pLocal[i]->isChecked() ? 1 : 0);
            WriteInfo(values[i], m_pLevel[i]->currentIndex());
        }
        const char* colours[5] = {"invert", "blue1", "blue2", "color1", "color2"};
        for (int i = 0; i < 5; ++i)
            WriteInfo(colours[i], m_pColour[i]->isChecked() ? 1 : 0);
        return;
    }
    WriteInfo("brightness", m_pScroll[0]->value());
    WriteInfo("contrast", m_pScroll[1]->value());
    WriteInfo("gamma", m_pScroll[2]->value());
    WriteInfo("sharpen_scroll", m_pScroll[3]->value());
}

// ---- engine mode ----

void CTwainImageManagement::CreateImageProcessor()
{
    // An existing engine is reused, but its processor is reset so that one file's settings do not
    // carry over to the next; ApplyProcessorSettings has to run again after the load.
    if (m_pEngine) {
        if (m_pEngine->IsLoaded() && m_hProcessor)
            m_pEngine->m_dll.ImageProcessor2DResetState(m_hProcessor);
        return;
    }
    m_pEngine = std::make_unique<planaris2Dengine>(std::string("."));
    // The engine object exists even when the library is missing, so a non-null m_pEngine does not
    // prove that there is a processor.
    m_hProcessor = m_pEngine->IsLoaded() ? m_pEngine->m_dll.ImageProcessor2DCreate() : nullptr;
}

// Index -1, meaning no selection, gives false without a message.
bool CTwainImageManagement::LoadSelectedIntoProcessor(int n)
{
    return n >= 0 && n < m_FilePaths.size() && LoadFileIntoProcessor(m_FilePaths[n]);
}

bool CTwainImageManagement::LoadFileIntoProcessor(const QString& path)
{
    // Held in a variable so that the pointer handed to the engine stays valid during the call.
    const QByteArray local = path.toLocal8Bit();
    CreateImageProcessor();
    // Does not return: the load below then fails as well, and the common failure path shows its
    // box and releases the engine.
    if (!m_hProcessor)
        MessageBox(this, QStringLiteral("Failed to obtain a valid image processor instance!"));
    const bool loaded = m_pEngine && m_pEngine->IsLoaded() && m_hProcessor &&
                        m_pEngine->m_dll.ImageProcessor2DLoadImage(m_hProcessor, local.constData()) != 0;
    if (loaded) {
        m_FailedFiles.remove(path);
        return true;
    }
    // Remembered before the box: a repaint under the box must not try the file again.
    m_FailedFiles.insert(path);
    MessageBox(this, QStringLiteral("Failed to load input image into the image processor!"));
    // Leaves m_pEngine null, which RegisterImage reads as the failure; the next load creates the
    // engine afresh.
    DestroyImageProcessor();
    return false;
}

// Level 0 switches the step off; levels 1 to 6 are sent as 0 to 5, so "2" in the list becomes
// parameter 1.
void CTwainImageManagement::ApplySharpenList()
{
    if (!m_pEngine)
        return;
    const int level = m_pSharpen->currentText().toInt();
    if (level == 0) {
        m_pEngine->EnableAlgo(m_hProcessor, P2D_STEP_SHARPEN, P2D_ALGO_SHARPEN, 0);
    } else {
        m_pEngine->EnableAlgo(m_hProcessor, P2D_STEP_SHARPEN, P2D_ALGO_SHARPEN, 1);
        m_pEngine->SetAlgoParameter(m_hProcessor, P2D_STEP_SHARPEN, P2D_ALGO_SHARPEN, level - 1);
    }
}

// Sends the item's text, not its index: the fourth item is index 3 but sends -3.
void CTwainImageManagement::ApplyLevel(int filter)
{
    if (m_pEngine)
        m_pEngine->SetAlgoParameter(m_hProcessor, P2D_STEP_LOCAL, kLocalAlgos[filter],
                                    m_pLevel[filter]->currentText().toInt());
}

// Brings a freshly loaded processor to the state of the controls. It does not fetch the picture,
// so the caller does that afterwards.
void CTwainImageManagement::ApplyProcessorSettings()
{
    // While this is set, RefreshProcessedImage returns at once, so no half-adjusted picture is
    // taken.
    m_nEngineBusy = 1;
    ApplySharpenList();
    for (int i = 0; i < 3; ++i) {
        if (!m_pLocal[i]->isChecked())
            continue;
        // Runs even without an engine, to leave one button checked and only its level list
        // enabled.
        SelectLocalFilter(i);
        if (m_pEngine)
            m_pEngine->EnableAlgo(m_hProcessor, P2D_STEP_LOCAL, kLocalAlgos[i], 1);
        ApplyLevel(i);
        // The local filters exclude one another; the first checked one wins.
        break;
    }
    if (m_pEngine) {
        // Relies on the five colour algorithms having consecutive ids in the order of m_pColour.
        // Unchecked ones are switched off explicitly.
        for (int i = 0; i < 5; ++i)
            m_pEngine->EnableAlgo(m_hProcessor, P2D_STEP_TONE, P2D_ALGO_INVERT + i, m_pColour[i]->isChecked() ? 1 : 0);
        for (int i = 0; i < 3; ++i) {
            m_pEngine->EnableAlgo(m_hProcessor, P2D_STEP_TONE, kToneAlgos[i], 1);
            m_pEngine->SetAlgoParameter(m_hProcessor, P2D_STEP_TONE, kToneAlgos[i], m_pScroll[i]->value() - 128);
        }
    }
    m_nEngineBusy = 0;
}

QImage CTwainImageManagement::ProcessedPicture() const
{
    if (!m_pEngine || !m_pEngine->IsLoaded() || !m_hProcessor)
        return QImage();
    HBITMAP bitmap = m_pEngine->m_dll.ImageProcessor2DGetProcessedHBITMAP(m_hProcessor);
    if (!bitmap)
        return QImage();
    QImage picture;
    // Each row needs 4 bytes per pixel, so a width of 100 needs at least 400 per line; a shorter
    // row would be read past its end. The deep copy is required because the QImage only borrows
    // the bits, which are freed next.
    if (bitmap->width > 0 && bitmap->height > 0 && bitmap->bytesPerLine >= bitmap->width * 4)
        picture = QImage(bitmap->bits, bitmap->width, bitmap->height, bitmap->bytesPerLine, QImage::Format_ARGB32).copy();
    // Reached for a rejected bitmap too, so every bitmap obtained is released once.
    P2DFreeBitmap(bitmap);
    return picture;
}

// The record changes only once a picture is at hand; on failure it keeps the one it had.
bool CTwainImageManagement::TakeProcessedPicture(BitmapEx* record)
{
    QImage picture = record ? ProcessedPicture() : QImage();
    if (picture.isNull())
        return false;
    record->m_pSecond = std::make_unique<QImage>(std::move(picture));
    return true;
}

// Called after each engine setting made by a control, since the engine's result reaches the record
// only here. The viewer repaints even when no new picture came.
void CTwainImageManagement::RefreshProcessedImage()
{
    if (m_nEngineBusy || !m_pEngine)
        return;
    const int n = SelectedIndex();
    if (n < 0)
        return;
    BitmapEx* record = m_Records[size_t(n)].get();
    if (TakeProcessedPicture(record))
        UpdateThumbnail(record);
    m_pViewer->update();
}

// The processor is destroyed while its library is still bound, and the handle is cleared so that
// no later call uses it. Calling this twice does nothing more.
void CTwainImageManagement::DestroyImageProcessor()
{
    if (m_pEngine && m_hProcessor && m_pEngine->IsLoaded())
        m_pEngine->m_dll.ImageProcessor2DDestroy(m_hProcessor);
    m_hProcessor = nullptr;
    m_pEngine.reset();
}

void CTwainImageManagement::RegisterImage(const QString& path)
{
    WriteLog(QStringLiteral("Twain : RegisterImage - Start"));
    // The result is not tested here: a failed load has reset m_pEngine, which the check below
    // catches after the controls have been set.
    LoadFileIntoProcessor(path);
    ApplyProcessorSettings();
    if (!m_pEngine)
        return;
    QImage processed = ProcessedPicture();
    if (processed.isNull())
        return;
    // The record's own 16-bit image is just a black one of the right size; the visible picture is
    // the processed one in m_pSecond.
    auto record = std::make_unique<BitmapEx>(processed.width(), processed.height(), QImage::Format_Grayscale16);
    record->fill(0);
    record->m_pSecond = std::make_unique<QImage>(std::move(processed));
    const int group = GetSelectedCategory();
    record->m_nGroup = group;
    // The rotations belong to tooth groups, so a capture in the FDI chart starts unturned.
    if (!m_nFdiUi)
        record->m_nRotation = m_GroupRotation[group];
    // The label is made before the counter goes up, and a file that gave no picture never uses up
    // a number.
    AddRecord(std::move(record), path, NextLabel());
    // A new file starts at the group it took its rotation from; in the FDI chart at tooth 18.
    ToggleButtongroup(m_nFdiUi ? 0 : group);
    ++s_nImageCounter;
    WriteLog(QStringLiteral("Twain : RegisterImage - End"));
}

// Behaves like a radio group: clearing all three first means that clicking the checked filter
// again keeps it checked. setChecked does not emit clicked, so this does not start the click
// handlers again.
void CTwainImageManagement::SelectLocalFilter(int index)
{
    for (int i = 0; i < 3; ++i) {
        m_pLevel[i]->setEnabled(false);
        m_pLocal[i]->setChecked(false);
    }
    m_pLocal[index]->setChecked(true);
    m_pLevel[index]->setEnabled(true);
}

void CTwainImageManagement::OnCbnSelchangeSharpen()
{
    if (!m_pEngine)
        return;
    ApplySharpenList();
    RefreshProcessedImage();
}

namespace {
// The buttons follow the click even without an engine; the picture is fetched last so that it
// includes the filter just enabled.
void ClickLocal(CTwainImageManagement* d, int index)
{
    d->SelectLocalFilter(index);
    if (!d->m_pEngine)
        return;
    d->m_pEngine->EnableAlgo(d->m_hProcessor, P2D_STEP_LOCAL, kLocalAlgos[index], 1);
    d->RefreshProcessedImage();
}
} // namespace

void CTwainImageManagement::OnBnClickedPerio() { ClickLocal(this, 0); }
void CTwainImageManagement::OnBnClickedEndo() { ClickLocal(this, 1); }
void CTwainImageManagement::OnBnClickedDej() { ClickLocal(this, 2); }

// The three level handlers send their own filter's level first and fetch the picture second; in
// the other order the old level would be shown.
void CTwainImageManagement::OnCbnSelchangePerio()
{
    if (!m_pEngine)
        return;
    ApplyLevel(0);
    RefreshProcessedImage();
}

void CTwainImageManagement::OnCbnSelchangeEndo()
{
    if (!m_pEngine)
        return;
    ApplyLevel(1);
    RefreshProcessedImage();
}

void CTwainImageManagement::OnCbnSelchangeDej()
{
    if (!m_pEngine)
        return;
    ApplyLevel(2);
    RefreshProcessedImage();
}

// n indexes m_pColour and is also the offset from P2D_ALGO_INVERT: 0 is Invert and 4 is Color2.
// The button's present state decides whether the algorithm goes on or off.
void CTwainImageManagement::SetColourAlgo(int n)
{
    if (!m_pEngine)
        return;
    m_pEngine->EnableAlgo(m_hProcessor, P2D_STEP_TONE, P2D_ALGO_INVERT + n, m_pColour[n]->isChecked() ? 1 : 0);
    RefreshProcessedImage();
}

void CTwainImageManagement::OnBnClickedInvert() { SetColourAlgo(0); }
void CTwainImageManagement::OnBnClickedBlue1() { SetColourAlgo(1); }
void CTwainImageManagement::OnBnClickedBlue2() { SetColourAlgo(2); }
void CTwainImageManagement::OnBnClickedColor1() { SetColourAlgo(3); }
void CTwainImageManagement::OnBnClickedColor2() { SetColourAlgo(4); }

// Dynamic-TMJ series: the two frame series of one record and their players. The frames are small and are read on
// the GUI thread; each player is a GUI-thread timer whose tick is one pass of the playback loop.
#include "CImageViewWnd.h"
#include "CImageWnd.h"
#include "CMedImage.h"
#include "CONFIG_INFO.h"
#include "CToolbarDlg.h"
#include "ImageStore.h"
#include "IniFile.h"
#include "SysUtil.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSlider>
#include <QTimer>
#include <algorithm>

namespace {

constexpr int kStopStep = -10000;
constexpr int kPlayerPeriodMs = 15;
// Steps of the six buttons of a series, in button order: fast back, back, stop, pause, play, fast play.
constexpr int kButtonSteps[6] = {-5, -1, kStopStep, 0, 1, 5};

// The storage folder of a record, as the loader finds it: "0" the main image folder, else the listed storage.
QString StorageRootOf(CONFIG_INFO* cfg, const QString& number)
{
    if (!cfg)
        return QString();
    return ::StorageRootOf(*cfg, number);
}

} // namespace

bool CImageViewWnd::IsPlayerRunning(int series) const
{
    const QTimer* timer = series == 0 ? m_pFirstPlayer : series == 1 ? m_pSecondPlayer : nullptr;
    return timer && timer->isActive();
}

void CImageViewWnd::StopPlayer(int series)
{
    if (QTimer* timer = PlayerOf(series))
        timer->stop();
}

void CImageViewWnd::StartPlayer(int series)
{
    QTimer*& timer = PlayerOf(series);
    if (!timer) {
        timer = new QTimer(this);
        timer->setObjectName(series == 0 ? QStringLiteral("FirstPlayer") : QStringLiteral("SecondPlayer"));
        timer->setTimerType(Qt::PreciseTimer);
        timer->setInterval(kPlayerPeriodMs);
        connect(timer, &QTimer::timeout, this, [this, series] { CinePlayerTick(series); });
    }
    timer->start();
}

void CImageViewWnd::EnableCineControls(bool enable)
{
    for (CImageWnd* pane : m_DynPanes)
        if (pane)
            pane->setEnabled(enable);
    for (QSlider* slider : m_DynSliders)
        if (slider)
            slider->setEnabled(enable);
    for (QPushButton* button : m_DynButtons)
        if (button)
            button->setEnabled(enable);
}

const IMAGE_TABLE* CImageViewWnd::LoadRecordOf(const CMedImage* image) const
{
    // A record that failed to load leaves no image, so positions in the two lists need not agree.
    if (!image || image->m_Info.SOPInstanceUID.isEmpty())
        return nullptr;
    for (const IMAGE_TABLE& record : m_LoadList)
        if (record.SOPINSTANCE_UID == image->m_Info.SOPInstanceUID)
            return &record;
    return nullptr;
}

void CImageViewWnd::ShowCineFrame(int series)
{
    MedImageArray& frames = FramesOf(series);
    const int frame = FrameOf(series);
    if (frame < 0 || frame >= int(frames.size()))
        return;
    CMedImage* image = frames[size_t(frame)];
    if (CImageWnd* pane = DynPane(series)) {
        pane->SetImage(image, true, false);
        image->ZoomToFit(pane, false);
        pane->update();
    }
    // setValue moves the slider without sliderMoved, so no OnHScroll comes back.
    if (QSlider* slider = m_DynSliders[size_t(series)])
        slider->setValue(frame);
}

bool CImageViewWnd::LoadCineFrames(int series, const QString& base, int count, const IMAGE_TABLE& record, int done,
                                   int total)
{
    const QString root = StorageRootOf(Config(), record.STORAGE_NUM);
    const QChar letter = series == 0 ? QLatin1Char('A') : QLatin1Char('B');
    CToolbarDlg* toolbar = Toolbar();
    QProgressBar* bar = toolbar ? toolbar->ProgressBar() : nullptr;
    QLabel* caption = toolbar ? toolbar->ProgressText() : nullptr;
    for (int i = 0; i < count; ++i) {
        const QString path =
            tz::store::StoredPath(root, record.FILE_PATH, base, QStringLiteral("_%1%2.dcm").arg(i, 4, 10, QLatin1Char('0')).arg(letter));
        auto* frame = new CMedImage();
        if (path.isEmpty() || !frame->LoadImageFile(path, QString())) {
            delete frame;
            return false;
        }
        frame->m_strTypeCode = record.TYPE_CODE;
        frame->m_strTypeCodeSub = record.TYPE_CODE_SUB;
        if (const CONFIG_INFO* cfg = Config()) {
            frame->m_nZoomPercent = unsigned(cfg->m_nDefaultDisplay);
            frame->m_nZoomPercentPano = unsigned(cfg->m_nPanoramaDisplay);
            frame->m_nZoomPercentIntra = unsigned(cfg->m_nSensorDisplay);
            frame->m_nZoomPercentCamera = unsigned(cfg->m_nCameraDisplay);
            frame->m_nZoomPercentTmj = unsigned(cfg->m_nTmjDisplay);
        }
        FramesOf(series).push_back(frame);
        if (caption) {
            caption->setText(QString::asprintf("DYNAMIC-TMJ Data Loading ( %d / %d )", done + i, total));
            caption->repaint();
        }
        if (bar) {
            bar->setValue(bar->value() + 1);
            bar->repaint();
        }
    }
    return true;
}

void CImageViewWnd::LoadDynamicTmjSeries(int index)
{
    EnableCineControls(false);
    // The players stop before their frames go (both are timers on this thread: stopped means stopped).
    StopPlayersAndFreeFrames();

    if (index < 0 || index >= int(m_arrDynTmj.size()))
        return;
    CMedImage* image = m_arrDynTmj[size_t(index)];
    if (!image || std::find(m_arrLoaded.begin(), m_arrLoaded.end(), image) == m_arrLoaded.end())
        return;
    const IMAGE_TABLE* found = LoadRecordOf(image);
    if (!found)
        return;
    const IMAGE_TABLE record = *found;

    const QString root = StorageRootOf(Config(), record.STORAGE_NUM);
    const QString project = tz::store::StoredPath(root, record.FILE_PATH, record.PROJECTINI + QStringLiteral(".ini"));
    const QString section = QStringLiteral("2D setting");
    const int countA =
        project.isEmpty() ? 0 : std::max(0, tz::IniFile::ReadInt(project, section, QStringLiteral("ProjCountA"), 0));
    const int countB =
        project.isEmpty() ? 0 : std::max(0, tz::IniFile::ReadInt(project, section, QStringLiteral("ProjCountB"), 0));
    QString base = record.FILE_NAME;
    base.remove(QStringLiteral("_0000.dcm"));
    const int total = countA + countB;

    CToolbarDlg* toolbar = Toolbar();
    if (toolbar) {
        if (QProgressBar* bar = toolbar->ProgressBar()) {
            bar->setRange(0, total);
            bar->setValue(0);
        }
        toolbar->ShowProgress(true);
    }
    const bool loaded = LoadCineFrames(0, base, countA, record, 0, total) &&
                        LoadCineFrames(1, base, countB, record, countA, total);
    if (toolbar)
        toolbar->ShowProgress(false);
    if (!loaded)
        return;  // the frames read so far stay; the panes stay empty and the controls disabled until the next load

    for (int series = 0; series < 2; ++series) {
        const int count = int(FramesOf(series).size());
        if (QSlider* slider = m_DynSliders[size_t(series)]) {
            slider->setRange(0, count - 1);
            slider->setTickInterval(1);
            slider->setValue(0);
        }
        // Frame 0 of each series, where the sliders start.
        if (count > 0) {
            FrameOf(series) = 0;
            ShowCineFrame(series);
        }
    }
    EnableCineControls(true);
}

void CImageViewWnd::CinePlayerTick(int series)
{
    if (series != 0 && series != 1)
        return;
    int& frame = FrameOf(series);
    const int count = int(FramesOf(series).size());
    if (frame < 0 || count == 0) {
        StopPlayer(series);
        return;
    }
    if (IsPlayerRunning(1 - series)) {
        m_bBothPlaying = true;
        // FIRST shows on turn 1, SECOND on turn 0; the other player's tick hands the turn over.
        if (m_nPlayTurn != (series == 0 ? 1 : 0))
            return;
    } else {
        m_bBothPlaying = false;
    }
    const int step = StepOf(series);
    if (step == kStopStep) {
        StopPlayer(series);
        frame = 0;
        ShowCineFrame(series);
        return;
    }
    if (step == 0) {
        StopPlayer(series);
        return;
    }
    frame += step;
    if (frame > count - 1)
        frame = 0;
    else if (frame < 0)
        frame = count - 1;
    ShowCineFrame(series);
    m_nPlayTurn = series == 0 ? 0 : 1;
}

void CImageViewWnd::OnCineButton(int id)
{
    int series = -1, button = -1;
    if (id >= kCmdCineFirstFastBack && id <= kCmdCineFirstFastPlay) {
        series = 0;
        button = id - kCmdCineFirstFastBack;
    } else if (id >= kCmdCineSecondFastBack && id <= kCmdCineSecondFastPlay) {
        series = 1;
        button = id - kCmdCineSecondFastBack;
    } else {
        return;
    }
    const int step = kButtonSteps[button];
    StepOf(series) = step;
    StopPlayer(series);
    // A pause's player would end at its first pass: it simply stays stopped.
    if (step != 0)
        StartPlayer(series);
}

void CImageViewWnd::OnHScroll(int slider)
{
    if (slider != 0 && slider != 1)
        return;
    QSlider* control = m_DynSliders[size_t(slider)];
    if (!control)
        return;
    // sliderMoved comes before the value follows the drag: the position is the new frame.
    const int position = control->sliderPosition();
    if (position < 0 || position >= int(FramesOf(slider).size()))
        return;
    FrameOf(slider) = position;
    ShowCineFrame(slider);
}

void CImageViewWnd::PauseSeries(int series)
{
    if (series != 0 && series != 1)
        return;
    StepOf(series) = 0;
    StopPlayer(series);
}

void CImageViewWnd::StopPlayersAndFreeFrames()
{
    StopPlayer(0);
    StopPlayer(1);
    m_bBothPlaying = false;
    m_nFirstFrame = m_nSecondFrame = -1;
    m_nFirstStep = m_nSecondStep = 0;
    for (QSlider* slider : m_DynSliders)
        if (slider)
            slider->setEnabled(false);
    for (QPushButton* button : m_DynButtons)
        if (button)
            button->setEnabled(false);
    // Unbound before they are freed: a pane never holds a deleted frame.
    for (CImageWnd* pane : m_DynPanes)
        if (pane)
            pane->SetImage(nullptr, false, false);
    for (MedImageArray* frames : {&m_FirstFrames, &m_SecondFrames}) {
        for (CMedImage* frame : *frames)
            delete frame;
        frames->clear();
    }
}

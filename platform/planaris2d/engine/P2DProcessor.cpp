/*
 * Holds one picture with its settings and renders it through three cached stages: orientation,
 * sharpening, then the local filter with the local runs. The tone is not cached; it goes in when
 * the bitmap is made. Stage builds what is missing, each stage from the one before, so a change
 * that affects a stage must call Purge from that step on, or an outdated image would be shown. A
 * counter stamped at enabling settles which of several competing filters or colour maps applies.
 */
#include "P2DEngine.h"


#include <algorithm>
#include <sstream>

namespace p2d {

namespace {

const char* const kStateHeader = "planaris2D-state 1";

bool IsOrientation(int algo)
{
    return algo == P2D_ALGO_MIRROR || algo == P2D_ALGO_HALF_TURN || algo == P2D_ALGO_QUARTER_TURN;
}

bool IsLocal(int algo)
{
    return algo == P2D_ALGO_PERIO || algo == P2D_ALGO_ENDO || algo == P2D_ALGO_DEJ;
}

} // namespace

Processor::Processor()
{
    Reset();
}

const std::vector<int>& Processor::StepAlgos(int step)
{
    static const std::vector<int> none;
    static const std::vector<int> steps[4] = {
        {P2D_ALGO_MIRROR, P2D_ALGO_HALF_TURN, P2D_ALGO_QUARTER_TURN},
        {P2D_ALGO_SHARPEN},
        {P2D_ALGO_PERIO, P2D_ALGO_ENDO, P2D_ALGO_DEJ},
        {P2D_ALGO_BRIGHTNESS, P2D_ALGO_CONTRAST, P2D_ALGO_GAMMA, P2D_ALGO_INVERT, P2D_ALGO_BLUE1, P2D_ALGO_BLUE2,
         P2D_ALGO_COLOR1, P2D_ALGO_COLOR2},
    };
    return step >= 0 && step < 4 ? steps[step] : none;
}

// Gives -1 for an unknown algorithm; callers therefore test step < 0 as well, or a step of -1
// would match it.
int Processor::StepOf(int algo)
{
    for (int s = 0; s < 4; ++s) {
        const auto& a = StepAlgos(s);
        if (std::find(a.begin(), a.end(), algo) != a.end())
            return s;
    }
    return -1;
}

bool Processor::HasParameter(int algo, int* minimum, int* maximum)
{
    int lo = 0, hi = 0;
    if (algo == P2D_ALGO_SHARPEN) {
        lo = 0;
        hi = 5;
    } else if (IsLocal(algo)) {
        // LocalFilter turns this into a strength of (level + 5) / 5: -4 gives 0.2 and 0 gives the
        // full 1.
        lo = -4;
        hi = 0;
    } else if (algo == P2D_ALGO_BRIGHTNESS || algo == P2D_ALGO_CONTRAST || algo == P2D_ALGO_GAMMA) {
        lo = -128;
        hi = 127;
    } else {
        return false;
    }
    if (minimum)
        *minimum = lo;
    if (maximum)
        *maximum = hi;
    return true;
}

bool Processor::LoadFile(const std::string& path)
{
    Picture p;
    const bool ok = ReadPictureFile(path, &p);
    m_picture = std::move(p); // a failed load leaves no picture rather than the previous one
    // The runs' rectangles belong to the old picture; orientation and filter settings carry over
    // to the new one.
    m_localRuns.clear();
    Purge(0);
    return ok;
}

bool Processor::LoadSamples(const void* samples, int w, int h, int bitsPerSample, int bytesPerLine)
{
    Picture p;
    const bool ok = ReadPictureSamples(samples, w, h, bitsPerSample, bytesPerLine, &p);
    m_picture = std::move(p);
    m_localRuns.clear();
    Purge(0);
    return ok;
}

bool Processor::Enable(int step, int algo, bool on)
{
    if (step < 0 || StepOf(algo) != step)
        return false;
    if (IsOrientation(algo)) {
        // Every enabling is one more operation, in call order; disabling takes all of that kind out.
        if (on)
            m_orientation.push_back(algo);
        else
            m_orientation.erase(std::remove(m_orientation.begin(), m_orientation.end(), algo), m_orientation.end());
        m_localRuns.clear(); // their rectangles belonged to the old orientation
        Purge(0);
        return true;
    }
    AlgoState& a = m_algos[algo];
    if (on && step == P2D_STEP_LOCAL) {
        // Exclusive step: the chosen filter replaces the other two.
        for (int other : StepAlgos(P2D_STEP_LOCAL))
            if (other != algo)
                m_algos[other].enabled = false;
    }
    // A higher number means enabled later; enabling something that is already on makes it the
    // latest again.
    if (on)
        a.order = ++m_order;
    a.enabled = on;
    // Tone is applied while the bitmap is made, so no stage depends on it.
    if (step < P2D_STEP_TONE)
        Purge(step);
    return true;
}

bool Processor::IsEnabled(int step, int algo, int* enabled) const
{
    if (!enabled || step < 0 || StepOf(algo) != step)
        return false;
    if (IsOrientation(algo)) {
        *enabled = std::find(m_orientation.begin(), m_orientation.end(), algo) != m_orientation.end() ? 1 : 0;
        return true;
    }
    const auto it = m_algos.find(algo);
    *enabled = it != m_algos.end() && it->second.enabled ? 1 : 0;
    return true;
}

// Values out of range are refused, not clamped. Setting a value doesn't enable the algorithm; it
// is kept until that happens.
bool Processor::SetParameter(int step, int algo, int value)
{
    int lo = 0, hi = 0;
    if (step < 0 || StepOf(algo) != step || !HasParameter(algo, &lo, &hi) || value < lo || value > hi)
        return false;
    m_algos[algo].parameter = value;
    if (step < P2D_STEP_TONE)
        Purge(step);
    return true;
}

bool Processor::GetParameter(int step, int algo, int* value) const
{
    if (!value || step < 0 || StepOf(algo) != step || !HasParameter(algo))
        return false;
    const auto it = m_algos.find(algo);
    *value = it == m_algos.end() ? 0 : it->second.parameter;
    return true;
}

// Puts the settings back but keeps the picture. Orientation lives in its own list, so seeding
// m_algos starts at step 1.
void Processor::Reset()
{
    m_orientation.clear();
    m_algos.clear();
    for (int s = 1; s < 4; ++s)
        for (int algo : StepAlgos(s))
            m_algos[algo] = AlgoState();
    m_order = 0;
    m_localRuns.clear();
    Purge(0);
}

// Each algo line holds step, id, enabled, parameter and order. The order is saved so that the same
// filter wins after a restore; local runs are not part of the text.
std::string Processor::StateText() const
{
    std::ostringstream out;
    out << kStateHeader << '\n' << "orientation";
    for (int op : m_orientation)
        out << ' ' << op;
    out << '\n';
    for (const auto& [algo, a] : m_algos)
        out << "algo " << StepOf(algo) << ' ' << algo << ' ' << (a.enabled ? 1 : 0) << ' ' << a.parameter << ' '
            << a.order << '\n';
    return out.str();
}

// Parses into local copies and commits at the end, so a refused text leaves the current state as
// it was. Algorithms the text omits get default settings.
bool Processor::SetStateText(const std::string& text)
{
    std::istringstream in(text);
    std::string line;
    if (!std::getline(in, line) || line != kStateHeader)
        return false;
    std::vector<int> orientation;
    std::map<int, AlgoState> algos;
    for (int s = 1; s < 4; ++s)
        for (int algo : StepAlgos(s))
            algos[algo] = AlgoState();
    uint64_t order = 0;
    while (std::getline(in, line)) {
        std::istringstream ls(line);
        std::string word;
        if (!(ls >> word))
            continue;
        if (word == "orientation") {
            int op;
            while (ls >> op) {
                if (!IsOrientation(op))
                    return false;
                orientation.push_back(op);
            }
            // The loop also stops at a word that isn't a number; the line is then not used up, and
            // the text is refused.
            if (!ls.eof())
                return false;
        } else if (word == "algo") {
            int step, algo, enabled, parameter;
            uint64_t ord;
            if (!(ls >> step >> algo >> enabled >> parameter >> ord) || StepOf(algo) != step || IsOrientation(algo))
                return false;
            int lo = 0, hi = 0;
            if (HasParameter(algo, &lo, &hi) ? (parameter < lo || parameter > hi) : parameter != 0)
                return false;
            algos[algo] = AlgoState{enabled != 0, parameter, ord};
            // The counter resumes from the highest order read: after 3 and 7 the next enabling
            // gets 8.
            order = std::max(order, ord);
        } else {
            return false;
        }
    }
    m_orientation = std::move(orientation);
    m_algos = std::move(algos);
    m_order = order;
    m_localRuns.clear();
    Purge(0);
    return true;
}

bool Processor::AddLocalRun(const LocalRun& run)
{
    // Rectangles are in oriented coordinates, so they are checked against a stage that already has
    // the turned width and height.
    const Gray* g = Stage(P2D_STEP_SHARPEN);
    if (!g)
        return false;
    // Clamped just to test for overlap: at width 100, 120 to 150 becomes 100 to 100 and is
    // refused. The run is stored as given, and LocalContrast clamps it again.
    const int l = std::clamp(run.left, 0, g->w), r = std::clamp(run.right, 0, g->w);
    const int t = std::clamp(run.top, 0, g->h), b = std::clamp(run.bottom, 0, g->h);
    if (l >= r || t >= b)
        return false;
    m_localRuns.push_back(run);
    Purge(P2D_STEP_LOCAL);
    return true;
}

// Later stages are built from earlier ones, so a fromStep of 1 drops stages 1 and 2 and keeps 0.
// Pointers that Stage gave to a dropped image are no longer valid.
void Processor::Purge(int fromStep)
{
    for (int s = std::max(0, fromStep); s < 3; ++s)
        m_stage[s].reset();
}

// 0 means none. Enable leaves one filter on, but a restored state may have several; the latest
// wins, and on equal orders the one listed last.
int Processor::ActiveLocalFilter() const
{
    int best = 0;
    uint64_t bestOrder = 0;
    for (int algo : StepAlgos(P2D_STEP_LOCAL)) {
        const auto it = m_algos.find(algo);
        if (it != m_algos.end() && it->second.enabled && it->second.order >= bestOrder) {
            best = algo;
            bestOrder = it->second.order;
        }
    }
    return best;
}

// Returns a pointer into the cache, valid until that stage is purged, or null without a picture.
const Gray* Processor::Stage(int step)
{
    if (m_picture.empty() || step < 0 || step > 2)
        return nullptr;
    if (m_stage[step])
        return &*m_stage[step];
    if (step == P2D_STEP_ORIENTATION) {
        m_stage[0] = Orient(m_picture.ToGray(), m_orientation);
    } else if (step == P2D_STEP_SHARPEN) {
        // Works on a copy, so stage 0 stays intact and a new sharpening level needs no new
        // orientation.
        Gray g = *Stage(0);
        const AlgoState& a = m_algos[P2D_ALGO_SHARPEN];
        if (a.enabled)
            Sharpen(g, a.parameter);
        m_stage[1] = std::move(g);
    } else {
        Gray g = *Stage(1);
        if (const int algo = ActiveLocalFilter())
            LocalFilter(g, algo, m_algos[algo].parameter);
        // Runs come after the filter, in the order they were added, each working on the result of
        // the one before.
        for (const LocalRun& r : m_localRuns)
            LocalContrast(g, r.left, r.top, r.right, r.bottom, r.radius, r.amount);
        m_stage[2] = std::move(g);
    }
    return &*m_stage[step];
}

Tone Processor::CurrentTone() const
{
    Tone t;
    auto on = [&](int algo) {
        const auto it = m_algos.find(algo);
        return it != m_algos.end() && it->second.enabled ? &it->second : nullptr;
    };
    if (auto* a = on(P2D_ALGO_BRIGHTNESS))
        t.brightness = a->parameter;
    if (auto* a = on(P2D_ALGO_CONTRAST))
        t.contrast = a->parameter;
    if (auto* a = on(P2D_ALGO_GAMMA))
        t.gamma = a->parameter;
    t.invert = on(P2D_ALGO_INVERT) != nullptr;
    // Several maps may be enabled at once; the latest wins, and disabling it brings back the one
    // before. The loop relies on the map ids being consecutive.
    uint64_t latest = 0;
    for (int algo = P2D_ALGO_BLUE1; algo <= P2D_ALGO_COLOR2; ++algo)
        if (auto* a = on(algo); a && a->order >= latest) {
            t.colourMap = algo;
            latest = a->order;
        }
    return t;
}

// Skips the stages and the tone settings, so it shows the picture as loaded. The caller has to
// free the bitmap.
HBITMAP Processor::Original() const
{
    if (m_picture.empty())
        return nullptr;
    return MakeBitmap(m_picture.ToGray(), Tone());
}

HBITMAP Processor::Processed()
{
    const Gray* g = Stage(P2D_STEP_LOCAL);
    return g ? MakeBitmap(*g, CurrentTone()) : nullptr;
}

bool Processor::Save(const std::string& path)
{
    HBITMAP bm = Processed();
    if (!bm)
        return false;
    // A colour map is what makes the channels differ; without one the file is written as gray.
    const bool ok = WritePictureFile(path, bm, CurrentTone().colourMap != 0);
    P2DFreeBitmap(bm);
    return ok;
}

} // namespace p2d

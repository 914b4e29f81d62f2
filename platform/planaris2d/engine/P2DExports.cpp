// The exports of our 2D processing engine. Handles are checked against the ones made here, so a stale or foreign
// handle gives a failure instead of a crash. One lock around every call: the engine holds no threads of its own.
#include "P2DEngine.h"

#include <QFile>
#include <QSaveFile>
#include <QString>

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <numeric>
#include <set>
#include <type_traits>

// Wraps the engine's C++ classes in flat C functions that a program can look up by name. A call
// takes the registry lock, optionally records itself, turns its opaque handle back into an object
// and passes the work to p2d::Processor, whose bool comes back as 1 or 0. The registry owns both
// kinds of object from their create call to their destroy call. Picture queries need a loaded
// picture first, while algorithms can be set before or after loading. A local processor carries
// settings only; executing it hands a copy of them to a processor together with a rectangle.
#define P2D_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// Holds no picture and no link to a processor, so one local processor can be executed on several
// processors in turn.
struct LocalProcessor {
    int radius = 8;   // parameter 1: 1..64 pixels
    int amount = 100; // parameter 2: 0..400 percent
};

enum { kLocalRadius = P2D_LOCAL_RADIUS, kLocalAmount = P2D_LOCAL_AMOUNT };

// Owner of every object behind a handle. The two sets are both the list of valid handles and the
// list of what remains to be deleted, so they may only be touched with the lock held.
struct Registry {
    std::mutex lock;
    std::set<p2d::Processor*> processors;
    std::set<LocalProcessor*> locals;
    // Frees what callers never destroyed. This relies on the destroy exports erasing a pointer
    // from its set before the object goes; a pointer left in the set would be deleted a second
    // time here.
    ~Registry()
    {
        for (auto* p : processors)
            delete p;
        for (auto* l : locals)
            delete l;
    }
};

Registry& Reg()
{
    // A function-local static is built on first use, and the language makes that thread-safe. The
    // lock itself lives inside it, so it must exist before any export can lock.
    static Registry r;
    return r;
}

// Searches by address and does not read through the pointer until it is known, so an unknown value
// just yields null. A null handle is not in the set either. The caller must already hold the
// registry lock and keep it while using the result.
p2d::Processor* Find(P2DHANDLE h)
{
    auto& set = Reg().processors;
    auto* p = static_cast<p2d::Processor*>(h);
    return set.count(p) ? p : nullptr;
}

// Processors and local processors are kept in separate sets, so a handle of one kind passed where
// the other is expected is not found.
LocalProcessor* FindLocal(P2DLOCAL h)
{
    auto& set = Reg().locals;
    auto* l = static_cast<LocalProcessor*>(h);
    return set.count(l) ? l : nullptr;
}

#ifdef P2D_RECORDING
// One line per call, for tests that check what a caller asked of the engine.
void Record(const char* format, ...)
{
    // Read again at each call, so a test can switch recording on, off or to another file while the
    // engine is loaded. Unset or empty means no recording.
    const char* file = std::getenv("P2D_RECORD_FILE");
    if (!file || !*file)
        return;
    // Opening for append and closing after the line keeps earlier lines and leaves the file
    // complete after each call. The exports record while holding the lock, so lines from different
    // threads do not mix.
    FILE* f = std::fopen(file, "a");
    if (!f)
        return;
    va_list ap;
    va_start(ap, format);
    std::vfprintf(f, format, ap);
    va_end(ap);
    std::fputc('\n', f);
    std::fclose(f);
}
#define P2D_RECORD(...) Record(__VA_ARGS__)
#else
// The arguments vanish in this form and are not evaluated, so an export must not put anything with
// a needed effect inside P2D_RECORD.
#define P2D_RECORD(...) ((void)0)
#endif

// Declares a local guard that holds the lock until the export returns, on every return path. The
// mutex is not recursive: an export that called another export would block on itself, so shared
// work belongs in helpers that do not lock.
#define P2D_LOCK std::lock_guard<std::mutex> guard(Reg().lock)

// Copies all or nothing: a text that does not fit leaves the buffer untouched and gives 0. "1.0"
// has 3 characters and needs a size of at least 4 for the NUL.
int CopyText(const std::string& text, char* buffer, int size)
{
    if (!buffer || size <= 0 || text.size() + 1 > size_t(size))
        return 0;
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return 1;
}

// Printing a null string with %s is undefined, so null is replaced for the record line. Without
// recording nothing calls this, hence the maybe_unused.
[[maybe_unused]] const char* Safe(const char* s)
{
    return s ? s : "(null)";
}

} // namespace

P2D_EXPORT P2DHANDLE ImageProcessor2DCreate(void)
{
    P2D_LOCK;
    P2D_RECORD("Create");
    auto* p = new p2d::Processor;
    Reg().processors.insert(p);
    return p;
}

P2D_EXPORT int ImageProcessor2DDestroy(P2DHANDLE h)
{
    P2D_LOCK;
    P2D_RECORD("Destroy");
    auto* p = Find(h);
    if (!p)
        return 0;
    // Leaves the set before deletion, so later calls find no such handle and the registry's
    // destructor does not delete it again.
    Reg().processors.erase(p);
    delete p;
    return 1;
}

P2D_EXPORT int ImageProcessor2DLoadImage(P2DHANDLE h, const char* path)
{
    P2D_LOCK;
    P2D_RECORD("LoadImage %s", Safe(path));
    auto* p = Find(h);
    // The tests run left to right, so an unknown handle or a null path fails before LoadFile is
    // reached and the current picture stays.
    return p && path && p->LoadFile(path) ? 1 : 0;
}

// P2D_LOAD_RESET_STATE also resets the algorithms (LoadImage keeps them).
P2D_EXPORT int ImageProcessor2DLoadImageEx(P2DHANDLE h, const char* path, int flags)
{
    P2D_LOCK;
    P2D_RECORD("LoadImageEx %s %d", Safe(path), flags);
    auto* p = Find(h);
    if (!p || !path)
        return 0;
    // The reset comes before the load and is not undone, so the algorithms are reset even when the
    // file then fails to load. A null path has already returned and resets nothing.
    if (flags & P2D_LOAD_RESET_STATE)
        p->Reset();
    return p->LoadFile(path) ? 1 : 0;
}

P2D_EXPORT int ImageProcessor2DLoadFrame(P2DHANDLE h, const void* samples, int width, int height, int bitsPerSample)
{
    P2D_LOCK;
    P2D_RECORD("LoadFrame %d %d %d", width, height, bitsPerSample);
    auto* p = Find(h);
    // The same load as LoadFrameEx with a row distance of 0, meaning rows without padding.
    return p && p->LoadSamples(samples, width, height, bitsPerSample, 0) ? 1 : 0;
}

P2D_EXPORT int ImageProcessor2DLoadFrameEx(P2DHANDLE h, const void* samples, int width, int height, int bitsPerSample,
                                           int bytesPerLine)
{
    P2D_LOCK;
    P2D_RECORD("LoadFrameEx %d %d %d %d", width, height, bitsPerSample, bytesPerLine);
    auto* p = Find(h);
    return p && p->LoadSamples(samples, width, height, bitsPerSample, bytesPerLine) ? 1 : 0;
}

P2D_EXPORT int ImageProcessor2DGetImageInformation(P2DHANDLE h, int* width, int* height, int* bitsPerSample)
{
    P2D_LOCK;
    P2D_RECORD("GetImageInformation");
    auto* p = Find(h);
    // Reports the picture as loaded and ignores turns: a 1200 x 800 picture with a quarter turn
    // enabled still gives 1200 x 800 here, while the integer key "Width" gives 800. Each output
    // pointer may be null when that value is not wanted.
    if (!p || p->picture().empty())
        return 0;
    if (width)
        *width = p->picture().w;
    if (height)
        *height = p->picture().h;
    if (bitsPerSample)
        *bitsPerSample = p->picture().bitsPerSample;
    return 1;
}

P2D_EXPORT int ImageProcessor2DSaveImage(P2DHANDLE h, const char* path)
{
    P2D_LOCK;
    P2D_RECORD("SaveImage %s", Safe(path));
    auto* p = Find(h);
    return p && path && p->Save(path) ? 1 : 0;
}

P2D_EXPORT int ImageProcessor2DGetStepCount(P2DHANDLE h)
{
    P2D_LOCK;
    P2D_RECORD("GetStepCount");
    return Find(h) ? 4 : 0;
}

P2D_EXPORT int ImageProcessor2DGetStepId(P2DHANDLE h, int index)
{
    P2D_LOCK;
    P2D_RECORD("GetStepId %d", index);
    // Step ids equal their index, 0 to 3, matching the P2D_STEP values. The number 4 also stands
    // in GetStepCount and under the "StepCount" key, so the three must change together.
    return Find(h) && index >= 0 && index < 4 ? index : -1;
}

P2D_EXPORT int ImageProcessor2DIsStepInExclusiveMode(P2DHANDLE h, int step)
{
    P2D_LOCK;
    P2D_RECORD("IsStepInExclusiveMode %d", step);
    return Find(h) && step == P2D_STEP_LOCAL ? 1 : 0;
}

P2D_EXPORT int ImageProcessor2DGetStepAlgoCount(P2DHANDLE h, int step)
{
    P2D_LOCK;
    P2D_RECORD("GetStepAlgoCount %d", step);
    return Find(h) ? int(p2d::Processor::StepAlgos(step).size()) : 0;
}

P2D_EXPORT int ImageProcessor2DGetStepAlgoId(P2DHANDLE h, int step, int index)
{
    P2D_LOCK;
    P2D_RECORD("GetStepAlgoId %d %d", step, index);
    const auto& algos = p2d::Processor::StepAlgos(step);
    // The failure value is -1 rather than 0, unlike in the calls that report success.
    return Find(h) && index >= 0 && size_t(index) < algos.size() ? algos[size_t(index)] : -1;
}

P2D_EXPORT int ImageProcessor2DGetAlgoParameter(P2DHANDLE h, int step, int algo, int* value)
{
    P2D_LOCK;
    P2D_RECORD("GetAlgoParameter %d %d", step, algo);
    auto* p = Find(h);
    return p && p->GetParameter(step, algo, value) ? 1 : 0;
}

P2D_EXPORT int ImageProcessor2DGetAlgoParameterRange(P2DHANDLE h, int step, int algo, int* minimum, int* maximum)
{
    P2D_LOCK;
    P2D_RECORD("GetAlgoParameterRange %d %d", step, algo);
    // StepOf gives -1 for an unknown algorithm, so without the step < 0 test a caller passing step
    // -1 with an unknown id would match and get through.
    if (!Find(h) || step < 0 || p2d::Processor::StepOf(algo) != step)
        return 0;
    return p2d::Processor::HasParameter(algo, minimum, maximum) ? 1 : 0;
}

P2D_EXPORT int ImageProcessor2DSetAlgoParameter(P2DHANDLE h, int step, int algo, int value)
{
    P2D_LOCK;
    P2D_RECORD("SetAlgoParameter %d %d %d", step, algo, value);
    auto* p = Find(h);
    return p && p->SetParameter(step, algo, value) ? 1 : 0;
}

P2D_EXPORT int ImageProcessor2DEnableAlgo(P2DHANDLE h, int step, int algo, int enable)
{
    P2D_LOCK;
    P2D_RECORD("EnableAlgo %d %d %d", step, algo, enable);
    auto* p = Find(h);
    return p && p->Enable(step, algo, enable != 0) ? 1 : 0;
}

P2D_EXPORT int ImageProcessor2DIsAlgoEnabled(P2DHANDLE h, int step, int algo, int* enabled)
{
    P2D_LOCK;
    P2D_RECORD("IsAlgoEnabled %d %d", step, algo);
    auto* p = Find(h);
    return p && p->IsEnabled(step, algo, enabled) ? 1 : 0;
}

P2D_EXPORT int ImageProcessor2DLoadState(P2DHANDLE h, const char* path)
{
    P2D_LOCK;
    P2D_RECORD("LoadState %s", Safe(path));
    auto* p = Find(h);
    if (!p || !path)
        return 0;
    QFile f(QString::fromUtf8(path));
    // State files over 1 MiB (1048576 bytes) are refused before reading, which bounds the memory a
    // wrong path can cost. The processor's state is untouched in that case.
    if (!f.open(QIODevice::ReadOnly) || f.size() > (1 << 20))
        return 0;
    return p->SetStateText(f.readAll().toStdString()) ? 1 : 0;
}

P2D_EXPORT int ImageProcessor2DSaveState(P2DHANDLE h, const char* path)
{
    P2D_LOCK;
    P2D_RECORD("SaveState %s", Safe(path));
    auto* p = Find(h);
    if (!p || !path)
        return 0;
    // QSaveFile writes to a temporary file and replaces the target only in commit. Returning early
    // after a short write therefore leaves an earlier state file as it was.
    QSaveFile f(QString::fromUtf8(path));
    if (!f.open(QIODevice::WriteOnly))
        return 0;
    const std::string text = p->StateText();
    if (f.write(text.data(), qint64(text.size())) != qint64(text.size()))
        return 0;
    return f.commit() ? 1 : 0;
}

P2D_EXPORT int ImageProcessor2DSetState(P2DHANDLE h, const char* state)
{
    P2D_LOCK;
    P2D_RECORD("SetState");
    auto* p = Find(h);
    return p && state && p->SetStateText(state) ? 1 : 0;
}

P2D_EXPORT int ImageProcessor2DGetState(P2DHANDLE h, char* buffer, int size)
{
    P2D_LOCK;
    P2D_RECORD("GetState %d", size);
    auto* p = Find(h);
    if (!p)
        return -1;
    // The length is returned whether or not the text was copied, so a caller can ask with a null
    // buffer first. For a length of 90 it then needs a size of 91; with 90 nothing is copied and
    // 90 comes back again, so the caller must compare the result with its size.
    const std::string text = p->StateText();
    if (buffer && size > 0 && text.size() + 1 <= size_t(size))
        std::memcpy(buffer, text.c_str(), text.size() + 1);
    return int(text.size());
}

P2D_EXPORT int ImageProcessor2DResetState(P2DHANDLE h)
{
    P2D_LOCK;
    P2D_RECORD("ResetState");
    auto* p = Find(h);
    if (!p)
        return 0;
    p->Reset();
    return 1;
}

P2D_EXPORT HBITMAP ImageProcessor2DGetOriginalHBITMAP(P2DHANDLE h)
{
    P2D_LOCK;
    P2D_RECORD("GetOriginalHBITMAP");
    auto* p = Find(h);
    // The caller owns the returned block and releases it with P2DFreeBitmap.
    return p ? p->Original() : nullptr;
}

P2D_EXPORT HBITMAP ImageProcessor2DGetProcessedHBITMAP(P2DHANDLE h)
{
    P2D_LOCK;
    P2D_RECORD("GetProcessedHBITMAP");
    auto* p = Find(h);
    return p ? p->Processed() : nullptr;
}

// Keys: "Width", "Height" (the processed picture, after the turns), "OriginalWidth", "OriginalHeight",
// "BitsPerSample" (as stored), "SignificantBits" (the range that maps to white), "StepCount".
P2D_EXPORT int ImageProcessor2DGetIntegerValue(P2DHANDLE h, const char* key, int* value)
{
    P2D_LOCK;
    P2D_RECORD("GetIntegerValue %s", Safe(key));
    auto* p = Find(h);
    if (!p || !key || !value)
        return 0;
    const std::string k = key;
    // Answered before the picture test because the number of steps does not depend on a loaded
    // picture. The other keys fail without one.
    if (k == "StepCount") {
        *value = 4;
        return 1;
    }
    const p2d::Picture& pic = p->picture();
    if (pic.empty())
        return 0;
    if (k == "Width" || k == "Height") {
        // Stage may have to build the turned picture, so this query can cost more than the others.
        // It returns null only without a picture, which the test above has excluded.
        const p2d::Gray* g = p->Stage(P2D_STEP_ORIENTATION);
        *value = k == "Width" ? g->w : g->h;
    } else if (k == "OriginalWidth") {
        *value = pic.w;
    } else if (k == "OriginalHeight") {
        *value = pic.h;
    } else if (k == "BitsPerSample") {
        *value = pic.bitsPerSample;
    } else if (k == "SignificantBits") {
        *value = pic.significantBits;
    } else {
        return 0;
    }
    return 1;
}

// Keys: "Mean", "Minimum", "Maximum" of the loaded samples, in sample units.
P2D_EXPORT int ImageProcessor2DGetFloatValue(P2DHANDLE h, const char* key, double* value)
{
    P2D_LOCK;
    P2D_RECORD("GetFloatValue %s", Safe(key));
    auto* p = Find(h);
    // The empty test also protects the arithmetic below: the mean would divide by zero, and the
    // minimum and maximum would read through an end iterator.
    if (!p || !key || !value || p->picture().empty())
        return 0;
    const auto& s = p->picture().samples;
    const std::string k = key;
    // The start value 0.0 makes the sum a double; an integer 0 would sum in int and could overflow
    // on a large 16-bit picture. Samples 0 and 65535 give 32767.5.
    if (k == "Mean")
        *value = std::accumulate(s.begin(), s.end(), 0.0) / double(s.size());
    else if (k == "Minimum")
        *value = *std::min_element(s.begin(), s.end());
    else if (k == "Maximum")
        *value = *std::max_element(s.begin(), s.end());
    else
        return 0;
    return 1;
}

// Keys: "Name" (the file name, "frame" for samples), "Path", "Format" ("jpeg", "png", "bmp", "tiff", "frame"),
// "Version". Non-zero when the text fitted into buffer (NUL included).
P2D_EXPORT int ImageProcessor2DGetStringValue(P2DHANDLE h, const char* key, char* buffer, int size)
{
    P2D_LOCK;
    P2D_RECORD("GetStringValue %s %d", Safe(key), size);
    auto* p = Find(h);
    if (!p || !key)
        return 0;
    const std::string k = key;
    // Needs a valid handle but no picture, so it comes before the empty test.
    if (k == "Version")
        return CopyText("1.0", buffer, size);
    const p2d::Picture& pic = p->picture();
    if (pic.empty())
        return 0;
    // Samples loaded from memory have an empty path, so this succeeds with just the NUL when the
    // buffer has room for it.
    if (k == "Path")
        return CopyText(pic.path, buffer, size);
    if (k == "Format")
        return CopyText(pic.format, buffer, size);
    if (k == "Name") {
        // Takes what follows the last slash: "/scans/a.png" has it at index 6, so the name starts
        // at 7 and is "a.png". A path without a slash is used whole.
        const size_t slash = pic.path.find_last_of('/');
        return CopyText(pic.path.empty() ? "frame" : pic.path.substr(slash == std::string::npos ? 0 : slash + 1),
                        buffer, size);
    }
    return 0;
}

P2D_EXPORT P2DLOCAL LocalProcessor2DCreate(void)
{
    P2D_LOCK;
    P2D_RECORD("LocalCreate");
    auto* l = new LocalProcessor;
    Reg().locals.insert(l);
    return l;
}

P2D_EXPORT int LocalProcessor2DDestroy(P2DLOCAL h)
{
    P2D_LOCK;
    P2D_RECORD("LocalDestroy");
    auto* l = FindLocal(h);
    if (!l)
        return 0;
    Reg().locals.erase(l);
    delete l;
    return 1;
}

P2D_EXPORT int LocalProcessor2DGetParameterCount(P2DLOCAL h)
{
    P2D_LOCK;
    P2D_RECORD("LocalGetParameterCount");
    return FindLocal(h) ? 2 : 0;
}

P2D_EXPORT int LocalProcessor2DGetParameterId(P2DLOCAL h, int index)
{
    P2D_LOCK;
    P2D_RECORD("LocalGetParameterId %d", index);
    // Maps index 0 to the radius id 1 and index 1 to the amount id 2. This holds only while the
    // ids are consecutive from 1.
    return FindLocal(h) && (index == 0 || index == 1) ? index + 1 : -1;
}

P2D_EXPORT int LocalProcessor2DGetParameter(P2DLOCAL h, int id, int* value)
{
    P2D_LOCK;
    P2D_RECORD("LocalGetParameter %d", id);
    auto* l = FindLocal(h);
    if (!l || !value || (id != kLocalRadius && id != kLocalAmount))
        return 0;
    *value = id == kLocalRadius ? l->radius : l->amount;
    return 1;
}

P2D_EXPORT int LocalProcessor2DGetParameterRange(P2DLOCAL h, int id, int* minimum, int* maximum)
{
    P2D_LOCK;
    P2D_RECORD("LocalGetParameterRange %d", id);
    if (!FindLocal(h) || (id != kLocalRadius && id != kLocalAmount))
        return 0;
    // These limits are written out again in LocalProcessor2DSetParameter; a change in one place
    // must be made in both.
    if (minimum)
        *minimum = id == kLocalRadius ? 1 : 0;
    if (maximum)
        *maximum = id == kLocalRadius ? 64 : 400;
    return 1;
}

P2D_EXPORT int LocalProcessor2DSetParameter(P2DLOCAL h, int id, int value)
{
    P2D_LOCK;
    P2D_RECORD("LocalSetParameter %d %d", id, value);
    auto* l = FindLocal(h);
    if (!l)
        return 0;
    // Values out of range are refused, not clamped: a radius of 65 returns 0 and the old radius
    // stays. An unknown id ends in the same failure.
    if (id == kLocalRadius && value >= 1 && value <= 64)
        l->radius = value;
    else if (id == kLocalAmount && value >= 0 && value <= 400)
        l->amount = value;
    else
        return 0;
    return 1;
}

#ifndef P2D_NO_EXECUTE
P2D_EXPORT int LocalProcessor2DExecute(P2DLOCAL h, P2DHANDLE processor, int left, int top, int right, int bottom)
{
    P2D_LOCK;
    P2D_RECORD("LocalExecute %d %d %d %d", left, top, right, bottom);
    auto* l = FindLocal(h);
    auto* p = Find(processor);
    if (!l || !p)
        return 0;
    // Radius and amount are copied into the run, so changing or destroying the local processor
    // afterwards does not alter a run already added.
    return p->AddLocalRun(p2d::LocalRun{left, top, right, bottom, l->radius, l->amount}) ? 1 : 0;
}
#endif

P2D_EXPORT const char* ImageProcessor2DInfo(void)
{
    P2D_LOCK;
    P2D_RECORD("Info");
    // Points to a string literal, which the caller must not free and which stays valid only while
    // the engine is loaded.
    return "Tesk-Zirure 2D engine 1.0";
}

#ifndef P2D_NO_PURGE
P2D_EXPORT int ImageProcessor2DPurgeBuffers(P2DHANDLE h)
{
    P2D_LOCK;
    P2D_RECORD("PurgeBuffers");
    auto* p = Find(h);
    if (!p)
        return 0;
    // Drops only kept intermediate pictures, starting at step 0; they are made again on demand, so
    // the cost is time in the next request.
    p->Purge(0);
    return 1;
}
#endif

P2D_EXPORT int ImageProcessor2DPurgeBuffersFromStep(P2DHANDLE h, int step)
{
    P2D_LOCK;
    P2D_RECORD("PurgeBuffersFromStep %d", step);
    auto* p = Find(h);
    // Step 3 is a valid argument, although pictures are kept only for steps 0 to 2.
    if (!p || step < 0 || step > 3)
        return 0;
    p->Purge(step);
    return 1;
}

// Every export has exactly the type the program binds it with.
#define P2D_CHECK(f) static_assert(std::is_same_v<decltype(&f), PFN_##f>, #f " differs from PFN_" #f);
// Names looked up at run time carry no type, so a changed parameter would otherwise go unnoticed
// until a call passes wrong arguments. With these lines a difference between an export and its PFN
// type stops the build. A new export needs its own line, inside the same #ifndef as its definition
// if it has one.
P2D_CHECK(ImageProcessor2DCreate)
P2D_CHECK(ImageProcessor2DDestroy)
P2D_CHECK(ImageProcessor2DLoadImage)
P2D_CHECK(ImageProcessor2DLoadImageEx)
P2D_CHECK(ImageProcessor2DLoadFrame)
P2D_CHECK(ImageProcessor2DLoadFrameEx)
P2D_CHECK(ImageProcessor2DGetImageInformation)
P2D_CHECK(ImageProcessor2DSaveImage)
P2D_CHECK(ImageProcessor2DGetStepCount)
P2D_CHECK(ImageProcessor2DGetStepId)
P2D_CHECK(ImageProcessor2DIsStepInExclusiveMode)
P2D_CHECK(ImageProcessor2DGetStepAlgoCount)
P2D_CHECK(ImageProcessor2DGetStepAlgoId)
P2D_CHECK(ImageProcessor2DGetAlgoParameter)
P2D_CHECK(ImageProcessor2DGetAlgoParameterRange)
P2D_CHECK(ImageProcessor2DSetAlgoParameter)
P2D_CHECK(ImageProcessor2DEnableAlgo)
P2D_CHECK(ImageProcessor2DIsAlgoEnabled)
P2D_CHECK(ImageProcessor2DLoadState)
P2D_CHECK(ImageProcessor2DSaveState)
P2D_CHECK(ImageProcessor2DSetState)
P2D_CHECK(ImageProcessor2DGetState)
P2D_CHECK(ImageProcessor2DResetState)
P2D_CHECK(ImageProcessor2DGetOriginalHBITMAP)
P2D_CHECK(ImageProcessor2DGetProcessedHBITMAP)
P2D_CHECK(ImageProcessor2DGetIntegerValue)
P2D_CHECK(ImageProcessor2DGetFloatValue)
P2D_CHECK(ImageProcessor2DGetStringValue)
P2D_CHECK(LocalProcessor2DCreate)
P2D_CHECK(LocalProcessor2DDestroy)
P2D_CHECK(LocalProcessor2DGetParameterCount)
P2D_CHECK(LocalProcessor2DGetParameterId)
P2D_CHECK(LocalProcessor2DGetParameter)
P2D_CHECK(LocalProcessor2DGetParameterRange)
P2D_CHECK(LocalProcessor2DSetParameter)
#ifndef P2D_NO_EXECUTE
P2D_CHECK(LocalProcessor2DExecute)
#endif
P2D_CHECK(ImageProcessor2DInfo)
#ifndef P2D_NO_PURGE
P2D_CHECK(ImageProcessor2DPurgeBuffers)
#endif
P2D_CHECK(ImageProcessor2DPurgeBuffersFromStep)

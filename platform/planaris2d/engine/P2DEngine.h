#pragma once
// Inside our 2D processing engine: the working picture, the filters of the four steps and one processor's state.
// Samples are floats 0 (black) to 1 (white); every step works on a gray picture, colour comes only at the end.
#include "Planaris2DApi.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace p2d {

struct Gray {
    int w = 0;
    int h = 0;
    std::vector<float> v;
    bool empty() const { return w <= 0 || h <= 0; }
    float& at(int x, int y) { return v[size_t(y) * size_t(w) + size_t(x)]; }
    float at(int x, int y) const { return v[size_t(y) * size_t(w) + size_t(x)]; }
};

// Filters (P2DFilters.cpp).
Gray Orient(const Gray& in, const std::vector<int>& ops); // ops: algorithm ids of step 0, applied in order
Gray Blur(const Gray& in, float sigma);                   // near-Gaussian (three box passes), edges clamped
void Sharpen(Gray& g, int level);                          // level 0..5
void LocalFilter(Gray& g, int algo, int level);            // 20068..20070, level -4 (weakest) .. 0 (strongest)
void LocalContrast(Gray& g, int left, int top, int right, int bottom, int radius, int amount);
struct Tone {
    int brightness = 0; // -128..127, each 0 when off
    int contrast = 0;
    int gamma = 0;
    bool invert = false;
    int colourMap = 0; // 0 or 20049..20052
};
// BGRA of a sample after the tone step.
uint32_t ToneColour(const Tone& t, float v);
HBITMAP MakeBitmap(const Gray& g, const Tone& t);
bool IsColourMap(int algo);

// The picture as loaded.
struct Picture {
    int w = 0;
    int h = 0;
    int bitsPerSample = 0; // 8 or 16 as stored
    int significantBits = 0;
    std::vector<uint16_t> samples;
    std::string path;   // empty for frames
    std::string format; // "jpeg", "png", "tiff", "frame", ...
    bool empty() const { return samples.empty(); }
    Gray ToGray() const;
};
// Reads an image file into 16-bit gray (colour to luminance). False with an empty picture on any failure.
bool ReadPictureFile(const std::string& path, Picture* out);
bool ReadPictureSamples(const void* samples, int w, int h, int bitsPerSample, int bytesPerLine, Picture* out);
// Writes 8-bit gray or colour BGRA by the extension of path (.jpg/.jpeg quality 90, .png, .bmp, .tif/.tiff).
bool WritePictureFile(const std::string& path, const HBITMAP bitmap, bool colour);

struct AlgoState {
    bool enabled = false;
    int parameter = 0;
    uint64_t order = 0; // when it was last enabled; the latest colour map wins
};

struct LocalRun {
    int left, top, right, bottom, radius, amount;
};

class Processor {
public:
    Processor();

    bool LoadFile(const std::string& path);
    bool LoadSamples(const void* samples, int w, int h, int bitsPerSample, int bytesPerLine);
    const Picture& picture() const { return m_picture; }

    // Algorithm table.
    static const std::vector<int>& StepAlgos(int step);
    static int StepOf(int algo); // -1 when unknown
    static bool HasParameter(int algo, int* minimum = nullptr, int* maximum = nullptr);

    bool Enable(int step, int algo, bool on);
    bool IsEnabled(int step, int algo, int* enabled) const;
    bool SetParameter(int step, int algo, int value);
    bool GetParameter(int step, int algo, int* value) const;
    void Reset();
    std::string StateText() const;
    bool SetStateText(const std::string& text);

    bool AddLocalRun(const LocalRun& run);
    // Drops the kept stage pictures from step on (0: all); they are made again when needed.
    void Purge(int fromStep);

    // The picture after steps 0 to 2 (null without a picture) and the tone of step 3.
    const Gray* Stage(int step);
    Tone CurrentTone() const;
    HBITMAP Original() const;
    HBITMAP Processed();
    bool Save(const std::string& path);

private:
    int ActiveLocalFilter() const;
    Picture m_picture;
    std::vector<int> m_orientation;
    std::map<int, AlgoState> m_algos;
    uint64_t m_order = 0;
    std::vector<LocalRun> m_localRuns;
    std::optional<Gray> m_stage[3];
};

} // namespace p2d

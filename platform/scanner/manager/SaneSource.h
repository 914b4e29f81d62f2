#pragma once
// One open SANE device: the few options the source window offers, one scan started and read to its end, and the
// frame turned into the rows of a DIB. Blocking reads on the calling thread.
#include "TwainTypes.h"

#include <QString>
#include <QStringList>
#include <QVariantList>

#include <sane/sane.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace twainmgr {

// An offered option: its choices (labels and the values they set) and which one is in force.
struct OptionChoices {
    QString name;
    QString title;
    QStringList labels;
    QVariantList values;
    int current = -1;
    bool settable = false;
};

// What a scan delivers, as the DIB will hold it: 8-bit gray, 16-bit gray (little-endian samples) or 24-bit BGR.
struct ImageLayout {
    int width = 0;
    int height = 0; // -1 while a hand-held device has not finished
    int bitCount = 0; // 8, 16 or 24
    int samples = 0;  // 1 or 3
    int bitsPerSample = 0;
};

// Rows top-down, tightly packed in DIB sample order.
struct Image {
    ImageLayout layout;
    std::vector<std::uint8_t> pixels;
};

class SaneSource {
public:
    ~SaneSource();

    // sane_open of the device name; the SANE status on failure.
    SANE_Status Open(const QString& deviceName);
    void Close();
    bool IsOpen() const { return m_handle != nullptr; }
    const QString& DeviceName() const { return m_name; }

    // The choices of an active option, or nothing when the device has no such option.
    std::optional<OptionChoices> Choices(const char* name) const;
    // Sets an option to one of the values Choices offered; false with *error when the device refuses.
    bool Set(const char* name, const QVariant& value, QString* error);
    // The resolution in dots per inch ("resolution", else "x-resolution"/"y-resolution"); 0 when unknown.
    double Resolution(bool vertical) const;

    // sane_start and the frame's parameters. On success Layout() says what the image will be; a form this source
    // cannot hand over (colour line art, say) counts as SANE_STATUS_UNSUPPORTED, refused before the start when the
    // device's estimate shows it, else cancelled.
    SANE_Status Start();
    const ImageLayout& Layout() const { return m_layout; }
    // Reads the started scan to its end (every frame of a multi-pass colour scan). SANE_STATUS_GOOD with the
    // image; a frame that ends before its first row counts as SANE_STATUS_IO_ERROR.
    SANE_Status Read(Image& image);
    void Cancel();

private:
    int FindOption(const char* name) const;
    bool ReadFrame(std::vector<std::uint8_t>& bytes, SANE_Status& status);

    SANE_Handle m_handle = nullptr;
    QString m_name;
    SANE_Parameters m_params{};
    ImageLayout m_layout;
};

// SANE status → condition code of a failed operation.
TW_UINT16 ConditionOf(SANE_Status status);

} // namespace twainmgr

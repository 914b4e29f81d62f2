#pragma once
// File utilities of the capture imports and the CT download: the capture copy re-saved under its final name, a copy
// with a UTF-8 patient name, and the CT model's STL file made by the outside converter.
#include <QString>

#include <functional>

// tempPath must end in "_temp.dcm"; the file is written to the same path ending in ".dcm" instead, with the
// "IsChild" private entry known to the toolkit (see DicomPatch::ResaveWithChildTag). The temporary file stays where
// it is. False (with *error) when the path has another ending, or the file could not be read or written: the caller
// then keeps its temporary file.
bool ResaveDicomWithChildTag(const QString& tempPath, QString* error = nullptr);

// Writes input to output with Specific Character Set "ISO_IR 192" and Patient's Name = name. Output may be input.
// On failure output is left as it was (a missing input creates no output).
bool SetDicomPatientNameUtf8(const QString& input, const QString& output, const QString& name,
                             QString* error = nullptr);

struct STL_CONVERT_RESULT {
    bool ok = false;    // the converter ended with 0 and the output file is there and not empty
    int exitCode = -1;  // the converter's, -1 when it did not run to its end
    QString output;     // the STL file's path ("" when the source was refused)
    QString error;
};

// Progress of a conversion: (0, 2, "STL Converting...") before the start, (1, 2, ...) once the converter runs,
// (2, 2, "STL Converted!") or (2, 2, "STL Convert failed") at the end.
using StlProgress = std::function<void(int position, int range, const QString& caption)>;

// The converter the program folder holds: <program folder>/dcm2stl.
QString DefaultStlConverter();

// Converts source (a path ending in ".txt") into the file of the same path ending in ".stl": runs converter with the
// arguments "/i:<source>", "/o:<output>", "/t:<threshold>" (-500 for scan type 1, else 0) in the program folder
// and waits for it at most timeoutMs; a converter still running then is ended. A source not ending in ".txt" is
// refused without starting anything. Blocks: callers run it in a job.
STL_CONVERT_RESULT ConvertDicomToStl(const QString& source, int scanType, const StlProgress& progress,
                                     const QString& converter = QString(), int timeoutMs = 30 * 60 * 1000);

#pragma once
// The CT slice the store benchmarks copy: a 256x256 gradient made by ImageMagick and img2dcm, patient OLD^PAT, P1.
#include "common/RunTool.h"

#include <QStringList>
#include <QTemporaryDir>

#include <cstdio>

// The slice's path in work; empty (and said on stderr) when the tools failed. extraKeys: more "Tag=value" keys.
inline QString MakeGradientSlice(const QTemporaryDir& work, const QStringList& extraKeys = {})
{
    const QString jpg = work.filePath("slice.jpg"), slice = work.filePath("slice.dcm");
    QStringList args{jpg, slice, "-k", "PatientName=OLD^PAT", "-k", "PatientID=P1"};
    for (const QString& key : extraKeys)
        args << "-k" << key;
    if (RunTool("convert", {"-size", "256x256", "gradient:black-white", "-depth", "8", jpg}).code != 0 ||
        RunTool("img2dcm", args).code != 0) {
        std::fprintf(stderr, "cannot make the slice with ImageMagick and img2dcm\n");
        return QString();
    }
    return slice;
}

// dump2dcm of a dump file to an explicit little endian DICOM file; false (and said on stderr) when it failed.
inline bool Dump2Dcm(const QString& dump, const QString& out)
{
    const ToolResult made = RunTool("dump2dcm", {"+te", dump, out});
    if (made.code != 0)
        std::fprintf(stderr, "dump2dcm: %s\n", qPrintable(made.out));
    return made.code == 0;
}

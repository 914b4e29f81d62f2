#pragma once
// Shared by the header rewrite tests: images in the move tests' store, the rewrite request, and pydicom reading one
// element of many files in one run.
#include "HeaderRewrite.h"
#include "ImageMoveTestCommon.h"

inline HEADER_REWRITE_REQUEST RewriteRequest(const MoveStore& s, HeaderRewriteKind kind,
                                             const std::vector<IMAGE_TABLE>& records)
{
    HEADER_REWRITE_REQUEST r;
    r.kind = kind;
    r.records = records;
    r.store = STORE_CONTEXT::FromConfig(s.cfg, s.LogPath());
    r.progressLabel = QStringLiteral("Rewriting");
    return r;
}

// A CT volume "CT_1" of n slices in "P1\20240101\", every slice a copy of one img2dcm file.
inline bool MakeCt(MoveStore& s, IMAGE_TABLE* row, int n, const QString& uid = QStringLiteral("1.2.20"),
                   const QString& name = QStringLiteral("CT_1"))
{
    *row = StoredImage(uid, name, "01");
    row->IMAGE_NUM = QString::number(n);
    row->EXAMNAME = QStringLiteral("Check");
    const QString first = QStringLiteral("P1/20240101/%1_0000.dcm").arg(name);
    if (!s.MakeDicom(first))
        return false;
    for (int k = 1; k < n; ++k)
        if (!QFile::copy(s.Path(first), s.Path(QStringLiteral("P1/20240101/%1_%2.dcm").arg(name).arg(k, 4, 10, QLatin1Char('0')))))
            return false;
    return InsertImage(s.bdb.db, *row);
}

inline bool MakeImage(MoveStore& s, IMAGE_TABLE* row, const QString& uid, const QString& file,
                      const QString& type = QStringLiteral("03"))
{
    *row = StoredImage(uid, file, type);
    row->EXAMNAME = QStringLiteral("Check");
    return s.MakeDicom("P1/20240101/" + file) && InsertImage(s.bdb.db, *row);
}

// pydicom's reading of one keyword in each file: "<value>" per line, "<absent>" when the file has no such element.
inline QStringList PyValues(const QString& keyword, const QStringList& files)
{
    const ToolResult r = Python(QStringLiteral(
        "import sys, pydicom\n"
        "kw = sys.argv[1]\n"
        "for f in sys.argv[2:]:\n"
        "    ds = pydicom.dcmread(f)\n"
        "    print(str(ds.get(kw, '<absent>')) if kw in ds else '<absent>')\n"), QStringList{keyword} + files);
    QStringList out = r.out.split(QLatin1Char('\n'));
    if (!out.isEmpty() && out.last().isEmpty())
        out.removeLast();
    return out;
}

inline QStringList CtFiles(const MoveStore& s, int n, const QString& name = QStringLiteral("CT_1"))
{
    QStringList files;
    for (int k = 0; k < n; ++k)
        files << s.Path(QStringLiteral("P1/20240101/%1_%2.dcm").arg(name).arg(k, 4, 10, QLatin1Char('0')));
    return files;
}

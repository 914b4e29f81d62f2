#pragma once
// Paths of the image store: a stored file lies at its storage root, the row's FILE_PATH (a relative folder ending
// with "\") and FILE_NAME. Rows come from the database, so neither part may lead outside the root.
#include <QString>

namespace tz::store {

// True when part is relative and has no ".." step (either separator); an empty part is inside.
bool IsInsideRoot(const QString& part);

// The native path root/filePath/fileName + suffix; empty when the root is empty, the name is empty or a part
// would leave the root.
QString StoredPath(const QString& root, const QString& filePath, const QString& fileName,
                   const QString& suffix = QString());

// The native folder root/filePath; empty when the root is empty or filePath would leave it.
QString StoredFolder(const QString& root, const QString& filePath);

// A CT volume's slice file: <stored path>_NNNN.dcm; empty as StoredPath.
QString CtSlicePath(const QString& root, const QString& filePath, const QString& fileName, int slice);

// The text after the last separator (either kind).
QString FileNameOf(const QString& path);

} // namespace tz::store

#pragma once
// Identifiers the import makes: studies under the program's UID root, series and instances below them.
#include <QString>

// "<root>.<17-digit stamp>.<counter>" with the process-wide counter (guarded: several imports may run at once).
// A fresh identifier under the root when that form would not be a valid UID.
QString NewImportStudyUid(const QString& stamp);
// "<parent>.<n>" with n the integer value of numberText (0 when it holds none): always a valid UID; a fresh
// identifier under the root when that form would not be one (too long, a parent that is no UID).
QString ChildUid(const QString& parent, const QString& numberText);
// Integer value of a DICOM number text such as Series or Instance Number; 0 when it holds none.
long long DicomNumberOf(const QString& text);
// "yyyyMMddhhmmsszzz" of now, never equal to the previous stamp this process handed out (one millisecond on
// when the clock has not moved), so names and UIDs made from it stay apart within one clock tick.
QString NextImportStamp();
// True for a text of the stamp's form (17 digits): such a name never leaves its folder.
bool IsImportStamp(const QString& text);

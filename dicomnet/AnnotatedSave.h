#pragma once
// Image > Save (32889) and the toolbar's Draw > Save (32804): the annotations of every selected pane saved with
// its image, as an annotated copy beside the source with a new image row of the same study (the default), or in
// place of the source file ([SETTING] "AnnoSave").
#include <QDateTime>
#include <QString>

class CImageViewWnd;

// TRUE when the command ran to its end; false when it stopped on a refusal or a failure (already shown).
bool SaveAnnotatedImage(CImageViewWnd* viewer);
void OnImageSave(CImageViewWnd* viewer);

// ---- names (pure) ----
// The copy beside the source: its ".dcm" extension replaced by "_HHMMSS.dcm" (case of the name kept).
QString AnnotatedCopyPath(const QString& sourcePath, const QString& timeText);
// The companion JPEG of a stored file: only the extension changes to ".jpg".
QString CompanionJpegPath(const QString& sourcePath);
// The UID suffix of an annotated copy for the time text "HHMMSS": "." followed by a component without a
// leading zero.
QString AnnotatedUidSuffix(const QString& timeText);
// The source's date text of the memo: "YYYY-MM-DD HH:MM:SS" from STUDY_DATE and STUDY_TIME.
QString SourceDateText(const QString& studyDate, const QString& studyTime);

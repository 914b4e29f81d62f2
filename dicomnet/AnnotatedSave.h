#pragma once
// Image > Save (32889) and the toolbar's Draw > Save (32804): the annotations of every selected pane saved with
// its image, as an annotated copy beside the source with a new image row of the same study (the default), or in
// place of the source file ([SETTING] "AnnoSave").
//
// Settings are read at every call from the main settings file: [SETTING] "AnnoSave", "AnnoSaveDateOri" and
// [SAVE] "RemoveAnnotation". The time of each pane's save comes from UiNow().
#include <QDateTime>
#include <QString>

class CImageViewWnd;

// TRUE when the command ran to its end; false when it stopped on a refusal or a failure (already shown).
// The study's next image number is read before any file is touched; a replaced source comes back whenever a
// later step fails, and a replaced file's row takes the file's new SOP instance UID.
bool SaveAnnotatedImage(CImageViewWnd* viewer);
void OnImageSave(CImageViewWnd* viewer);

// ---- names (pure) ----
// The copy beside the source: "_HHMMSS" put before the file name's ".dcm" extension (any case, kept as it is);
// a name without that extension gets "_HHMMSS.dcm" in place of its own extension (or at its end). Folders are
// never touched.
QString AnnotatedCopyPath(const QString& sourcePath, const QString& timeText);
// The companion JPEG of a stored file: only its ".dcm" extension (any case) becomes ".jpg"; empty for a file
// without that extension (it has no companion).
QString CompanionJpegPath(const QString& sourcePath);
// The UID suffix of an annotated copy for the time text "HHMMSS": "." followed by the time without leading zeros
// ("000000" gives ".0"), so the component is a valid one.
QString AnnotatedUidSuffix(const QString& timeText);
// The source's date text of the memo: "YYYY-MM-DD HH:MM:SS" from STUDY_DATE and STUDY_TIME (a short time is
// filled with zeros); empty when the date is not eight characters long.
QString SourceDateText(const QString& studyDate, const QString& studyTime);
// PIXELSPACING_X and PIXELSPACING_Y of a new row from the header's spacing text "row\column" (one value stands
// for both): each a number with five decimals; "0.00000" when the text holds none.
void RowPixelSpacing(const QString& spacingText, QString* x, QString* y);

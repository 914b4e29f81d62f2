#pragma once
// CaptureInfo.ini, the file a capture program leaves beside every capture: its sections in both spellings, its keys
// read as the capture programs' own readers read them (texts cut to their buffers, integers by their leading
// digits, decimals from text), the few keys an import writes back, and the failure mark that keeps a capture from
// being imported again.
#include <QString>

namespace capinfo {

// The four main sections, in the run-together spelling (NewRecon "1") or the one with blanks.
enum class Section { CT, Recon, TwoD, Patient };
QString SectionName(Section section, bool newRecon);
// [Recon] NewRecon of the file is exactly "1" (text, default "0").
bool IsNewRecon(const QString& path);
// The image number of an intra-oral or camera image file: the four characters before its extension as a number
// (0 when they are not four digits).
int ImageNumber(const QString& imageFile);
// "Image Info = %02d" of the file's image number.
QString ImageSectionName(const QString& imageFile);

// A text key as a reader with a buffer of bufferChars characters gets it: at most bufferChars - 1 characters;
// def when the file, section or key is missing.
QString ReadText(const QString& path, const QString& section, const QString& key, const QString& def, int bufferChars);
// An integer key by the profile rule: its leading sign and digits, def when missing or empty, 0 without digits.
int ReadInt(const QString& path, const QString& section, const QString& key, int def);
// A decimal key: the text (cut to bufferChars - 1) as a number by the standard text-to-double rule (leading
// number, 0.0 when there is none).
double ReadDecimal(const QString& path, const QString& section, const QString& key, int bufferChars);
// Writes an integer as "%d". False (reason in *error) when the file could not be written.
bool WriteInt(const QString& path, const QString& section, const QString& key, int value, QString* error = nullptr);

// The name a failed capture's file takes in its folder: "Error_CaptureInfo.ini".
QString ErrorFileName();
// Writes [Error] Reason (and Query when not empty) and renames the file to Error_CaptureInfo.ini in its folder
// (replacing an older one, whatever its case). The rename is done also when the keys could not be written. False
// (reason in *error) when it could not be renamed or the keys could not be written.
bool MarkCaptureFailed(const QString& path, const QString& reason, const QString& query, QString* error = nullptr);
// Only the rename (the patient-not-found case of the 2D import, which writes no reason).
bool RenameToErrorFile(const QString& path, QString* error = nullptr);

} // namespace capinfo

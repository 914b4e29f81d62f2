#pragma once
// The cephalometric programs' hand-off, without widgets: the programs' image codes, the lines of the two hand-off
// files (test.txt of DAriv, argument.txt of TeskCeph) and the export of one image into the folder a program reads.
#include "SharedRecords.h"

#include <QString>
#include <functional>

// A code text as a number: leading blanks and sign, then digits ("04" -> 4); 0 for a text that is no number.
int CephCodeNumber(const QString& text);

// DAriv's modality of an image; codes not in its table repeat previous (0 before the first image).
int DarivModality(int type, int sub, int carpus, int tmj, int previous);

struct TESKCEPH_CODES {
    int main = 0;
    int sub = 0;
    bool operator==(const TESKCEPH_CODES&) const = default;
};
// TeskCeph's main and sub codes; a type not in its table repeats previous ({0, 0} before the first image).
TESKCEPH_CODES TeskCephCodes(int type, int sub, TESKCEPH_CODES previous);

// Year, month and day of an eight-digit date text (first four, characters 5-6, last two); zeros for an empty text.
struct CEPH_DATE {
    int year = 0;
    int month = 0;
    int day = 0;
};
CEPH_DATE CephDate(const QString& yyyymmdd);

// Hand-off file texts; every line ends with CR LF.
QString DarivHeadText(const PATIENT_TABLE& patient, const QString& anchorStudyDate);
QString DarivImageText(int modality, const QString& exportedPath);
QString DarivTailText();
QString TeskCephHeadText(const PATIENT_TABLE& patient, int imageCount);
QString TeskCephImageText(int index, TESKCEPH_CODES codes, const QString& pitch, const QString& exportedPath);
QString TeskCephTailText();
// argument.txt begins with these two bytes (FF FE) although its lines are 8-bit text.
QByteArray TeskCephFileMark();

// Paths of the TeskCeph companions: a name ending in ".dcm" / ".bmp" (any case) gets that ending replaced by
// suffix ("_raw", ".auto"), the rest of the name keeping its case; empty when the name has no such ending.
QString ReplaceEnding(const QString& path, const QString& ending, const QString& suffix);

// One image exported for a program.
struct CEPH_EXPORT {
    QString source;      // native path of the stored file; empty: none known (only the copy is tried, and fails)
    QString destination; // native path the program reads
    bool clientCopy = false; // FILE_TYPE not 0: the source is copied next to the destination and loaded from there
    bool printHospitalName = false;
    QString hospitalName;
    bool teskCephCompanions = false; // "_raw" before the load, ".auto" after the export
    // The stored spacing of an image by its SOP instance UID; "0" when none is known.
    std::function<QString(const QString& sopInstanceUid)> lookupSpacing;
};

struct CEPH_EXPORT_RESULT {
    bool loaded = false;
    bool exported = false; // written by the image export
    bool copied = false;   // the source copied instead
    QString spacing;       // the look-up's answer ("0" when none)
    QString fileSpacing;   // the pixel spacing the loaded file carries itself
};

// Loads the source into a fresh image, puts a known spacing into it and its header (0028,0030), exports it to the
// destination; when the export fails the source is copied there instead.
CEPH_EXPORT_RESULT ExportCephImage(const CEPH_EXPORT& job);

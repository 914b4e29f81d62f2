#pragma once
// File names of an export: the patterns of [SETTING] SaveFileType built from the patient's and the image's fields,
// the numbered names that avoid files already in the target folder, and the four-digit names of CT slices.
#include <QString>

// The fields a name is built from. Every field is made a safe file-name component first (SafeNameComponent).
struct EXPORT_NAME_FIELDS {
    QString id;    // chart number
    QString name;  // patient name
    QString date;  // the image's study date
    QString type;  // the image's type name
};

// One file-name component: path separators, characters no file system of a removable drive takes (: * ? " < > |),
// control characters and ".." runs become "_", so that the text can never name another folder.
QString SafeNameComponent(const QString& text);

// The name of pattern saveFileType (1 to 7; any other value as 1) with extension ext: n 0 gives the plain name,
// n 1, 2, ... the numbered one ("_n" before the extension).
QString ExportFileName(int saveFileType, const EXPORT_NAME_FIELDS& fields, const QString& ext, int n);
// The name of a de-identified export: DATE.EXT, numbered DATE_n.EXT.
QString HiddenExportFileName(const QString& date, const QString& ext, int n);
// The first of those names (hide: the de-identified ones) that no file in folder (native) carries yet.
QString FreeExportFileName(const QString& folder, int saveFileType, const EXPORT_NAME_FIELDS& fields,
                           const QString& ext, bool hide);

// The name of a CT slice or multi-frame file: the four-digit number in place of the collision number
// (hide: NNNN.EXT alone). Pattern 5 has no year here; 1, 5 and any other value name as 1.
QString CtExportFileName(int saveFileType, const EXPORT_NAME_FIELDS& fields, const QString& ext, int number,
                         bool hide);

// The folder edit's text as the export's target folder in the stored (Windows) form: "/" turned into "\" and a "\"
// appended when missing ("D:/Export" -> "D:\Export\").
QString ExportTargetFolderText(const QString& editText);

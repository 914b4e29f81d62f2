#pragma once
// The X-ray dose (DAP) and exposure time texts of an image that carries none: from its database row, else from the
// dose table "Value.ini" of the program folder. Pure functions; the caller reads the files and the row.
#include <QString>

// The dose table's section for a type code: "Panorama" for "03", "Cephalo_Normal" for "04", empty otherwise.
QString DoseTableSection(const QString& typeCode);

// The DAP from the table entry of the image's tube voltage. entry is the key's value ("-" when the key is missing):
// a value containing "-" gives "-"; otherwise the item (tube current - 4) of the comma list, 1 being the first
// (5 mA); empty when the list is shorter or the current is below 5 mA.
QString DoseFromTableEntry(const QString& entry, const QString& tubeCurrent);

// Everything the rule looks at, and what it gives.
struct DoseInputs {
    QString dap;            // (0018,115E) of the image
    QString exposureTime;   // (0018,1150) of the image
    QString kvp;            // (0018,0060)
    QString tubeCurrent;    // (0018,1151)
    QString typeCode;       // TYPE_CODE
    QString rowDose;        // xray_dose of the image row
    QString rowExposure;    // exposure_time of the image row
};
struct DoseTexts {
    QString dap;
    QString exposureTime;
};
// lookup(section, key) answers the table's value for a key, "-" when there is none.
template <class Lookup>
DoseTexts ResolveDoseTexts(const DoseInputs& in, Lookup lookup);

// Reads a key of the dose table file with default "-".
QString ReadDoseTable(const QString& valueIniPath, const QString& section, const QString& key);

// ---- template body ----
template <class Lookup>
DoseTexts ResolveDoseTexts(const DoseInputs& in, Lookup lookup)
{
    DoseTexts out{in.dap, in.exposureTime};
    if (out.dap.isEmpty())
        out.dap = in.rowDose;
    if (out.dap.isEmpty()) {
        const QString section = DoseTableSection(in.typeCode);
        if (section.isEmpty() || in.tubeCurrent.isEmpty())
            out.dap = QStringLiteral("-");
        else
            out.dap = DoseFromTableEntry(lookup(section, in.kvp), in.tubeCurrent);
    }
    if (out.exposureTime.isEmpty())
        out.exposureTime = in.rowExposure;
    if (out.exposureTime.isEmpty())
        out.exposureTime = QStringLiteral("-");
    return out;
}

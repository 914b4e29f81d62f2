#pragma once
// The record of captures per day and kind: enciphered day counts in table capcount and running totals in the
// profile section "CC", counted after a capture import when [Setting] use_capture_count_record is set. Counting or
// not, the patient list then sends the current patient again so the panel shows the new images.
#include <QString>

class CJobSession;

// The count of column word (ct, ct_fov, ct_stich, pano, pano_tmj, ceph) and capture code (00, 02, 03, 10, 11, 20):
// the day's new count of that column, or -1 when counting is off or an old-layout table could not be converted.
// Any thread (the patient list is reached on the GUI thread).
int CaptureCount(const CJobSession& js, const QString& word, const QString& code);
// Turns a capcount table of the old layout (one row per day and code, plain counts) into the current one; the old
// table stays until every row of the new one was written. 1 done, 0 failed (its message shown).
int ConvertCapCountTable(const CJobSession& js);
// The enciphered text of a count as stored (at most 25 characters for texts of up to 10 ASCII characters), and back;
// DecryptText gives an empty text for anything EncryptText did not make with this installation's key.
QString EncryptText(const QString& text);
QString DecryptText(const QString& text);

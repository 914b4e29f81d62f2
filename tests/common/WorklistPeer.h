#pragma once
// DCMTK's worklist server on data files (wlmscpfs) on a free loopback port: a data folder of its own ("-dfp") with
// one AE subfolder holding the scheduled steps as .wl files, written by /usr/bin/python3 with pydicom (the python3
// on PATH may be one without it).
//
// What wlmscpfs does that tests lean on: an unknown called AE title (no such subfolder) rejects the association;
// an AE subfolder without its "lockfile" answers every query with the final status A700; a query key it does not
// support (Patient's Age, the physician identification sequence, a top-level Modality, ...) makes each pending
// response FF01 and is left out of the answers; -csk returns each file's own Specific Character Set, the default
// returns none (the values' bytes as stored).
#include "common/DicomPeer.h"
#include "common/RunTool.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <vector>

// One scheduled procedure step as a worklist file carries it. Empty texts are left out of the file.
struct WorklistStep {
    QString patientId;                 // (0010,0020)
    QString name;                      // (0010,0010), written in the charset below
    QString charset;                   // (0008,0005) as written ("\\ISO 2022 IR 149", "ISO_IR 192"); empty: none
    QByteArray rawName;                // when set: (0010,0010) byte for byte instead of name
    QString sex;                       // (0010,0040)
    QString age;                       // (0010,1010)
    QString birthDate;                 // (0010,0030)
    QString accession;                 // (0008,0050)
    QString studyUid;                  // (0020,000D)
    QString studyDescription;          // (0008,1030)
    QString bodyPart;                  // (0018,0015)
    QString procedureDescription;      // (0032,1060)
    QString referringPhysician;        // (0008,0090)
    QString location;                  // (0038,0300)
    // The step: (0040,0001), (0040,0002), (0040,0003), (0008,0060), (0040,0010) in (0040,0100).
    QString stationAe;
    QString startDate;
    QString startTime = QStringLiteral("093000");
    QString modality;
    QString stationName;
    QString fileName;                  // without ".wl"; empty: "step<n>"
};

class WorklistPeer {
public:
    // The data folder with the AE subfolder and its lock file.
    explicit WorklistPeer(const QString& aeTitle = QStringLiteral("WLMSCP")) : m_ae(aeTitle)
    {
        QDir().mkpath(AePath());
        QFile lock(AePath() + QStringLiteral("/lockfile"));
        if (lock.open(QIODevice::WriteOnly))
            lock.close();
    }

    // Starts wlmscpfs on the data folder; incomplete files are served too (-dfr). False when it never listens.
    bool Start(const QStringList& options = {QStringLiteral("-csk")})
    {
        return m_peer.Start(QStringLiteral("wlmscpfs"),
                            options + QStringList{QStringLiteral("-dfr"), QStringLiteral("-dfp"), m_dir.path()});
    }

    // Writes the steps into the AE subfolder in one run of the writer; false (and *error says why) when it failed.
    bool Add(const std::vector<WorklistStep>& steps, QString* error = nullptr)
    {
        QJsonArray list;
        for (const WorklistStep& s : steps) {
            const QString name = s.fileName.isEmpty() ? QStringLiteral("step%1").arg(m_next) : s.fileName;
            ++m_next;
            QJsonObject o{{QStringLiteral("path"), AePath() + QLatin1Char('/') + name + QStringLiteral(".wl")},
                          {QStringLiteral("charset"), s.charset},
                          {QStringLiteral("rawName"), QString::fromLatin1(s.rawName.toHex())}};
            const std::pair<const char*, const QString*> texts[] = {
                {"PatientID", &s.patientId},
                {"PatientName", &s.name},
                {"PatientSex", &s.sex},
                {"PatientAge", &s.age},
                {"PatientBirthDate", &s.birthDate},
                {"AccessionNumber", &s.accession},
                {"StudyInstanceUID", &s.studyUid},
                {"StudyDescription", &s.studyDescription},
                {"BodyPartExamined", &s.bodyPart},
                {"RequestedProcedureDescription", &s.procedureDescription},
                {"ReferringPhysicianName", &s.referringPhysician},
                {"CurrentPatientLocation", &s.location}};
            QJsonObject top;
            for (const auto& [keyword, value] : texts)
                if (!value->isEmpty())
                    top.insert(QLatin1String(keyword), *value);
            const std::pair<const char*, const QString*> stepTexts[] = {
                {"ScheduledStationAETitle", &s.stationAe},
                {"ScheduledProcedureStepStartDate", &s.startDate},
                {"ScheduledProcedureStepStartTime", &s.startTime},
                {"Modality", &s.modality},
                {"ScheduledStationName", &s.stationName}};
            QJsonObject step;
            for (const auto& [keyword, value] : stepTexts)
                if (!value->isEmpty())
                    step.insert(QLatin1String(keyword), *value);
            o.insert(QStringLiteral("top"), top);
            o.insert(QStringLiteral("step"), step);
            list.append(o);
        }
        const ToolResult r = RunTool(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QLatin1String(kWriter)},
                                     QJsonDocument(list).toJson(QJsonDocument::Compact));
        if (r.code != 0 && error)
            *error = r.out;
        return r.code == 0;
    }
    bool Add(const WorklistStep& step, QString* error = nullptr) { return Add(std::vector<WorklistStep>{step}, error); }

    // Without its lock file the AE subfolder answers every query with a failure status.
    bool RemoveLockFile() { return QFile::remove(AePath() + QStringLiteral("/lockfile")); }

    int Port() const { return m_peer.Port(); }
    QString AeTitle() const { return m_ae; }
    QString DataPath() const { return m_dir.path(); }
    QString AePath() const { return m_dir.filePath(m_ae); }
    DicomPeer& Peer() { return m_peer; }

private:
    // JSON on standard input: a list of {path, charset, rawName (hex), top {keyword: text}, step {keyword: text}}.
    static constexpr const char* kWriter = R"PY(
import json, sys
from pydicom.dataelem import DataElement
from pydicom.dataset import Dataset, FileMetaDataset
from pydicom.sequence import Sequence
from pydicom.uid import ExplicitVRLittleEndian
for e in json.load(sys.stdin):
    ds = Dataset()
    cs = e['charset']
    if cs:
        ds.SpecificCharacterSet = cs.split('\\') if '\\' in cs else cs
    for keyword, value in e['top'].items():
        setattr(ds, keyword, value)
    if e['rawName']:
        ds[0x00100010] = DataElement(0x00100010, 'PN', bytes.fromhex(e['rawName']))
    ds.RequestedProcedureID = 'RP1'
    sps = Dataset()
    for keyword, value in e['step'].items():
        setattr(sps, keyword, value)
    sps.ScheduledProcedureStepID = 'SPS1'
    ds.ScheduledProcedureStepSequence = Sequence([sps])
    ds.file_meta = FileMetaDataset()
    ds.file_meta.TransferSyntaxUID = ExplicitVRLittleEndian
    ds.file_meta.MediaStorageSOPClassUID = '1.2.276.0.7230010.3.1.0.1'
    ds.file_meta.MediaStorageSOPInstanceUID = '1.2.826.0.1.3680043.9.7777.99'
    ds.is_little_endian = True
    ds.is_implicit_VR = False
    ds.save_as(e['path'], write_like_original=False)
)PY";

    QTemporaryDir m_dir;
    QString m_ae;
    DicomPeer m_peer;
    int m_next = 0;
};

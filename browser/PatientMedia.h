#pragma once
// What the image list's 2D CD command asks of the CD/DVD/USB dialog. The media work installs one implementation at
// start-up; until then every request is refused with a message.
#include <QString>

class CDBConnection;
class QWidget;
struct CONFIG_INFO;

class IPatientMedia {
public:
    virtual ~IPatientMedia() = default;
    // Runs the CD/DVD/USB dialog modally for one patient over the view's connection and configuration: it gathers
    // his images and writes them, with the viewer kit, to the medium named by the date and volumeLabel.
    // preselectedPath is the stored file of the image the command was chosen on (it starts the burn list); owner
    // is the window its messages belong to.
    virtual void RunBurnDialog(QWidget* owner, CDBConnection* db, CONFIG_INFO* config, const QString& patientId,
                               const QString& patientName, const QString& volumeLabel,
                               const QString& preselectedPath) = 0;
};

// The installed implementation; never null.
IPatientMedia& PatientMedia();
// Installs one (null: back to the refusing one). The caller keeps it alive.
void SetPatientMedia(IPatientMedia* media);

#pragma once
// The review dialog's large picture: it holds no picture of its own; every paint asks the dialog for the selected
// record and draws it fitted (aspect kept) on a background colour, with a thin black frame.
#include <QImage>
#include <QString>
#include <QWidget>

class BitmapEx;
class CTwainImageManagement;

class CRawViewer : public QWidget {
    Q_OBJECT
public:
    CRawViewer(CTwainImageManagement* dialog, QWidget* parent);
    void SetLogPath(const QString& path) { m_strLogPath = path; }

    // The picture shown for a record: in GDI+ mode its samples turned, normalised and adjusted, as colour; in
    // engine mode the engine's processed picture.
    static QImage DisplayPicture(const BitmapEx& record, bool engineMode);
    // The whole client picture of a paint (what the window shows), for cw x ch; drawn tells whether a record was.
    QImage Compose(int cw, int ch, bool* drawn = nullptr);

    unsigned char m_bEngine = 0;
    quint32 m_crBackground = 0xFF000000;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    CTwainImageManagement* m_pDialog;
    QString m_strLogPath;
};

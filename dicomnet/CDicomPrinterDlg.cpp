/*
 * Lets the user edit, test and store the settings of a DICOM film printer, and provides the
 * dicomprint helpers for film boxes, settings keys and the connection check. Opening the dialog
 * with exec fills the lists and then loads the stored values; Print writes the shown values back
 * and closes only if all were stored. One table ties the film boxes to their keys and defaults,
 * and loading and storing both walk it, so they stay in step. The check runs as a background job
 * on the values shown, and its completion gives the button back.
 */
#include "CDicomPrinterDlg.h"

#include "AppConfig.h"
#include "DbBackend.h"
#include "DicomAssociation.h"
#include "DicomPrintClient.h"
#include "DicomWait.h"
#include "IniFile.h"
#include "IpAddressCtrl.h"
#include "MessageBox.h"
#include "SettingsEnv.h"

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>

#include <memory>

namespace dicomprint {
const char* const kSection = "Dicom_Print";
QStringList FilmSizeItems()
{
    // The order here shows only where the caller asks for film sizes unsorted. The boxes are
    // editable, so these lists offer values without limiting them.
    return {QStringLiteral("14INX14IN"), QStringLiteral("8INX10IN"),  QStringLiteral("10INX12IN"),
            QStringLiteral("10INX14IN"), QStringLiteral("11INX14IN"), QStringLiteral("14INX17IN"),
            QStringLiteral("24CMX24CM"), QStringLiteral("24CMX30CM")};
}
QStringList OrientationItems() { return {QStringLiteral("PORTRAIT"), QStringLiteral("LANDSCAPE")}; }
QStringList DisplayFormatItems()
{
    // The doubled backslash is one character in the value. In DICOM the first number is the
    // columns and the second the rows, so "STANDARD\2,3" is two columns by three rows.
    return {QStringLiteral("STANDARD\\1,1"), QStringLiteral("STANDARD\\1,2"), QStringLiteral("STANDARD\\2,1"),
            QStringLiteral("STANDARD\\2,2"), QStringLiteral("STANDARD\\2,3"), QStringLiteral("STANDARD\\3,3"),
            QStringLiteral("STANDARD\\3,4"), QStringLiteral("STANDARD\\4,4")};
}
QStringList DestinationItems() { return {QStringLiteral("MAGAZINE"), QStringLiteral("PROCESSOR")}; }
QStringList MediumItems() { return {QStringLiteral("CLEAR FILM"), QStringLiteral("BLUE FILM"), QStringLiteral("PAPER")}; }
// Shared by the border density and the empty image density.
QStringList DensityItems() { return {QStringLiteral("BLACK"), QStringLiteral("WHITE")}; }
QStringList MagnificationItems()
{
    return {QStringLiteral("REPLICATE"), QStringLiteral("BILINEAR"), QStringLiteral("CUBIC"), QStringLiteral("NONE")};
}
QStringList PriorityItems() { return {QStringLiteral("HIGH"), QStringLiteral("MEDIUM"), QStringLiteral("LOW")}; }
} // namespace dicomprint

namespace {
// Template 227 in dialog units (x * 1.5, y * 1.625 pixels).
int Dx(double units) { return int(units * 1.5 + 0.5); }
int Dy(double units) { return int(units * 1.625 + 0.5); }

QString Section() { return QString::fromLatin1(dicomprint::kSection); }

// Holds a pointer to a member, not a box, so the same table serves any dialog that can supply a
// FilmBoxes.
struct ComboKey
{
    QComboBox* dicomprint::FilmBoxes::*member;
    const char* key;
    const char* def;
};
// The film parameter boxes with their keys and defaults, in the order they are stored.
const ComboKey kComboKeys[] = {
    {&dicomprint::FilmBoxes::filmSize, "Film Size ID", "11INX14IN"},
    {&dicomprint::FilmBoxes::orientation, "Film Orientation", "PORTRAIT"},
    {&dicomprint::FilmBoxes::displayFormat, "Image Display Format", "STANDARD\\1,1"},
    {&dicomprint::FilmBoxes::destination, "Film Destination", "PROCESSOR"},
    {&dicomprint::FilmBoxes::medium, "Medium Type", "BLUE FILM"},
    {&dicomprint::FilmBoxes::borderDensity, "Border Density", "BLACK"},
    {&dicomprint::FilmBoxes::emptyDensity, "Empty Image Density", "BLACK"},
    {&dicomprint::FilmBoxes::magnification, "Magnification Type", "CUBIC"},
    {&dicomprint::FilmBoxes::priority, "Print Priority", "MEDIUM"},
};


// Old items go first, so a box can be filled again without duplicates. Sorting works on a copy and
// ignores case.
void Fill(QComboBox* combo, const QStringList& items, bool sorted)
{
    combo->clear();
    QStringList list = items;
    if (sorted)
        list.sort(Qt::CaseInsensitive);
    combo->addItems(list);
}
} // namespace

namespace dicomprint {
// Position and size are converted each on their own: Du(7, 7, 218, 98) is the pixel rectangle 11,
// 11, 327, 159.
QRect Du(double x, double y, double w, double h) { return QRect(Dx(x), Dy(y), Dx(w), Dy(h)); }

// The parent owns the label and deletes it, so callers may ignore the returned pointer.
QLabel* Label(QWidget* parent, const QString& text, const QRect& r)
{
    auto* l = new QLabel(text, parent);
    l->setGeometry(r);
    return l;
}

// The control's number becomes its object name, by which it can be found among the parent's
// children. The parent owns the field.
QLineEdit* Edit(QWidget* parent, int id, const QRect& r)
{
    auto* e = new QLineEdit(parent);
    e->setObjectName(QString::number(id));
    e->setGeometry(r);
    return e;
}

// Editable, so a value the list lacks can be typed or loaded. NoInsert keeps Enter from adding the
// typed text to the items.
QComboBox* NewCombo(QWidget* parent, int id, const QRect& rect)
{
    auto* c = new QComboBox(parent);
    c->setObjectName(QString::number(id));
    c->setEditable(true);
    c->setInsertPolicy(QComboBox::NoInsert);
    c->setGeometry(rect);
    return c;
}

// Call this before LoadFilmBoxes: filling clears a box together with its text, so loaded values
// would be lost. Only the film sizes can keep their listed order; the other boxes are sorted.
void FillFilmBoxes(const FilmBoxes& b, bool sortFilmSize)
{
    Fill(b.filmSize, FilmSizeItems(), sortFilmSize);
    Fill(b.orientation, OrientationItems(), true);
    Fill(b.displayFormat, DisplayFormatItems(), true);
    Fill(b.destination, DestinationItems(), true);
    Fill(b.medium, MediumItems(), true);
    Fill(b.borderDensity, DensityItems(), true);
    Fill(b.emptyDensity, DensityItems(), true);
    Fill(b.magnification, MagnificationItems(), true);
    Fill(b.priority, PriorityItems(), true);
}

// The text is cut to 259 characters, and a missing key gives the default.
QString ReadKey(const QString& iniPath, const char* key, const QString& def)
{
    return tz::IniFile::ReadString(iniPath, Section(), QString::fromLatin1(key), def).left(259);
}

void LoadFilmBoxes(const QString& iniPath, const FilmBoxes& boxes)
{
    for (const ComboKey& k : kComboKeys) {
        QComboBox* combo = boxes.*(k.member);
        const QString value = ReadKey(iniPath, k.key, QString::fromLatin1(k.def));
        // The index found is only a candidate; the item must equal the stored text exactly to be
        // selected. A value such as "cubic" beside the item "CUBIC", or a size that is not listed,
        // goes into the edit field as it is and so is stored again unchanged.
        const int index = senv::FindComboStringIndex(combo, value);
        if (combo->count() > 0 && combo->itemText(index) == value)
            combo->setCurrentIndex(index);
        else
            combo->setEditText(value);
    }
}

// Takes the text shown, whether picked or typed, in the order of the key table, ready for
// WriteKeys.
QList<QPair<QString, QString>> FilmBoxValues(const FilmBoxes& boxes)
{
    QList<QPair<QString, QString>> values;
    for (const ComboKey& k : kComboKeys)
        values.append({QString::fromLatin1(k.key), (boxes.*(k.member))->currentText()});
    return values;
}

bool WriteKeys(QWidget* owner, const QString& iniPath, const QList<QPair<QString, QString>>& values)
{
    bool written = true;
    // The write stands before "&& written" so that every key is tried even after one has failed.
    // The other way round, the first failure would skip all later keys.
    for (const auto& [key, value] : values)
        written = tz::IniFile::WriteString(iniPath, Section(), key, value) && written;
    if (!written)
        // The print would run with the old settings: say so.
        ::MessageBox(owner, QStringLiteral("The print settings could not be saved in %1:\n%2")
                                .arg(iniPath, tz::IniFile::LastWriteError()),
                     owner ? owner->windowTitle() : QString());
    return written;
}

// The title is checked and the association prepared here in the caller; only opening and releasing
// it is left to the job. An invalid handle means that no check is running, and after the two early
// returns done is not called.
tz::JobHandle StartConnectionCheck(QWidget* owner, QPushButton* button, const AssocParams& params,
                                   std::function<void(bool)> done)
{
    if (params.calledAeTitle.isEmpty()) {
        ::MessageBox(owner, GetMultiString(19, 7), GetMultiString(19, 8));
        return {};
    }
    // A lambda holding the unique_ptr itself could not be copied. The shared holder makes the
    // job's function copyable while there is still just one association.
    auto handle = std::make_shared<std::unique_ptr<dicomkit::Association>>();
    if (CreatePrintAssociation(params, handle.get()) != 0) {
        ::MessageBox(owner, GetMultiString(20, 46), GetMultiString(20, 3));
        return {};
    }
    // Disabled while the check runs, so a second one cannot be started from the button.
    if (button)
        button->setEnabled(false);
    // Becomes null if the button is destroyed before the job ends, so the completion does not
    // touch a deleted button.
    QPointer<QPushButton> guard = button;
    tz::JobHandle job = tz::JobRunner::Instance().Start(
        QStringLiteral("dicom print check"),
        [handle](tz::JobContext&) {
            DicomWaitCursor wait;
            // Only an association that was opened is released.
            const bool opened = OpenPrintAssociation(handle->get());
            if (opened)
                (*handle)->Release();
            // Destroys the association here in the job; otherwise it would live until the last
            // copy of the lambda is gone.
            handle->reset();
            return QVariant(opened);
        },
        owner, [guard, done](const QVariant& opened) {
            if (guard)
                guard->setEnabled(true);
            if (done)
                done(opened.toBool());
        });
    // Without a started job no completion will enable the button again, so it is done here.
    if (!job.IsValid() && button)
        button->setEnabled(true);
    return job;
}
} // namespace dicomprint

using dicomprint::Du;
using dicomprint::Edit;
using dicomprint::Label;

// Builds and connects the controls only; lists and values come with OnInitDialog. Positions are
// fixed in dialog units, and the dialog owns the controls through their parent.
CDicomPrinterDlg::CDicomPrinterDlg(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("227"));
    setWindowTitle(QStringLiteral("DICOM Printer"));
    // Comes to 348 by 541 pixels.
    setFixedSize(Dx(232), Dy(333));

    auto* device = new QGroupBox(QStringLiteral("Device"), this);
    device->setGeometry(Du(7, 7, 218, 98));
    Label(this, QStringLiteral("Name"), Du(15, 22, 50, 10));
    m_edtFilmSessionLabel = Edit(this, kIdFilmSessionLabel, Du(70, 20, 147, 13));
    Label(this, QStringLiteral("IP"), Du(15, 38, 50, 10));
    m_ipServer = new CIpAddressCtrl(this);
    m_ipServer->setObjectName(QString::number(kIdServer));
    m_ipServer->setGeometry(Du(70, 36, 147, 13));
    Label(this, QStringLiteral("AE Title"), Du(15, 54, 50, 10));
    m_edtAETitle = Edit(this, kIdAETitle, Du(70, 52, 147, 13));
    Label(this, QStringLiteral("Port"), Du(15, 70, 50, 10));
    m_edtPort = Edit(this, kIdPort, Du(70, 68, 147, 13));
    m_btnCheck = new QPushButton(QStringLiteral("Check"), this);
    m_btnCheck->setObjectName(QString::number(kIdCheck));
    m_btnCheck->setGeometry(Du(167, 85, 50, 14));

    auto* layout = new QGroupBox(QStringLiteral("Layout"), this);
    layout->setGeometry(Du(7, 110, 106, 100));
    Label(this, QStringLiteral("Film Size"), Du(13, 121, 95, 9));
    m_cmbFilmSize = dicomprint::NewCombo(this, kIdFilmSize, Du(13, 131, 95, 13));
    Label(this, QStringLiteral("Film Orientation"), Du(13, 148, 95, 9));
    m_cmbOrientation = dicomprint::NewCombo(this, kIdOrientation, Du(13, 158, 95, 13));
    Label(this, QStringLiteral("Format"), Du(13, 175, 95, 9));
    m_cmbDisplayFormat = dicomprint::NewCombo(this, kIdDisplayFormat, Du(13, 185, 95, 13));

    auto* image = new QGroupBox(QStringLiteral("Image"), this);
    image->setGeometry(Du(119, 110, 106, 100));
    Label(this, QStringLiteral("Border Density"), Du(125, 121, 95, 9));
    m_cmbBorderDensity = dicomprint::NewCombo(this, kIdBorderDensity, Du(125, 131, 95, 13));
    Label(this, QStringLiteral("Empty Image Density"), Du(125, 148, 95, 9));
    m_cmbEmptyDensity = dicomprint::NewCombo(this, kIdEmptyDensity, Du(125, 158, 95, 13));
    Label(this, QStringLiteral("Magnification Type"), Du(125, 175, 95, 9));
    m_cmbMagnification = dicomprint::NewCombo(this, kIdMagnification, Du(125, 185, 95, 13));

    auto* film = new QGroupBox(QStringLiteral("Film/Quality"), this);
    film->setGeometry(Du(7, 215, 106, 78));
    Label(this, QStringLiteral("Destination"), Du(13, 226, 95, 9));
    m_cmbDestination = dicomprint::NewCombo(this, kIdDestination, Du(13, 236, 95, 13));
    Label(this, QStringLiteral("Medium"), Du(13, 253, 95, 9));
    m_cmbMedium = dicomprint::NewCombo(this, kIdMedium, Du(13, 263, 95, 13));

    auto* job = new QGroupBox(QStringLiteral("Job"), this);
    job->setGeometry(Du(119, 215, 106, 78));
    Label(this, QStringLiteral("Priority"), Du(125, 226, 95, 9));
    m_cmbPriority = dicomprint::NewCombo(this, kIdPriority, Du(125, 236, 95, 13));
    Label(this, QStringLiteral("Copies"), Du(125, 253, 95, 9));
    m_edtCopies = Edit(this, kIdCopies, Du(125, 263, 95, 13));

    m_btnPrint = new QPushButton(QStringLiteral("Print"), this);
    // The object names "1" and "2" are the numbers Windows dialogs use for OK and Cancel.
    m_btnPrint->setObjectName(QStringLiteral("1"));
    m_btnPrint->setGeometry(Du(119, 307, 50, 16));
    // Enter presses this button, which stores the settings and closes the dialog.
    m_btnPrint->setDefault(true);
    m_btnCancel = new QPushButton(QStringLiteral("Cancel"), this);
    m_btnCancel->setObjectName(QStringLiteral("2"));
    m_btnCancel->setGeometry(Du(175, 307, 50, 16));

    // The group boxes are drawn under the controls placed on the dialog.
    for (QGroupBox* g : {device, layout, image, film, job})
        g->lower();

    connect(m_btnPrint, &QPushButton::clicked, this, &CDicomPrinterDlg::OnBnClickedOk);
    connect(m_btnCancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_btnCheck, &QPushButton::clicked, this, &CDicomPrinterDlg::OnBnClickedCheck);
}

// A path set on the dialog replaces the main settings file for loading and storing alike.
QString CDicomPrinterDlg::IniPath() const
{
    return m_strIniPath.isEmpty() ? GetMainIniPath() : m_strIniPath;
}

// Lists and values are set up at each call, so edits from a cancelled run do not return when the
// same dialog is opened again. Showing the dialog by another way than exec would leave the boxes
// empty unless OnInitDialog was called first.
int CDicomPrinterDlg::exec()
{
    OnInitDialog();
    return QDialog::exec();
}

bool CDicomPrinterDlg::OnInitDialog()
{
    // The lists must be filled before the values are loaded, because filling clears the text of
    // the boxes.
    FillLists();
    LoadPrintSettings();
    return true;
}

// The order must be that of the members of FilmBoxes. All are combo box pointers, so the compiler
// would accept two swapped ones, and each would then be loaded and stored under the other's key.
dicomprint::FilmBoxes CDicomPrinterDlg::Boxes() const
{
    return {m_cmbFilmSize,   m_cmbOrientation,  m_cmbDisplayFormat,  m_cmbDestination, m_cmbMedium,
            m_cmbBorderDensity, m_cmbEmptyDensity, m_cmbMagnification, m_cmbPriority};
}

void CDicomPrinterDlg::FillLists()
{
    // Film sizes are sorted here as text, not by size: "10INX12IN" comes first and "8INX10IN"
    // last.
    dicomprint::FillFilmBoxes(Boxes(), true);
}

void CDicomPrinterDlg::LoadPrintSettings()
{
    using dicomprint::ReadKey;
    const QString ini = IniPath();
    // On a first run without stored keys the name is "Dicom Printer" and the copies are "1", while
    // address, title and port stay empty.
    m_edtFilmSessionLabel->setText(ReadKey(ini, "Film Session Label", QStringLiteral("Dicom Printer")));
    m_ipServer->SetAddressText(ReadKey(ini, "Server IP", QString()));
    m_edtAETitle->setText(ReadKey(ini, "AE Title", QString()));
    m_edtPort->setText(ReadKey(ini, "Port", QString()));
    dicomprint::LoadFilmBoxes(ini, Boxes());
    m_edtCopies->setText(ReadKey(ini, "Copies", QStringLiteral("1")));
    // Only the print jobs use "Memory Allocation"; it is read here and not shown.
    ReadKey(ini, "Memory Allocation", QString());
}

void CDicomPrinterDlg::OnBnClickedOk()
{
    // The values are stored as the text shown. "Memory Allocation" is not among them, so a stored
    // value of it is not rewritten here.
    QList<QPair<QString, QString>> values = {
        {QStringLiteral("Film Session Label"), m_edtFilmSessionLabel->text()},
        {QStringLiteral("Server IP"), m_ipServer->AddressText()},
        {QStringLiteral("AE Title"), m_edtAETitle->text()},
        {QStringLiteral("Port"), m_edtPort->text()},
    };
    values += dicomprint::FilmBoxValues(Boxes());
    values.append({QStringLiteral("Copies"), m_edtCopies->text()});
    // Not stored: the print would run with the old settings, so the dialog stays open.
    if (dicomprint::WriteKeys(this, IniPath(), values))
        accept();
}

void CDicomPrinterDlg::OnBnClickedCheck()
{
    // A click is ignored while the last check is still running; the handle kept in the member is
    // what tells.
    if (m_checkJob.IsValid() && !m_checkJob.IsFinished())
        return;
    // The values shown are tested, so a printer can be tried before it is stored; nothing is stored here.
    AssocParams params;
    params.peerHost = m_ipServer->AddressText();
    // Trimmed here, so a title of blanks counts as empty and StartConnectionCheck refuses it with
    // a message. Parameters not set here keep the defaults of AssocParams.
    params.calledAeTitle = m_edtAETitle->text().trimmed();
    params.port = ParseLeadingInt(m_edtPort->text());
    m_checkJob = dicomprint::StartConnectionCheck(this, m_btnCheck, params, nullptr);
}

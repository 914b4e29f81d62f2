#pragma once
// The program's one C-STORE client. Every DICOM send of the program ends here: a file sent as it lies on disk to
// one of the seven storage nodes of the configuration, over an association of its own, or a list of files over one
// association to the CT node. The functions run on the caller's thread and return when the exchange is over;
// every failure is shown in message boxes owned by the viewer (from a worker they run on the GUI thread).
#include <QString>
#include <QByteArray>
#include <QStringList>

#include <cstdint>

class CImageViewWnd;
class QWidget;
struct CONFIG_INFO;
namespace dicomkit {
class Association;
class StoreFile;
}

// The CT series node, which SendDicomFiles always uses.
constexpr int kDicomCtNode = 6;

// 1 when the file was sent (status 0000, or a storage warning, which is logged); 0 on failure, already shown.
int SendDicomFile(CImageViewWnd* viewer, QString path, int node);
// 1 when every file was sent over one association to node 6; 0 on failure, already shown. Unless quiet, each
// sent file steps the toolbar's progress bar and sets its caption "%s ( %d / %d )" (posted to the GUI thread).
int SendDicomFiles(CImageViewWnd* viewer, const QStringList* files, int quiet);

// The steps, as the two entry points use them. The association handle is made by the caller from the node.
int OpenStoreAssociation(QWidget* owner, dicomkit::Association* handle);
int StoreDicomFile(dicomkit::Association* handle, QString path, QWidget* owner);
// 0 written (*messageId: the request's Message ID); 6146 a UID missing from the file; 11271 no usable context;
// otherwise the write's result.
int WriteStoreRq(QWidget* owner, dicomkit::StoreFile* list, const QByteArray& transferSyntaxUid,
                 dicomkit::Association* handle, uint16_t* messageId = nullptr);
// 0 response read with a status that counts as sent; 11349 read with a failure status; otherwise the read's result.
// *status gets the peer's status when a response arrived.
int ReadStoreRsp(dicomkit::Association* handle, uint16_t messageId, uint16_t* status = nullptr);

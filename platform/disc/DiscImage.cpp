// The file-system image of a folder (ISO 9660, with Joliet for long and non-ASCII names) on libisofs.
#include "DiscInternal.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <libburn/libburn.h>
#include <libisofs/libisofs.h>

#include <vector>


using namespace tz::disc;

DiscImageStream::DiscImageStream(burn::burn_source* source, std::int64_t size) : m_source(source), m_size(size) {}

DiscImageStream::~DiscImageStream()
{
    if (!m_source)
        return;
    // An image never read (or read in part) still has its generator running: end it first.
    if (m_source->read == nullptr && m_source->version >= 1 && m_source->cancel)
        m_source->cancel(m_source);
    burn_source_free(m_source);
}

struct CFileSystemImage::Impl {
    IsoImage* image = nullptr;
    bool joliet = true;
    int mediaType = IMAPI_MEDIA_TYPE_UNKNOWN;
    std::uint64_t resultSize = 0;
};

namespace {

// ISO 9660 volume id: up to 32 of A-Z 0-9 _.
QByteArray IsoVolumeId(const QString& name)
{
    QByteArray id;
    for (const QChar c : name.toUpper()) {
        if (id.size() >= 32)
            break;
        const char16_t u = c.unicode();
        id.append((u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') ? static_cast<char>(u) : '_');
    }
    return id;
}

} // namespace

CFileSystemImage::CFileSystemImage() : d(std::make_unique<Impl>())
{
    if (EnsureLibraries() && iso_image_new("DISC", &d->image) < 0)
        d->image = nullptr;
    if (d->image) {
        // Plain ISO 9660 + Joliet cannot hold links: what a link names is taken instead; hidden files count.
        iso_tree_set_follow_symlinks(d->image, 0);
        iso_tree_set_ignore_hidden(d->image, 0);
    }
}

CFileSystemImage::~CFileSystemImage()
{
    if (d->image)
        iso_image_unref(d->image);
}

HRESULT CFileSystemImage::put_FileSystemsToCreate(int fileSystems)
{
    constexpr int known = FsiFileSystemISO9660 | FsiFileSystemJoliet | FsiFileSystemUDF;
    // UDF is not made here: a request for it alone cannot be met.
    if (fileSystems <= 0 || (fileSystems & ~known) != 0 ||
        (fileSystems & (FsiFileSystemISO9660 | FsiFileSystemJoliet)) == 0)
        return E_INVALIDARG;
    d->joliet = (fileSystems & FsiFileSystemJoliet) != 0;
    return S_OK;
}

HRESULT CFileSystemImage::put_VolumeName(const QString& name)
{
    if (!d->image)
        return E_DISC_SERVICE;
    const QString trimmed = name.trimmed();
    if (trimmed.isEmpty()) {
        iso_image_set_volume_id(d->image, "DISC");
        return S_OK;
    }
    // One id serves both directories: an ASCII name is given in the ISO 9660 form (which Joliet shows as it
    // is); other names keep their characters for Joliet (16 of them), the ISO 9660 side maps them to '_'.
    bool ascii = true;
    for (const QChar c : trimmed)
        ascii = ascii && c.unicode() < 0x80;
    QByteArray id;
    if (ascii || !d->joliet)
        id = IsoVolumeId(trimmed);
    else
        id = trimmed.left(16).toUtf8();
    iso_image_set_volume_id(d->image, id.constData());
    return S_OK;
}

HRESULT CFileSystemImage::ChooseImageDefaultsForMediaType(int physicalType)
{
    switch (physicalType) {
    case IMAPI_MEDIA_TYPE_CDROM: case IMAPI_MEDIA_TYPE_CDR: case IMAPI_MEDIA_TYPE_CDRW:
    case IMAPI_MEDIA_TYPE_DVDROM: case IMAPI_MEDIA_TYPE_DVDRAM: case IMAPI_MEDIA_TYPE_DVDPLUSR:
    case IMAPI_MEDIA_TYPE_DVDPLUSRW: case IMAPI_MEDIA_TYPE_DVDPLUSR_DUALLAYER: case IMAPI_MEDIA_TYPE_DVDDASHR:
    case IMAPI_MEDIA_TYPE_DVDDASHRW: case IMAPI_MEDIA_TYPE_DVDDASHR_DUALLAYER: case IMAPI_MEDIA_TYPE_DISK:
    case IMAPI_MEDIA_TYPE_BDROM: case IMAPI_MEDIA_TYPE_BDR: case IMAPI_MEDIA_TYPE_BDRE:
        d->mediaType = physicalType;
        return S_OK;
    default:
        return E_INVALIDARG;
    }
}

HRESULT CFileSystemImage::AddTree(const QString& folder, bool includeBaseDirectory)
{
    if (!d->image)
        return E_DISC_SERVICE;
    const QFileInfo info(folder);
    const QDir dir(folder);
    if (folder.isEmpty() || !info.isDir() || !info.isReadable() || !info.isExecutable())
        return E_DISC_IMAGE;
    IsoDir* parent = iso_image_get_root(d->image);
    if (includeBaseDirectory) {
        const QString name = QDir(QDir::cleanPath(info.absoluteFilePath())).dirName();
        if (name.isEmpty())
            return E_DISC_IMAGE;
        IsoDir* base = nullptr;
        const QByteArray utf8 = name.toUtf8();
        const int r = iso_tree_add_new_dir(parent, utf8.constData(), &base);
        if (r == static_cast<int>(ISO_NODE_NAME_NOT_UNIQUE)) {
            IsoNode* node = nullptr;
            if (iso_dir_get_node(parent, utf8.constData(), &node) != 1 || iso_node_get_type(node) != LIBISO_DIR)
                return E_DISC_IMAGE;
            base = reinterpret_cast<IsoDir*>(node);
        } else if (r < 0) {
            return E_DISC_IMAGE;
        } else {
            iso_node_set_mtime(reinterpret_cast<IsoNode*>(base), info.lastModified().toSecsSinceEpoch());
        }
        parent = base;
    }
    const QByteArray path = QFile::encodeName(info.absoluteFilePath());
    return iso_tree_add_dir_rec(d->image, parent, path.constData()) < 0 ? E_DISC_IMAGE : S_OK;
}

HRESULT CFileSystemImage::CreateResultImage(std::shared_ptr<DiscImageStream>* stream)
{
    if (!stream)
        return E_POINTER;
    stream->reset();
    if (!d->image)
        return E_DISC_SERVICE;
    IsoWriteOpts* opts = nullptr;
    if (iso_write_opts_new(&opts, 0) < 0)
        return E_DISC_IMAGE;
    iso_write_opts_set_iso_level(opts, 3);  // files over 4 GiB in several extents
    iso_write_opts_set_rockridge(opts, 0);
    iso_write_opts_set_joliet(opts, d->joliet ? 1 : 0);
    iso_write_opts_set_joliet_longer_paths(opts, 1);
    iso_write_opts_set_joliet_long_names(opts, 1);
    iso_write_opts_set_joliet_utf16(opts, 1);
    iso_write_opts_set_allow_deep_paths(opts, 1);
    iso_write_opts_set_allow_longer_paths(opts, 1);
    ::burn_source* made = nullptr;
    const int r = iso_image_create_burn_source(d->image, opts, &made);
    // The same C struct, declared by each library in its own namespace.
    burn::burn_source* source = reinterpret_cast<burn::burn_source*>(made);
    iso_write_opts_free(opts);
    if (r < 0 || !source)
        return E_DISC_IMAGE;
    const std::int64_t size = static_cast<std::int64_t>(source->get_size(source));
    d->resultSize = static_cast<std::uint64_t>(size);
    *stream = std::make_shared<DiscImageStream>(source, size);
    return S_OK;
}

std::uint64_t CFileSystemImage::ResultSize() const { return d->resultSize; }

HRESULT WriteImageStreamToFile(const std::shared_ptr<DiscImageStream>& stream, const QString& path)
{
    if (!stream || !stream->Source() || path.isEmpty())
        return E_POINTER;
    if (!stream->Take())
        return E_FAIL;  // an image is generated once
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return E_ACCESSDENIED;
    burn::burn_source* src = stream->Source();
    std::vector<unsigned char> buf(1 << 20);
    std::int64_t total = 0;
    for (;;) {
        // The generator hands out whole requests only: a request past its end loses the tail.
        const int want = static_cast<int>(std::min<std::int64_t>(static_cast<std::int64_t>(buf.size()),
                                                                 stream->Size() - total));
        if (want <= 0)
            break;
        const int n = src->read ? src->read(src, buf.data(), want) : src->read_xt(src, buf.data(), want);
        if (n < 0) {
            out.remove();
            return E_DISC_WRITE;
        }
        if (n == 0)
            break;
        if (out.write(reinterpret_cast<const char*>(buf.data()), n) != n) {
            out.remove();
            return E_DISC_WRITE;
        }
        total += n;
    }
    if (total != stream->Size() || !out.flush()) {
        out.remove();
        return E_DISC_WRITE;
    }
    return S_OK;
}

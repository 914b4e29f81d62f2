// A signed 8-bit panorama (Pixel Representation 1, made by pydicom) opened from the patient page: the viewer shows
// its negative values dark and its positive ones bright, as the file's window says.
#include "ViewerE2ECommon.h"

#include "common/RunTool.h"

namespace {
using namespace e2e;

// Left half -100, right half +100, window centre 0 and width 200: black on the left, white on the right.
const char* const kMake = R"PY(
import sys, numpy, pydicom
from pydicom.dataset import Dataset, FileMetaDataset
from pydicom.uid import ExplicitVRLittleEndian, generate_uid
path, uid = sys.argv[1], sys.argv[2]
meta = FileMetaDataset()
meta.MediaStorageSOPClassUID = '1.2.840.10008.5.1.4.1.1.1.1'
meta.MediaStorageSOPInstanceUID = uid
meta.TransferSyntaxUID = ExplicitVRLittleEndian
ds = Dataset(); ds.file_meta = meta; ds.is_little_endian = True; ds.is_implicit_VR = False
ds.SOPClassUID = meta.MediaStorageSOPClassUID; ds.SOPInstanceUID = uid
ds.StudyInstanceUID = generate_uid(); ds.SeriesInstanceUID = generate_uid(); ds.Modality = 'DX'
ds.PatientName = 'Test^Patient'; ds.PatientID = 'P1'; ds.StudyDate = '20240101'; ds.StudyTime = '101112'
ds.Rows = 128; ds.Columns = 256; ds.SamplesPerPixel = 1; ds.PhotometricInterpretation = 'MONOCHROME2'
ds.BitsAllocated = 8; ds.BitsStored = 8; ds.HighBit = 7; ds.PixelRepresentation = 1
ds.WindowCenter = 0; ds.WindowWidth = 200
values = numpy.full((128, 256), -100, dtype=numpy.int8); values[:, 128:] = 100
ds.PixelData = values.tobytes()
ds.save_as(path, write_like_original=False)
back = pydicom.dcmread(path).pixel_array
assert back[0, 0] == -100 and back[0, 255] == 100
)PY";

// Mean grey of the pane's middle row over [from, to) of its width.
double MeanGrey(const QImage& shot, double from, double to)
{
    const int y = shot.height() / 2;
    double sum = 0;
    int n = 0;
    for (int x = int(shot.width() * from); x < int(shot.width() * to); ++x, ++n)
        sum += qGray(shot.pixel(x, y));
    return n ? sum / n : -1;
}

} // namespace

TEST(SignedImageEndToEnd, NegativeValuesShowDarkAndPositiveOnesBright)
{
    EndToEnd e;
    e.images = {{"pano1.dcm", "03", "00", {256, 128}}};
    ASSERT_TRUE(e.Build());
    // The stored panorama is replaced by the signed one of the same instance.
    const ToolResult made = RunTool(QStringLiteral("/usr/bin/python3"),
                                    {QStringLiteral("-c"), QString::fromLatin1(kMake),
                                     e.store.filePath(QStringLiteral("P1/pano1.dcm")),
                                     QStringLiteral("1.2.826.0.1.3680043.9.7777.1")});
    ASSERT_EQ(made.code, 0) << made.out.toStdString();

    CSelPatForm* form = e.OpenPatientPage(QStringLiteral("P1"));
    ASSERT_NE(form, nullptr);
    e.ClickTab(5);
    ASSERT_EQ(e.tabs->CurrentTab(), 5);
    const auto panes = e.FilledPanes();
    ASSERT_EQ(panes.size(), 1u);
    const QImage shot = panes[0]->grab().toImage();
    shot.save(ShotFolder() + "/signed_pano.png");
    // The image lies centred in the pane; its halves are compared over the same spans either side of the middle.
    const double left = MeanGrey(shot, 0.30, 0.45);
    const double right = MeanGrey(shot, 0.55, 0.70);
    EXPECT_LT(left, 40) << "left " << left << ", right " << right;
    EXPECT_GT(right, 215) << "left " << left << ", right " << right;
}

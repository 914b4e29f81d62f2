"""Importing a folder of DICOM files and a JPEG picture for a patient through the import dialog: one image row
each, the files stored below the image store, the DICOM pixels kept."""

import os

import numpy as np
import pydicom

import scenario

DICOM_COUNT = 8


def register_and_pick(app):
    app.login()
    scenario.register_patient(app, "S100", "Sam", "Scenario", "1985", "03", "07")
    scenario.admit_first_reservation(app, "S100")
    scenario.select_first_patient(app)


class ImportImages(scenario.ScenarioTest):
    def test_dicom_folder_and_jpeg_are_imported(self):
        app = self.app
        folder = os.path.join(app.work, "dicom")
        sources = scenario.make_dicom_folder(folder, "S100", DICOM_COUNT)
        picture = scenario.make_jpeg(os.path.join(app.work, "photo.jpg"))
        register_and_pick(app)

        scenario.import_folder_and_picture(app, folder, picture, "S100", DICOM_COUNT)

        rows = app.query("SELECT SOPINSTANCE_UID, TYPE_CODE, FILE_PATH, FILE_NAME FROM image "
                         "WHERE PATIENT_ID = 'S100' ORDER BY IMAGE_NUM")
        self.assertEqual(len(rows), DICOM_COUNT + 1)
        by_uid = {r[0]: r for r in rows}
        # Each DICOM file once, as a panorama, its pixels as they were.
        for source in sources:
            ds = pydicom.dcmread(source)
            self.assertIn(ds.SOPInstanceUID, by_uid)
            uid, type_code, file_path, file_name = by_uid.pop(ds.SOPInstanceUID)
            self.assertEqual(type_code, "03")
            stored = scenario.stored_file(app, file_path, file_name)
            self.assertTrue(os.path.isfile(stored), stored)
            kept = pydicom.dcmread(stored)
            self.assertEqual(kept.PatientID, "S100")
            self.assertTrue(np.array_equal(kept.pixel_array, ds.pixel_array), stored)
        # The picture: a camera image stored as a DICOM file of its own, showing the picture.
        self.assertEqual(len(by_uid), 1)
        uid, type_code, file_path, file_name = by_uid.popitem()[1]
        self.assertEqual(type_code, "06")
        stored = scenario.stored_file(app, file_path, file_name)
        kept = pydicom.dcmread(stored)
        self.assertEqual(kept.SOPInstanceUID, uid)
        self.assertEqual((kept.Rows, kept.Columns), (480, 640))
        original = np.asarray(scenario.Image.open(picture).convert("RGB"), dtype=np.int16)
        shown = kept.pixel_array.astype(np.int16)
        if shown.ndim == 2:
            original = np.asarray(scenario.Image.open(picture).convert("L"), dtype=np.int16)
        self.assertLess(float(np.abs(shown - original).mean()), 8.0)


if __name__ == "__main__":
    scenario.main()

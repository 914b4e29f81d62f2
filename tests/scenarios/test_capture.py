"""A capture reported on the capture channel: the capture program (a stand-in) leaves a camera capture for the open
patient in the incoming folder, and its text reaches the program through the channel's peer (tz-ipc-peer); the
program answers, stores the picture, and the open patient's image list and thumbnail strip show it."""

import os

import pydicom

import clinic
import scenario


class Capture(scenario.ScenarioTest):
    def test_a_reported_camera_capture_is_stored_and_listed_for_the_open_patient(self):
        app = self.app
        app.login()
        # The patient, as the front desk registers him (an HL7 admission taken from the reservations).
        clinic.admit_and_register(app, "C1001", "KIM", "MINSU", "19750505", "F")
        app.wait_region_steady(clinic.PATIENTS)
        clinic.open_first_patient(app)
        empty_row = app.wait_region_steady(clinic.IMAGE_ROW1_BAND)
        thumbnails = app.wait_region_steady(clinic.THUMBNAILS)
        self.assertEqual(app.query("SELECT COUNT(*) FROM image"), [["0"]])

        capture = clinic.Capture(app)
        capture.make("camera", "C1001", "KIM", Count=1, Width=320, Height=240)
        answers = capture.tell("[IPC_MULTI_CAM_]")
        self.assertEqual(answers, ["[IPC_TESK_RECV] Patient ID = C1001", "[IPC_TESK_END] Patient ID = C1001"])

        rows = app.wait_rows("SELECT PATIENT_ID, TYPE_CODE, FILE_PATH, FILE_NAME, SOPINSTANCE_UID FROM image")
        self.assertEqual(len(rows), 1, rows)
        patient, type_code, file_path, file_name, uid = rows[0]
        self.assertEqual((patient, type_code), ("C1001", "06"))
        stored = scenario.stored_file(app, file_path, file_name)
        self.assertTrue(os.path.isfile(stored), stored)
        ds = pydicom.dcmread(stored)
        self.assertEqual((ds.PatientID, ds.SOPInstanceUID), ("C1001", uid))
        self.assertEqual((ds.Rows, ds.Columns), (240, 320))

        # The open patient's list and strip show the new picture.
        app.wait_region_change(clinic.IMAGE_ROW1_BAND, empty_row)
        app.wait_region_change(clinic.THUMBNAILS, thumbnails)
        app.wait_region_steady(clinic.THUMBNAILS)
        app.screenshot("captured")


if __name__ == "__main__":
    scenario.main()

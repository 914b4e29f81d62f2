"""The image list's DICOM send: the storage node is set up in ViriVedoza.ini before the program starts (storescp
of the scenario on a free port); a right click on the image's row, DICOM Send; the node receives the picture as a
freshly prepared instance of its study: the patient, the study and the pixels of the stored file."""

import numpy
import pydicom

import clinic
import scenario

SEND_ITEM = (65, 122)   # "DICOM Send" from where the list's menu opens


class DicomSend(scenario.ScenarioTest):
    def before_launch(self, app):
        self.node = clinic.StorageNode(app)
        self.addCleanup(self.node.stop)
        self.node.configure(app)

    def test_the_image_lists_send_delivers_the_stored_file_to_the_node(self):
        app = self.app
        file_path, file_name, uid = clinic.patient_with_intraoral_image(self, chart="S2001")
        stored = pydicom.dcmread(scenario.stored_file(app, file_path, file_name))
        # Back to the patient page, where the image list is.
        scenario.click_main(app, *scenario.PATIENT_TAB)
        app.wait_region_steady(clinic.IMAGES)
        self.assertEqual(self.node.received(), [])

        app.right_click(*clinic.IMAGE_ROW1)
        menu = scenario.Region(clinic.IMAGE_ROW1[0], clinic.IMAGE_ROW1[1], 160, 160)
        app.wait_region_steady(menu)
        app.screenshot("list_menu")
        app.click(clinic.IMAGE_ROW1[0] + SEND_ITEM[0], clinic.IMAGE_ROW1[1] + SEND_ITEM[1])

        files = scenario.wait_until(self.node.received, what="a file at the storage node")
        scenario.wait_until(lambda: "Association Release" in open(self.node.log, errors="replace").read(),
                            what="the association's end")
        app.screenshot("sent")
        self.assertEqual(len(self.node.received()), 1, self.node.received())
        got = pydicom.dcmread(files[0])
        self.assertEqual(stored.SOPInstanceUID, uid)
        self.assertNotEqual(got.SOPInstanceUID, uid)
        self.assertEqual(got.StudyInstanceUID, stored.StudyInstanceUID)
        self.assertEqual((got.PatientID, str(got.PatientName)), (stored.PatientID, str(stored.PatientName)))
        self.assertEqual(got.PatientID, "S2001")
        self.assertEqual((got.Rows, got.Columns), (stored.Rows, stored.Columns))
        difference = numpy.abs(got.pixel_array.astype(int) - stored.pixel_array.astype(int))
        self.assertLessEqual(difference.max(), 2)
        self.assertLess(difference.mean(), 0.5)
        # The node saw the calling title the clinic set up for this station.
        self.assertEqual(str(got.file_meta.SourceApplicationEntityTitle).strip(), "TESKWS")


if __name__ == "__main__":
    scenario.main()

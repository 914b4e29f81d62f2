"""Export to a folder: Image management > Export images for the selected patient, his image chosen in the dialog's
list, a folder typed in, DICOM, Export; the folder then holds a DICOM file whose patient, study and pixels are
those stored (read back with pydicom)."""

import os

import pydicom

import clinic
import scenario

# The export dialog, from its top left corner.
LIST_ROW1 = (144, 38)
FOLDER_FIELD = (652, 421)
EXPORT_BUTTON = (598, 497)
CLOSE_BUTTON = (765, 497)
PREVIEW = scenario.Region(466, 13, 354, 310)


class Export(scenario.ScenarioTest):
    def test_the_export_dialog_writes_the_stored_image_into_the_chosen_folder(self):
        app = self.app
        file_path, file_name, uid = clinic.patient_with_intraoral_image(self, chart="E3001", open_it=False)
        stored = pydicom.dcmread(scenario.stored_file(app, file_path, file_name))
        target = os.path.join(app.folder, "export target")
        os.makedirs(target)

        scenario.click_main(app, *scenario.MENU_IMAGE_MANAGEMENT)
        app.wait_region_steady(scenario.Region(70, 18, 140, 66))
        app.click(*clinic.MENU_EXPORT_IMAGES)
        dialog = app.wait_window("^Export images")
        g = app.geometry(dialog)
        at = lambda p: (g.x + p[0], g.y + p[1])
        preview = g.sub(PREVIEW.x, PREVIEW.y, PREVIEW.w, PREVIEW.h)
        empty = app.wait_region_steady(preview)
        app.screenshot("export_dialog")
        # The row chosen: the preview shows it.
        app.click(*at(LIST_ROW1))
        app.wait_region_change(preview, empty)
        app.click(*at(FOLDER_FIELD))
        app.key("ctrl+a")
        app.type(target)
        self.assertEqual(os.listdir(target), [])
        app.click(*at(EXPORT_BUTTON))

        files = scenario.wait_until(lambda: [f for f in os.listdir(target) if f.lower().endswith(".dcm")],
                                    what="the exported file")
        self.assertEqual(len(files), 1, files)
        path = os.path.join(target, files[0])
        scenario.wait_until(lambda: _readable(path), what="the exported file complete")
        app.screenshot("exported")
        got = pydicom.dcmread(path)
        self.assertEqual((got.PatientID, str(got.PatientName)), ("E3001", str(stored.PatientName)))
        self.assertEqual(str(stored.PatientName).split("^")[0], "PARK")
        self.assertEqual(stored.SOPInstanceUID, uid)
        # Written anew (DICOM chosen): the stored study and series, the patient's data, the stored pixels.
        self.assertEqual((got.StudyInstanceUID, got.SeriesInstanceUID), (stored.StudyInstanceUID, stored.SeriesInstanceUID))
        self.assertEqual((got.PatientBirthDate, got.PatientSex), ("19900309", "F"))
        self.assertEqual((got.Rows, got.Columns), (400, 600))
        self.assertTrue((got.pixel_array == stored.pixel_array).all())

        # "The images have been exported." (titled "Save", as the progress window before it) goes by itself: no such
        # window is left, on several looks in a row (the one between the progress window and the message is seen).
        state = {"clear": 0}

        def gone():
            state["clear"] = 0 if app.windows("^Save") else state["clear"] + 1
            return state["clear"] >= 5
        scenario.wait_until(gone, what="the success message to close by itself")
        app.click(*at(CLOSE_BUTTON))
        app.wait_no_window("^Export images")


def _readable(path):
    try:
        pydicom.dcmread(path).pixel_array
        return True
    except Exception:
        return False


if __name__ == "__main__":
    scenario.main()

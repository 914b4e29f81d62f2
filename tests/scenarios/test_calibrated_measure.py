"""A calibrated distance: Measure > Length Calibration on a line across the open picture, the line's true length
typed in; the image row keeps the new pixel spacing; a ruler drawn with Measure > Length is captioned on the pane;
and a line half as long then measures half the true length. Measured lengths are read where the user can copy them
(the calibration dialog's field, through the clipboard)."""

import os

import pydicom

import clinic
import scenario

CALIBRATION_TITLE = "^Calibration"
TRUE_LENGTH_FIELD = (727, 400)
CALIBRATION_OK = (705, 467)


class CalibratedMeasure(scenario.ScenarioTest):
    def measured_length(self, start, end):
        """Draws a calibration line and returns the measured length the dialog shows (its focused field)."""
        app = self.app
        clinic.set_clipboard(app, "nothing copied")
        app.click(*clinic.TOOLBAR_MEASURE)
        app.wait_region_steady(scenario.Region(460, 74, 170, 66))
        app.click(*clinic.MEASURE_CALIBRATION)
        clinic.drag(app, start, end)
        dialog = app.wait_window(CALIBRATION_TITLE)
        app.focus_window(dialog)
        app.key("ctrl+a", "ctrl+c")
        text = scenario.wait_until(lambda: (lambda t: t if t != "nothing copied" else None)(clinic.clipboard(app).strip()),
                                   what="the measured length on the clipboard")
        return float(text)

    def test_a_calibrated_line_gives_the_pixel_spacing_and_later_measures(self):
        app = self.app
        file_path, file_name, uid = clinic.patient_with_intraoral_image(self)
        spacing = float(pydicom.dcmread(scenario.stored_file(app, file_path, file_name)).PixelSpacing[1])
        y = clinic.PICTURE.y + 20
        x0 = clinic.PICTURE.x
        row_sql = "SELECT PIXELSPACING_X FROM image WHERE SOPINSTANCE_UID = '%s'" % uid

        # A line of 200 screen pixels, measured at the picture's own spacing, is in truth twice as long.
        measured = self.measured_length((x0, y), (x0 + 200, y))
        self.assertGreater(measured, 0)
        true_length = round(2 * measured, 1)
        app.screenshot("calibration_dialog")
        app.click(*TRUE_LENGTH_FIELD)
        app.key("ctrl+a")
        app.type("%.1f" % true_length)
        app.click(*CALIBRATION_OK)
        app.wait_no_window(CALIBRATION_TITLE)
        implied = spacing * true_length / measured
        rows = app.wait_rows(row_sql, lambda r: r and r[0][0] not in (None, "", "0"))
        self.assertAlmostEqual(float(rows[0][0]), implied, delta=0.0015)

        # A ruler: its caption shows on the pane.
        app.click(*clinic.TOOLBAR_MEASURE)
        app.wait_region_steady(scenario.Region(460, 74, 170, 66))
        app.click(*clinic.MEASURE_LENGTH)
        caption = scenario.Region(x0 + 150, y + 60, 100, 40)
        before = app.grab(caption)
        clinic.drag(app, (x0, y + 60), (x0 + 150, y + 60))
        app.wait_region_change(caption, before)
        app.screenshot("ruler")

        # Half the calibrated line measures half its true length now; cancelled, the row keeps its spacing.
        half = self.measured_length((x0 + 10, y + 100), (x0 + 110, y + 100))
        self.assertAlmostEqual(half, true_length / 2, delta=true_length * 0.01)
        app.key("Escape")
        app.wait_no_window(CALIBRATION_TITLE)
        self.assertAlmostEqual(float(app.query(row_sql)[0][0]), implied, delta=0.0015)


if __name__ == "__main__":
    scenario.main()

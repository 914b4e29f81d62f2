"""Window and level on an open picture: with Adjust on the toolbar, a drag on the pane moves the level (up and
down) and the width (left and right); the pane's grey levels follow, and Reset brings the stored look back."""

from PIL import ImageStat

import clinic
import scenario


def grey(img):
    stat = ImageStat.Stat(img.convert("L"))
    return stat.mean[0], stat.stddev[0]


class WindowLevel(scenario.ScenarioTest):
    def test_dragging_with_adjust_changes_the_grey_levels_and_reset_restores_them(self):
        app = self.app
        clinic.patient_with_intraoral_image(self)
        stored = app.wait_region_steady(clinic.PICTURE)
        stored_wl = app.grab(clinic.PANE1_WL)
        mean0, spread0 = grey(stored)
        app.screenshot("opened")

        app.click(*clinic.TOOLBAR_ADJUST)
        # Downwards: a higher level, so the same picture is shown darker; the pane's W/L caption says so too.
        clinic.drag(app, clinic.PICTURE.center(), (clinic.PICTURE.center()[0], clinic.PICTURE.center()[1] + 80))
        app.wait_region_change(clinic.PANE1_WL, stored_wl)
        darker = app.wait_region_steady(clinic.PICTURE)
        app.screenshot("level_raised")
        mean1, _ = grey(darker)
        self.assertLess(mean1, mean0 - 4, (mean0, mean1))

        # Back to the stored look.
        app.click(*clinic.TOOLBAR_RESET)
        app.wait_region_match(clinic.PICTURE, stored, threshold=0.0)
        app.wait_region_match(clinic.PANE1_WL, stored_wl, threshold=0.0)

        # To the right: a wider window, so less contrast around the same middle grey.
        app.click(*clinic.TOOLBAR_ADJUST)
        clinic.drag(app, clinic.PICTURE.center(), (clinic.PICTURE.center()[0] + 150, clinic.PICTURE.center()[1]))
        app.wait_region_change(clinic.PANE1_WL, stored_wl)
        flatter = app.wait_region_steady(clinic.PICTURE)
        app.screenshot("width_widened")
        mean2, spread2 = grey(flatter)
        self.assertLess(spread2, spread0 - 1.5, (spread0, spread2))
        self.assertLess(abs(mean2 - mean0), 3, (mean0, mean2))


if __name__ == "__main__":
    scenario.main()

"""Imported images in the viewer: the wheel pages the panorama grid forward and back; a click on the image list's
Type header sorts the list with each image listed once."""

import os

import scenario
from test_import import DICOM_COUNT, register_and_pick


def row_strips(app, region, count, skip_left=50):
    """The list's rows as pictures, without the number column (numbers follow the order)."""
    img = app.grab(region)
    h = scenario.IMAGE_LIST_ROW_H
    return [img.crop((skip_left, i * h, region.w, (i + 1) * h)) for i in range(count)]


def same(a, b):
    return scenario.image_difference(a, b) < 0.5


class ViewerPagingAndSorting(scenario.ScenarioTest):
    def test_wheel_pages_and_type_header_sorts(self):
        app = self.app
        folder = os.path.join(app.work, "dicom")
        scenario.make_dicom_folder(folder, "S100", DICOM_COUNT)
        picture = scenario.make_jpeg(os.path.join(app.work, "photo.jpg"))
        register_and_pick(app)
        scenario.import_folder_and_picture(app, folder, picture, "S100", DICOM_COUNT)

        # The panoramas in the viewer's grid; more of them than panes.
        viewer = scenario.main_region(app, *scenario.VIEWER_AREA)
        page_label = scenario.main_region(app, *scenario.VIEWER_PAGE_LABEL)
        before = app.grab(viewer)
        scenario.click_main(app, *scenario.PANORAMA_TAB)
        app.wait_region_change(viewer, before)
        first_page = app.wait_region_steady(viewer)
        first_label = app.grab(page_label)
        app.screenshot("first_page")

        # The wheel towards the user shows the next page: other images, another page number.
        app.wheel(*viewer.center(), 1)
        second_page = app.wait_region_change(viewer, first_page, threshold=2.0)
        second_page = app.wait_region_steady(viewer)
        app.screenshot("second_page")
        self.assertGreater(scenario.image_difference(app.grab(page_label), first_label), 1.0)
        # And away from the user, back to the first page.
        app.wheel(*viewer.center(), -1)
        app.wait_region_match(viewer, first_page, threshold=0.5)
        self.assertLess(scenario.image_difference(app.grab(page_label), first_label), 0.5)

        # The patient page's image list: nine rows, the camera image last (listed by number).
        images = scenario.main_region(app, *scenario.IMAGE_LIST)
        before = app.grab(images)
        scenario.click_main(app, *scenario.PATIENT_TAB)
        app.wait_region_change(images, before)
        app.wait_region_steady(images)
        app.screenshot("image_list")
        rows = DICOM_COUNT + 1
        unsorted = row_strips(app, images, rows + 1)
        blank = unsorted[rows]
        self.assertTrue(all(not same(r, blank) for r in unsorted[:rows]), "a row of the nine is empty")
        camera = [i for i, r in enumerate(unsorted[:rows]) if not same(r, unsorted[0])]
        self.assertEqual(len(camera), 1, "one row differs from the panoramas")

        # Only two rows change places: watched row by row, not over the whole list.
        listed = images.sub(0, 0, images.w, rows * scenario.IMAGE_LIST_ROW_H)
        header_sorted = app.grab(listed)
        scenario.click_main(app, *scenario.IMAGE_TYPE_HEADER)
        app.wait_region_change(listed, header_sorted, threshold=0.2)
        app.wait_region_steady(images)
        app.screenshot("sorted_by_type")
        now = row_strips(app, images, rows + 2)
        # Each image once: the same rows, no more (the rows after them empty), CAMERA before PANORAMA.
        self.assertTrue(same(now[rows], blank) and same(now[rows + 1], blank), "more rows than images")
        self.assertTrue(same(now[0], unsorted[camera[0]]), "the camera image is not first")
        for i in range(1, rows):
            self.assertTrue(same(now[i], unsorted[0 if camera[0] != 0 else 1]), "row %d is no panorama" % i)


if __name__ == "__main__":
    scenario.main()

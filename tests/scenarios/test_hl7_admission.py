"""A patient admitted in the hospital system comes in over HL7 (ADT^A04 over MLLP to the program's listener on the
port of [HL7] in the program folder's ViriVedoza.ini): acknowledged, listed among the reservations, and registered
with a double click there; then he is in the patient list and in the database."""

import clinic
import scenario


class Hl7Admission(scenario.ScenarioTest):
    def test_an_admitted_patient_is_listed_and_registered_from_the_reservations(self):
        app = self.app
        app.login()
        reservations = app.wait_region_steady(clinic.RESERVATIONS)
        first_order = app.grab(clinic.RESERVATION_ROW1_BAND)
        patients = app.wait_region_steady(clinic.PATIENTS)
        first_patient = app.grab(clinic.PATIENT_ROW1_BAND)
        self.assertEqual(app.query("SELECT PATIENT_ID FROM patient"), [])

        reply = clinic.hl7_send(app, clinic.admission("H7001", "DOE", "JOHN", "19800101", "M", "MSG00042"))
        self.assertEqual((reply.get("msa1"), reply.get("msa2")), ("AA", "MSG00042"), reply)
        orders = app.wait_rows("SELECT PATIENT_ID, PATIENT_NAME FROM orderlist")
        self.assertEqual(orders, [["H7001", "DOE"]])
        # The order is shown among the reservations.
        app.wait_region_change(clinic.RESERVATION_ROW1_BAND, first_order)
        app.wait_region_steady(clinic.RESERVATIONS)
        app.screenshot("order_listed")

        app.double_click(*clinic.RESERVATION_ROW1)
        rows = app.wait_rows("SELECT PATIENT_ID, PATIENT_NAME, PATIENT_BIRTH_DATE, PATIENT_SEX FROM patient")
        self.assertEqual(rows, [["H7001", "DOE", "19800101", "M"]])
        # He is the selected row of the patient list; the order has left the reservations.
        app.wait_region_change(clinic.PATIENT_ROW1_BAND, first_patient)
        shown = app.wait_region_steady(clinic.PATIENTS)
        app.screenshot("patient_listed")
        first_row = shown.crop((0, 0, clinic.PATIENTS.w, 18))
        self.assertGreater(clinic.share_of_colour(first_row, clinic.SELECTED_ROW), 0.5)
        self.assertLess(clinic.share_of_colour(shown.crop((0, 30, clinic.PATIENTS.w, clinic.PATIENTS.h)),
                                               clinic.SELECTED_ROW), 0.01)
        app.wait_region_match(clinic.RESERVATIONS, reservations)
        self.assertEqual(app.query("SELECT PATIENT_ID FROM orderlist"), [])


if __name__ == "__main__":
    scenario.main()

"""Registering a patient on the registration page: the order waits in the reservation list, a double click on it
makes the patient, who is then in the patient table and the patient list."""

import scenario


class RegisterPatient(scenario.ScenarioTest):
    def test_registered_patient_is_stored_and_listed(self):
        app = self.app
        app.login()
        self.assertEqual(app.query("SELECT COUNT(*) FROM patient"), [["0"]])
        patients = scenario.main_region(app, *scenario.PATIENT_LIST)
        empty_list = app.grab(patients)

        scenario.register_patient(app, "S100", "Sam", "Scenario", "1985", "03", "07")
        order = app.query("SELECT PATIENT_ID, PATIENT_NAME, PATIENT_SEX, PATIENT_BIRTH_DATE FROM orderlist")
        self.assertEqual(order, [["S100", "Sam Scenario", "M", "19850307"]])
        app.screenshot("order_listed")

        scenario.admit_first_reservation(app, "S100")
        self.assertEqual(app.query("SELECT PATIENT_ID, PATIENT_NAME, PATIENT_SEX, PATIENT_BIRTH_DATE FROM patient"),
                         [["S100", "Sam Scenario", "M", "19850307"]])
        # The patient list shows one row now, and the details show him once he is picked.
        listed = app.screenshot("patient_listed", patients)
        self.assertGreater(scenario.image_difference(listed, empty_list), 1.0)
        first_row = patients.sub(0, 0, patients.w, 20)
        second_row = patients.sub(0, 20, patients.w, 20)
        self.assertGreater(scenario.image_difference(app.grab(first_row), empty_list.crop((0, 0, patients.w, 20))),
                           5.0)
        self.assertLess(scenario.image_difference(app.grab(second_row), empty_list.crop((0, 20, patients.w, 40))),
                        1.0)


if __name__ == "__main__":
    scenario.main()

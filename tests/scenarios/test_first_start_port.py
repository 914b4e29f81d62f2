"""A first start whose port in the settings another program holds without listening on it (as the local end of one
of its connections holds it): nothing answers there, yet the program's own server cannot have it. The server comes
up on another port, the settings name that one, and the user logs in as on any first start."""

import socket

import clinic
import scenario


class FirstStartPort(scenario.ScenarioTest):
    def before_launch(self, app):
        self.holder = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.addCleanup(self.holder.close)
        self.holder.bind(("127.0.0.1", 0))
        self.held = self.holder.getsockname()[1]
        app.write_ini("SERVER", "DBPORT", str(self.held))

    def test_a_held_port_is_moved_on_from_and_the_login_works(self):
        app = self.app
        main = app.login()
        self.assertTrue(main)
        app.screenshot("main_window")
        self.assertEqual(clinic.ini_value(app, "SERVER", "IP"), "127.0.0.1")
        port = int(clinic.ini_value(app, "SERVER", "DBPORT"))
        self.assertNotEqual(port, self.held)
        with socket.create_connection(("127.0.0.1", port), timeout=30):
            pass
        self.assertEqual(app.query("SELECT staff_id FROM staff"), [["administrator"]])


if __name__ == "__main__":
    scenario.main()

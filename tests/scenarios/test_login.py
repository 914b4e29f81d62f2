"""Logging in on a new installation: the first staff account with the password the first start wrote down; a
wrong password is refused first."""

import datetime
import os

import scenario


class Login(scenario.ScenarioTest):
    def test_first_account_logs_in_after_a_wrong_password_is_refused(self):
        app = self.app
        login = app.wait_login_window()
        # The program set up its own server and wrote the first password for its owner only.
        self.assertEqual(oct(os.stat(app.path("FirstLogin.txt")).st_mode & 0o777), "0o600")
        self.assertEqual(app.query("SELECT staff_id, staff_authority FROM staff"), [["administrator", "S"]])

        stamp_sql = "SELECT staff_login_date FROM staff WHERE staff_id = 'administrator'"
        untouched = app.query(stamp_sql)[0][0]

        # A wrong password: told so, and the login window stays.
        app.focus_window(login)
        app.key("ctrl+a")
        app.type("not-the-password")
        app.key("Return")
        box = app.wait_window("Login failed", exact=True)
        app.screenshot("wrong_password")
        app.focus_window(box)
        app.key("Return")
        app.wait_no_window("Login failed", exact=True)
        self.assertTrue(app.windows("^Tesk-Zirure Login$"))
        self.assertFalse(app.windows("^Tesk-Zirure$"))
        self.assertEqual(app.query(stamp_sql)[0][0], untouched)

        before = datetime.datetime.now().strftime("%Y%m%d%H%M%S")
        main = app.login()
        g = app.geometry(main)
        app.screenshot("main_window")
        # The main window lies on the 1366x768 screen.
        self.assertGreaterEqual(g.x, 0)
        self.assertGreaterEqual(g.y, 0)
        self.assertLessEqual(g.x + g.w, scenario.SCREEN_W)
        self.assertLessEqual(g.y + g.h, scenario.SCREEN_H)
        stamp = app.query(stamp_sql)[0][0]
        after = datetime.datetime.now().strftime("%Y%m%d%H%M%S")
        self.assertTrue(before <= stamp <= after, (before, stamp, after))


if __name__ == "__main__":
    scenario.main()

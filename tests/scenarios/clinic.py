"""The peers of the clinic around the program in the scenarios: an HL7 sender, a capture program (the stand-in) with
the capture channel's peer, a DICOM storage node (storescp); and the places of the main window at 1366x768 that
these scenarios look at and click."""

import os
import shutil
import subprocess
import sys

import scenario

HERE = os.path.dirname(os.path.abspath(__file__))
HL7_SEND = os.path.join(HERE, "..", "integration", "hl7_send.py")

# ---- the main window at 1366x768 (it fills the screen) ------------------------------------------------------------

RESERVATIONS = scenario.Region(22, 433, 184, 300)   # the order list below "Reservations", rows only
RESERVATION_ROW1 = scenario.RESERVATION_ROW1
RESERVATION_ROW1_BAND = scenario.Region(22, 433, 184, 18)
PATIENTS = scenario.Region(274, 170, 314, 340)      # the patient list, rows only
PATIENT_ROW1 = scenario.PATIENT_ROW1
PATIENT_ROW1_BAND = scenario.Region(274, 171, 314, 18)
IMAGES = scenario.Region(614, 170, 563, 545)        # the selected patient's image list, rows only
IMAGE_ROW1 = (730, 180)
IMAGE_ROW1_BAND = scenario.Region(614, 171, 563, 18)
THUMBNAILS = scenario.Region(1212, 26, 136, 730)    # the numbered thumbnail strip
DETAILS = scenario.Region(344, 571, 246, 112)      # the selected patient's details (chart number to address)
SELECTED_ROW = (48, 141, 199)                       # the colour of a selected row


def colour_near(a, b, tolerance=24):
    return all(abs(x - y) <= tolerance for x, y in zip(a[:3], b[:3]))


def share_of_colour(img, colour, tolerance=24):
    """Share of the image's pixels near colour."""
    rgb = img.convert("RGB")
    pixels = list(rgb.getdata())
    return sum(1 for p in pixels if colour_near(p, colour, tolerance)) / float(len(pixels))


def tool(app, name):
    """A tool built beside the program (tz-ipc-peer, tz-standin)."""
    path = os.path.join(os.path.dirname(app.program), name)
    if not os.access(path, os.X_OK):
        raise AssertionError("%s is not built (%s)" % (name, path))
    return path


def native_path(app, stored):
    """A path as the database keeps it (X:\\... ) as a path of this machine below the program folder."""
    p = stored.replace("\\", "/")
    if len(p) >= 2 and p[1] == ":":
        return app.path("drives", p[0].upper(), p[3:] if p[2:3] == "/" else p[2:])
    return p


def image_store(app):
    return native_path(app, app.query("SELECT IMAGE_PATH FROM setting")[0][0])


# ---- HL7 ----------------------------------------------------------------------------------------------------------


def ini_value(app, section, key):
    """A value of the program folder's ViriVedoza.ini as the program left it; None when it is not there."""
    current = None
    with open(app.path("ViriVedoza.ini"), encoding="utf-8", errors="replace") as f:
        for line in f:
            s = line.strip()
            if s.startswith("[") and s.endswith("]"):
                current = s[1:-1].upper()
            elif current == section.upper() and s.split("=", 1)[0].strip().lower() == key.lower() and "=" in s:
                return s.split("=", 1)[1].strip()
    return None


def hl7_port(app):
    port = ini_value(app, "HL7", "Port")
    if port is None:
        raise AssertionError("no [HL7] Port in the program folder's ViriVedoza.ini")
    return int(port)


def hl7_send(app, message):
    """Sends one message (segments separated by newlines) over MLLP to the program's listener; the parsed reply."""
    import json
    r = subprocess.run([sys.executable, HL7_SEND, "127.0.0.1", str(hl7_port(app)), "client", message],
                       env=app.env, capture_output=True, text=True, timeout=120)
    if r.returncode != 0:
        raise AssertionError("hl7_send failed: %s" % r.stderr)
    return json.loads(r.stdout)[0]


def admission(chart, family, given, birth, sex, control_id="MSG0001", stamp="20240615092500"):
    return ("MSH|^~\\&|HIS|HOSP|RIS|CLINIC|%s||ADT^A04^ADT_A01|%s|P|2.5.1\n"
            "EVN|A04|%s\n"
            "PID|1||%s^^^HOSP^MR||%s^%s||%s|%s|||12 High St^^Town\n"
            "PV1|1|O" % (stamp, control_id, stamp, chart, family, given, birth, sex))


def admit_and_register(app, chart, family, given="", birth="19800101", sex="M"):
    """The patient comes in from the hospital system (ADT^A04) and is registered with a double click on his order in
    the reservation list, as the front desk does. Returns the reply of the listener."""
    before = app.grab(RESERVATION_ROW1_BAND)
    reply = hl7_send(app, admission(chart, family, given, birth, sex))
    app.wait_region_change(RESERVATION_ROW1_BAND, before)
    app.wait_region_steady(RESERVATION_ROW1_BAND)
    app.double_click(*RESERVATION_ROW1)
    app.wait_rows("SELECT PATIENT_ID FROM patient WHERE PATIENT_ID = '%s'" % chart)
    return reply


def open_first_patient(app):
    """Clicks the first patient of the list and waits for his details: his page, image list and thumbnails come
    up."""
    before = app.grab(DETAILS)
    app.click(*PATIENT_ROW1)
    app.wait_region_change(DETAILS, before)
    return app.wait_region_steady(DETAILS)


# ---- capture ------------------------------------------------------------------------------------------------------


class Capture:
    """A capture program (the stand-in under a capture program's name) that leaves its capture folder in the
    program's incoming folder, and the channel's peer that then tells the program about it and hears its answers."""

    def __init__(self, app, name="TeskCapture"):
        self.app = app
        self.folder = os.path.join(app.folder, "capture")
        os.makedirs(self.folder, exist_ok=True)
        self.program = os.path.join(self.folder, name)
        shutil.copy(tool(app, "tz-standin"), self.program)
        os.chmod(self.program, 0o700)
        self.name = name
        self.ini = os.path.join(self.folder, "standin.ini")
        self.log = os.path.join(self.folder, "standins.log")
        self.answers = os.path.join(self.folder, "answers.txt")
        self.env = dict(app.env, TZ_STANDIN_INI=self.ini, TZ_STANDIN_LOG=self.log)

    def incoming(self):
        # The capture programs' work folder below the image store (a server store keeps it there).
        return os.path.join(image_store(self.app), "Temp", "slice")

    def make(self, kind, chart, name, **options):
        """Lets the capture program write its capture folder (kind: camera, intra-jpg, intra-raw ...)."""
        lines = ["[%s]" % self.name, "Make=%s" % kind, "CaptureTo=%s" % self.incoming(), "ChartNo=%s" % chart,
                 "Name=%s" % name]
        lines += ["%s=%s" % (k, v) for k, v in options.items()]
        with open(self.ini, "w", encoding="utf-8") as f:
            f.write("\n".join(lines) + "\n")
        r = subprocess.run([self.program], env=self.env, cwd=self.folder, capture_output=True, timeout=120)
        if r.returncode != 0:
            raise AssertionError("the capture program failed (%d): %s" % (r.returncode, open(self.log).read()))

    def tell(self, text):
        """The capture text on the channel; waits for the program's end of the import. Returns what it answered."""
        peer = tool(self.app, "tz-ipc-peer")
        if os.path.exists(self.answers):
            os.remove(self.answers)
        listener = subprocess.Popen([peer, "--out", self.answers, "listen", "--timeout-ms", "120000"],
                                    env=self.app.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            scenario.wait_until(lambda: "ready" in self.lines(), what="the channel peer to listen")
            r = subprocess.run([peer, "send", text], env=self.app.env, capture_output=True, timeout=120)
            if r.returncode != 0:
                raise AssertionError("tz-ipc-peer send %s: exit %d" % (text, r.returncode))
            scenario.wait_until(lambda: any("[IPC_TESK_END]" in l or "[IPC_TESK_FAIL]" in l for l in self.lines()),
                                what="the program's end of the import")
            return [l for l in self.lines() if l not in ("ready", text)]
        finally:
            listener.kill()
            listener.wait(30)

    def lines(self):
        try:
            with open(self.answers, encoding="utf-8", errors="replace") as f:
                return f.read().split("\n")[:-1]
        except OSError:
            return []


# ---- the viewer -----------------------------------------------------------------------------------------------------

MENU_EXPORT_IMAGES = (142, 51)
TOOLBAR_ADJUST = (211, 48)
TOOLBAR_RESET = (266, 48)
TOOLBAR_MEASURE = (486, 48)
MEASURE_LENGTH = (508, 85)          # the Measure menu's items
MEASURE_CALIBRATION = (540, 128)
PANE1 = scenario.Region(258, 151, 468, 300)         # the first pane of the 2 by 2 grid
# Inside the 600 x 400 intra-oral picture as the first pane shows it (zoomed to fit: 379-604, 226-377).
PICTURE = scenario.Region(390, 235, 200, 130)
PANE1_WL = scenario.Region(636, 168, 86, 26)        # the pane's "W:" and "L:" lines


def drag(app, start, end, steps=10):
    """Presses the left button at start, moves to end in steps and lets go, as a hand does."""
    app.move(*start)
    app.xdotool("mousedown", 1)
    for i in range(1, steps + 1):
        app.move(start[0] + (end[0] - start[0]) * i // steps, start[1] + (end[1] - start[1]) * i // steps)
    app.xdotool("mouseup", 1)


def clipboard(app):
    """The clipboard's text, as the program offers it (xclip asks the program for it)."""
    r = subprocess.run(["xclip", "-o", "-selection", "clipboard"], env=app.env, capture_output=True, text=True,
                       timeout=30)
    if r.returncode != 0:
        raise AssertionError("xclip: %s" % r.stderr)
    return r.stdout


def set_clipboard(app, text):
    """Puts text on the clipboard (xclip keeps it until another program takes the clipboard)."""
    subprocess.run(["xclip", "-i", "-selection", "clipboard"], input=text, env=app.env, text=True, timeout=30,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)


def patient_with_intraoral_image(test, chart="V1001", open_it=True):
    """A registered patient with one 600 x 400 grey intra-oral picture (made by the capture program and reported on
    the channel), his page open; open_it: opened from his image list with a double click, the viewer shows it in
    the first pane. Returns the image row (FILE_PATH, FILE_NAME, SOPINSTANCE_UID)."""
    app = test.app
    app.login()
    admit_and_register(app, chart, "PARK", "JIWOO", "19900309", "F")
    app.wait_region_steady(PATIENTS)
    open_first_patient(app)
    empty = app.wait_region_steady(IMAGE_ROW1_BAND)
    capture = Capture(app)
    capture.make("intra-jpg", chart, "PARK", Count=1, Width=600, Height=400)
    answers = capture.tell("[IPC_MULTI_INTR]")
    test.assertIn("[IPC_TESK_END] Patient ID = %s" % chart, answers)
    rows = app.wait_rows("SELECT FILE_PATH, FILE_NAME, SOPINSTANCE_UID FROM image WHERE PATIENT_ID = '%s'" % chart)
    app.wait_region_change(IMAGE_ROW1_BAND, empty)
    app.wait_region_steady(IMAGE_ROW1_BAND)
    if not open_it:
        return rows[0]
    before = app.grab(PICTURE)
    app.double_click(*IMAGE_ROW1)
    app.wait_region_change(PICTURE, before)
    app.wait_region_steady(PANE1)
    return rows[0]


# ---- a DICOM storage node -------------------------------------------------------------------------------------------

NODE_SECTIONS = ("Dicom_CTCapture", "Dicom_Panorama", "Dicom_Cephalo", "Dicom_Intra", "Dicom_Camera", "Dicom_TMJ",
                 "Dicom_CT")


class StorageNode:
    """DCMTK's storescp on a free port, writing what it receives into a folder of the scenario."""

    def __init__(self, app, ae_title="TZSTORE"):
        self.app = app
        self.ae_title = ae_title
        self.port = scenario._free_port()
        self.folder = os.path.join(app.folder, "received")
        os.makedirs(self.folder, exist_ok=True)
        self.log = os.path.join(app.folder, "storescp.log")
        with open(self.log, "wb") as out:
            self.proc = subprocess.Popen(["storescp", "-v", "-aet", ae_title, "-od", self.folder, str(self.port)],
                                         env=app.env, stdout=out, stderr=subprocess.STDOUT)
        scenario.wait_until(self._listening, what="storescp to listen on %d" % self.port)

    def _listening(self):
        import socket
        if self.proc.poll() is not None:
            raise AssertionError("storescp ended: %s" % open(self.log, errors="replace").read())
        with socket.socket() as s:
            s.settimeout(1)
            return s.connect_ex(("127.0.0.1", self.port)) == 0

    def configure(self, app, my_ae="TESKWS"):
        """Every image type's storage node in ViriVedoza.ini, as the clinic's IT sets them up."""
        for section in NODE_SECTIONS:
            app.write_ini(section, "Server IP", "127.0.0.1")
            app.write_ini(section, "Server Port", str(self.port))
            app.write_ini(section, "Server AETitle", self.ae_title)
            app.write_ini(section, "My AETitle", my_ae)

    def received(self):
        return sorted(os.path.join(self.folder, f) for f in os.listdir(self.folder) if not f.startswith("."))

    def stop(self):
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait(30)

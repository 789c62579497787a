#!/usr/bin/env python3
"""A point-of-sale host in Python (ctypes, nothing beyond the standard library).

Loads the fiscal driver, opens the till, sells one receipt (answering the SMAC question through the
confirm callback), and runs an X and a Z report. Exits 0 only when every call answered as a working till
expects.

    python3 host.py [--data-root DIR] [REQUEST_FOLDER [LIBRARY]]

REQUEST_FOLDER holds open.xml, sale.xml, xreport.xml and zreport.xml (default: the current folder); every
{HANDLE} in them becomes the handle OPEN answered. LIBRARY defaults to the one pkg-config names
(pkg-config --variable=library qzfp). The till lives in a scratch data root made for the run unless
--data-root or QZFP_DATA_ROOT names one: never point it at a live till's. The VELMO Proxy (or
velmo-proxy-sim) must be listening on localhost:5001.

The interpreter is the host executable, so the library would write its logs beside /usr/bin/python3:
QZFP_APP_DIR must name a writable folder before the library is loaded (this host picks one when unset).
"""

import ctypes
import os
import pathlib
import subprocess
import sys
import tempfile

# The answers and buttons of a question, as qzfp.h names them.
QZFP_CONFIRM_YES = 0
QZFP_CONFIRM_CANCEL = 2
QZFP_CONFIRM_OPTION_YES = 1 << QZFP_CONFIRM_YES

# A BSTR is a pointer to UTF-16LE units owned by the library's allocator: kept as a plain address.
BSTR = ctypes.c_void_p
CONFIRM_CALLBACK = ctypes.CFUNCTYPE(
    ctypes.c_int, ctypes.c_void_p, ctypes.c_char_p, ctypes.c_char_p, ctypes.c_uint, ctypes.c_uint
)


class Driver:
    """The library's exports with their C types, and the OLE string conversions."""

    def __init__(self, path):
        self.lib = ctypes.CDLL(path, mode=os.RTLD_NOW | os.RTLD_LOCAL)
        lib = self.lib
        lib.SysAllocStringLen.argtypes = [ctypes.c_char_p, ctypes.c_uint32]
        lib.SysAllocStringLen.restype = BSTR
        lib.SysFreeString.argtypes = [BSTR]
        lib.SysFreeString.restype = None
        lib.SysStringByteLen.argtypes = [BSTR]
        lib.SysStringByteLen.restype = ctypes.c_uint32
        lib.OPEN.argtypes = [BSTR, ctypes.POINTER(ctypes.c_int32), ctypes.POINTER(BSTR)]
        lib.OPEN.restype = ctypes.c_int32
        for name in ("PROCESSRECEIPT", "PROCESSZREPORT", "PROCESSXREPORT", "PROCESSGETSTATUS"):
            export = getattr(lib, name)
            export.argtypes = [BSTR, ctypes.POINTER(BSTR), ctypes.POINTER(BSTR)]
            export.restype = ctypes.c_int32
        lib.QZFP_SetConfirmCallback.argtypes = [CONFIRM_CALLBACK, ctypes.c_void_p]
        lib.QZFP_SetConfirmCallback.restype = None

    def new_bstr(self, text):
        units = text.encode("utf-16-le")
        return self.lib.SysAllocStringLen(units, len(units) // 2) if units else None

    def take_bstr(self, bstr):
        """The text of a BSTR the library handed out, which is then freed: it is the host's."""
        if not bstr:
            return ""
        text = ctypes.string_at(bstr, self.lib.SysStringByteLen(bstr)).decode("utf-16-le")
        self.lib.SysFreeString(bstr)
        return text

    def open(self, request_text):
        request = self.new_bstr(request_text)
        handle, error = ctypes.c_int32(0), BSTR()
        result = self.lib.OPEN(request, ctypes.byref(handle), ctypes.byref(error))
        self.lib.SysFreeString(request)  # the request stays the host's: the library copied it
        return result, handle.value, self.take_bstr(error.value)

    def process(self, export, request_text):
        request = self.new_bstr(request_text)
        output, error = BSTR(), BSTR()
        result = getattr(self.lib, export)(request, ctypes.byref(output), ctypes.byref(error))
        self.lib.SysFreeString(request)
        return result, self.take_bstr(output.value), self.take_bstr(error.value)


def library_from_pkg_config():
    return subprocess.run(
        ["pkg-config", "--variable=library", "qzfp"], check=True, capture_output=True, text=True
    ).stdout.strip()


def choose_data_root(given):
    """The example's till lives in a scratch folder unless told otherwise: on a live till the default data
    root holds the real till's counters, and this example would sell a test receipt through the real proxy
    and close the real day. Must happen before the library is loaded."""
    if given:
        os.environ["QZFP_DATA_ROOT"] = given
    elif not os.environ.get("QZFP_DATA_ROOT"):
        os.environ["QZFP_DATA_ROOT"] = tempfile.mkdtemp(prefix="qzfp-example-") + "/"
        print(f"data root: {os.environ['QZFP_DATA_ROOT']} (a scratch folder; give --data-root DIR or "
              "QZFP_DATA_ROOT for another)")
        return
    print(f"data root: {os.environ['QZFP_DATA_ROOT']}")


def main():
    args = sys.argv[1:]
    data_root = None
    if len(args) >= 2 and args[0] == "--data-root":
        data_root, args = args[1], args[2:]
    folder = pathlib.Path(args[0] if args else ".")
    library_path = args[1] if len(args) > 1 else library_from_pkg_config()
    choose_data_root(data_root)
    if not os.environ.get("QZFP_APP_DIR"):
        app_dir = pathlib.Path.home() / ".local" / "state" / "qzfp-host-py"
        app_dir.mkdir(parents=True, exist_ok=True)
        os.environ["QZFP_APP_DIR"] = str(app_dir) + "/"

    driver = Driver(library_path)
    asked = []

    @CONFIRM_CALLBACK
    def answer_smac(_user_data, title, message, options, color):
        asked.append(title)
        print(f'question "{title.decode()}" / "{message.decode()}" (buttons {options}, colour {color:06X}): Yes')
        return QZFP_CONFIRM_YES if options & QZFP_CONFIRM_OPTION_YES else QZFP_CONFIRM_CANCEL

    # The library keeps only the address of the C function ctypes made for answer_smac. Once the Python
    # object is collected that address points at freed memory, and the next question would crash the
    # host: keep it alive for as long as it is registered (here, on the driver object).
    driver.confirm_callback = answer_smac
    driver.lib.QZFP_SetConfirmCallback(driver.confirm_callback, None)

    def request(name, handle):
        return (folder / name).read_text(encoding="utf-8").replace("{HANDLE}", str(handle))

    result, handle, error = driver.open(request("open.xml", 0))
    print(f"OPEN answered {result}, handle {handle}" + (f": {error}" if error else ""))
    ok = result == 0 and handle > 0

    for export, name, expected in (
        ("PROCESSRECEIPT", "sale.xml", "<Number>"),
        ("PROCESSXREPORT", "xreport.xml", "<XReport>"),
        ("PROCESSZREPORT", "zreport.xml", "<ZReport>"),
    ):
        if not ok:
            break
        result, output, error = driver.process(export, request(name, handle))
        print(f"{export} answered {result}" + (f": {error}" if error else ""))
        ok = result == 0 and expected in output
        if not ok:
            print(f"  unexpected; the output was: {output}")
        if ok and export == "PROCESSRECEIPT" and len(asked) != 1:
            print(f"the SMAC question was asked {len(asked)} times, expected once")
            ok = False

    driver.lib.QZFP_SetConfirmCallback(CONFIRM_CALLBACK(), None)  # removed: now it may go
    driver.confirm_callback = None
    print("host.py: a till day as expected" if ok else "host.py: FAILED")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())

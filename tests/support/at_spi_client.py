#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""A screen-reader-like client: works one control of a program through AT-SPI.

at_spi_client.py APP COMMAND NAME [ARGUMENT]; see support/at_spi.h. Every
wait is bounded; a control that does not appear is exit status 2.
"""
import sys
import time

import pyatspi

WAIT_SECONDS = 10


def find(app_name, name):
    deadline = time.monotonic() + WAIT_SECONDS
    while True:
        desktop = pyatspi.Registry.getDesktop(0)
        for app in desktop:
            if app is None or app.name != app_name:
                continue
            found = pyatspi.findDescendant(app, lambda a: a is not None and a.name == name)
            if found is not None:
                return found
        if time.monotonic() > deadline:
            sys.exit(f"no control named {name!r} in {app_name!r} within {WAIT_SECONDS} s")
        time.sleep(0.1)


def do_action(control, wanted):
    action = control.queryAction()
    names = [action.getName(i) for i in range(action.nActions)]
    if wanted not in names:
        sys.exit(f"{control.name!r} offers {names}, not {wanted!r}")
    action.doAction(names.index(wanted))


def main(argv):
    if len(argv) < 4:
        sys.exit(__doc__)
    app_name, command, name = argv[1], argv[2], argv[3]
    control = find(app_name, name)
    if command == "value":
        value = control.queryValue()
        print(value.currentValue, value.minimumValue, value.maximumValue)
    elif command == "set":
        value = control.queryValue()
        value.currentValue = float(argv[4])
        print(value.currentValue)
    elif command == "do":
        do_action(control, argv[4])
        print("done")
    elif command == "describe":
        print(control.description)
    elif command == "checked":
        print("true" if control.getState().contains(pyatspi.STATE_CHECKED) else "false")
    else:
        sys.exit(f"unknown command {command!r}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

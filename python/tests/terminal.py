"""Reading what a program shows on a pseudo-terminal."""

import os


def read_until_closed(controller):
    """Everything written to the terminal whose controlling end is
    `controller`, until its last writer has gone; closes `controller`."""
    shown = b""
    while True:
        try:
            chunk = os.read(controller, 4096)
        except OSError:  # EIO: the terminal's last writer has gone
            break
        if not chunk:
            break
        shown += chunk
    os.close(controller)
    return shown

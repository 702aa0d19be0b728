#!/usr/bin/env python3
"""A pseudo-terminal that sends back every byte it receives, for the COM port
test under Wine. Writes the slave's path to the file given as argument, then
echoes until killed."""
import os
import pty
import sys
import time
import tty

master, slave = pty.openpty()
# Raw, so the line discipline neither echoes on its own nor changes bytes; the
# slave stays open here so that reads of the master do not fail between opens.
tty.setraw(slave)
path = os.ttyname(slave)
with open(sys.argv[1] + ".tmp", "w") as out:
    out.write(path)
os.rename(sys.argv[1] + ".tmp", sys.argv[1])
while True:
    try:
        data = os.read(master, 4096)
    except OSError:
        time.sleep(0.01)
        continue
    if data:
        os.write(master, data)

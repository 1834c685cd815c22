# Signasetter plate recorder (halyard, device type 6).
index 6
device-type fw=0x40 target=T revision=0x01 engine=7
software-revision 1.07
hardware-revision PCI-NX
device-name Signasetter
footage supply=30000 takeup=0
media-out-text Plate supply empty
offline-text Signasetter not ready
error-text Command not supported
# The plate punch and the end of a job keep the setter busy.
status 0xC1 1 2
status 0xF2 1 2

# Primesetter 74 platesetter on the PCI card (halyard, device type 7).
index 7
device-type fw=0x52 target=T revision=0x03 engine=8
software-revision 5.10
hardware-revision PCI-NX2
device-name Primesetter 74
footage supply=0 takeup=0
media-out-text Plate cassette empty
offline-text Primesetter not ready
error-text Command not supported
# Clearing an error keeps the setter busy for one poll.
status 0x09 1 2

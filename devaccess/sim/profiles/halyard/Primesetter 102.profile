# Primesetter 102 platesetter on the PCI card (halyard, device type 8).
index 8
device-type fw=0x52 target=T revision=0x04 engine=9
software-revision 5.12
hardware-revision PCI-NX2
device-name Primesetter 102
footage supply=0 takeup=0
media-out-text Plate cassette empty
offline-text Primesetter not ready
error-text Command not supported
status 0x09 1 2

# Herkules NP imagesetter on a PCI card (halyard, device type 3).
index 3
device-type fw=0x31 target=T revision=0x02 engine=4
software-revision 1.20NP
hardware-revision PCI-NX
device-name Herkules NP
footage supply=9000 takeup=0
media-out-text Supply cassette empty
offline-text Herkules NP offline
error-text Command not supported
status 0x08 1 2

# Herkules M imagesetter (halyard, device type 2).
index 2
device-type fw=0x30 target=A revision=0x07 engine=3
software-revision 4.05M
hardware-revision NX5-C
device-name Herkules M
footage supply=15000 takeup=0
media-out-text Supply cassette empty
offline-text Herkules M offline
error-text Command not supported
status 0x08 1 2

# Herkules imagesetter (halyard, device type 1).
index 1
device-type fw=0x30 target=A revision=0x07 engine=2
software-revision 4.05
hardware-revision NX5-C
device-name Herkules
footage supply=18000 takeup=0
media-out-text Supply cassette empty
offline-text Herkules offline
error-text Command not supported
# Advancing and cutting take the transport a while.
status 0x07 1 2
status 0x08 1 1 2

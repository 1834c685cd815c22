# Quasar film recorder on the interface card (halyard, device type 0).
index 0
device-type fw=0x21 target=A revision=0x04 engine=1
software-revision 3.12
hardware-revision NX5-B
device-name Quasar
footage supply=12000 takeup=40
media-out-text Film cassette empty
offline-text Quasar not ready
error-text Command not supported
# A cut keeps the recorder busy for a moment.
status 0x08 1 1 2

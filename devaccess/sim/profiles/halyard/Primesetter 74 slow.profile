# A Primesetter 74 (halyard, device type 7) that stays busy at the end of its first page for
# 25 seconds: the page holds on the card with its raster received and no film.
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
# End Page is answered busy 25 times: halyard gives it again once a second.
status 0xF1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 2

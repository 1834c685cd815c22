# 3020 film recorder (halyard, device type 4; its type name is " 3020 ").
index 4
device-type fw=0x12 target=A revision=0x03 engine=5
software-revision 2.40
hardware-revision NX5-A
device-name 3020
footage supply=20000 takeup=120
media-out-text Film supply empty
offline-text 3020 not ready
error-text Command not supported
# The takeup turns once before a cut is done.
status 0x08 1 2

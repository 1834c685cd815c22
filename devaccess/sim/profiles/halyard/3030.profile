# 3030 film recorder (halyard, device type 5; its type name is " 3030 ").
index 5
device-type fw=0x12 target=A revision=0x05 engine=6
software-revision 2.41
hardware-revision NX5-A
device-name 3030
footage supply=24000 takeup=80
media-out-text Film supply empty
offline-text 3030 not ready
error-text Command not supported
status 0x08 1 2

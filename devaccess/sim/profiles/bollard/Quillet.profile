# The Quillet film recorder on the PCI card (bollard, device type 2).
index 2
device-type fw=0x12 target=A revision=0x01 engine=2
software-revision BL 4.02
hardware-revision NX5-PCI
device-name Quillet
footage supply=900 takeup=0
error-status 255
recorder-text media-out 2 27 Film supply empty
recorder-text offline 2 1 Recorder not ready
recorder-text error 2 4 Command refused

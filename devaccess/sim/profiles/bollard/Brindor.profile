# The Brindor film recorder on the PCI card (bollard, device type 1).
index 1
device-type fw=0x12 target=A revision=0x01 engine=2
software-revision BL 4.02
hardware-revision NX5-PCI
device-name Brindor
footage supply=900 takeup=0
error-status 255
recorder-text media-out 2 27 Film supply empty
recorder-text offline 2 1 Recorder not ready
recorder-text error 2 4 Command refused

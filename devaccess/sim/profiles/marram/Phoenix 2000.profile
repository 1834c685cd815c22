# The Phoenix 2000 recorder on the PCI card (marram, device type 15).
index 15
device-type fw=0x21 target=K revision=0x02 engine=3
software-revision MR 2.10
hardware-revision NX5-PCI
device-name Phoenix 2000
footage supply=1200 takeup=0
error-status 255
recorder-text media-out 3 8 Recorder has no Media
recorder-text offline 3 4 Recorder Off Line
recorder-text error 3 199 Cmd failed

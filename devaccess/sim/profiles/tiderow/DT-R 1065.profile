# The DT-R 1065 film recorder on the interface card (tiderow, device type 2).
index 2
device-type fw=0x24 target=A revision=0x02 engine=20
software-revision DT 4.11
hardware-revision NX5-PCI
device-name DT-R 1065
footage supply=1500 takeup=20
error-status 255
recorder-text media-out 2 27 Supply cassette empty
recorder-text offline 20 10 Recorder offline
recorder-text error 20 69 E101 Error on recorder

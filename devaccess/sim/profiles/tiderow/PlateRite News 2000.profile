# The PlateRite News 2000 platesetter on the interface card (tiderow, device type 22).
index 22
device-type fw=0x31 target=Q revision=0x02 engine=20
software-revision PT 2.10
hardware-revision NX5-PCI
device-name PlateRite News 2000
footage supply=1500 takeup=20
error-status 255
recorder-text media-out 2 27 Supply cassette empty
recorder-text offline 20 10 Recorder offline
recorder-text error 20 69 E101 Error on recorder

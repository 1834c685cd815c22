# The quillon 500 R imagesetter on the PCI card (quillon, device type 6).
index 6
device-type fw=0x21 target=A revision=0x02 engine=4
software-revision QL 1.13
hardware-revision NX5-PCI
device-name 500 R
footage supply=1500 takeup=0
error-status 255
recorder-text media-out 4 14 End of Film
recorder-text offline 4 128 setter not ready
recorder-text error 4 84 Command Rejected

# The quillon 630 imagesetter on the PCI card (quillon, device type 8): its back end waits
# for its software, so every set-up downloads it and then asks for film to be loaded.
index 8
device-type fw=0x21 target=A revision=0x02 engine=4
software-revision QL 1.13
hardware-revision NX5-PCI
device-name quillon 630
footage supply=1500 takeup=0
error-status 255
backend-status 0 0 0 1 0 0 0 0
recorder-text media-out 4 14 End of Film
recorder-text offline 4 128 setter not ready
recorder-text error 4 84 Command Rejected

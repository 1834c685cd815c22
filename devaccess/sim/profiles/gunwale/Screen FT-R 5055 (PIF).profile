# Screen FT-R 5055 platesetter on the PCI card (gunwale, device type 1).
index 1
device-type fw=0x21 target=U revision=0x02 engine=5
software-revision FT-R 3.40
hardware-revision PIF-2
device-name Screen FT-R 5055
footage supply=0 takeup=0
error-status 255
recorder-text media-out 20 69 E101 Plate jam A(1)
recorder-text offline 20 10 Offline
recorder-text error 20 1 Not Supported

# Screen FT-R 5040 platesetter on the PCI card (gunwale, device type 0).
index 0
device-type fw=0x21 target=Q revision=0x02 engine=5
software-revision FT-R 3.40
hardware-revision PIF-2
device-name Screen FT-R 5040
footage supply=0 takeup=0
# The recorder says why it failed a command when asked for its error.
error-status 255
recorder-text media-out 20 69 E101 Plate jam A(1)
recorder-text offline 20 10 Offline
recorder-text error 20 1 Not Supported

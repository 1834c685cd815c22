# The cutwater 4press platesetter on the PCI card (cutwater, device type 4).
index 4
device-type fw=30 target=M revision=0x01 engine=18
software-revision CW 2.7
hardware-revision NX5-PCI
device-name cutwater 4press
footage supply=1500 takeup=20
# A text starting "[W]" is a warning, any other an error.
error-status 255
recorder-text media-out 18 7 [E]Film cassette empty
recorder-text offline 15 3 [E]Recorder offline
recorder-text error 15 1 [E]Command refused

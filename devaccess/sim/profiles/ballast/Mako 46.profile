# The Mako 46 roll-fed recorder on the PIE interface card (ballast, device type 1).
index 1
device-type fw=0x31 target=A revision=0x02 engine=22
software-revision PIE 3.10
hardware-revision NX5-PCI
device-name Mako 46
footage supply=2500 takeup=0
error-status 255
recorder-text media-out 22 1 Paper supply empty
recorder-text offline 22 254 RRDY not asserted
recorder-text error 22 3 Command error

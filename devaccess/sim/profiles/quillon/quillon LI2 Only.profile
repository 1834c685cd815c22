# A quillon imagesetter behind the LI2 interface on the PCI card (quillon, device type 0):
# the set-up sends no Start Page, the page's raster begins it.
index 0
interface LI2
device-type fw=0x21 target=A revision=0x02 engine=4
software-revision QL 1.13
hardware-revision NX5-PCI
device-name LI2
footage supply=1500 takeup=0
error-status 255
recorder-text media-out 4 14 End of Film
recorder-text offline 4 128 setter not ready
recorder-text error 4 84 Command Rejected

# The default recorder: answers every command as done and every query with a response.
device-type fw=0x01 target=A revision=0x01 engine=0
software-revision SIM 1.0
hardware-revision SIM
device-name Simulated recorder
footage supply=0 takeup=0
media-out-text Media out
offline-text Recorder offline
error-text Command refused

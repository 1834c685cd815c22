// libinstallaid.so: what the product's installer calls to set up services, accounts, access
// rights and print support and to check the versions it installed. Each export reads its own
// section of the installer script at `script` and returns 1 when done (or when the script or
// the section is absent), 0 when a line failed or the script could not be read.
#pragma once

extern "C" {

int AddRemoveServices(const char* script, int mode, const char* program_folder);
// Mode 0 is refused: 0 with errno ENOSYS.
int AddRemoveUserGroupSection(const char* script, int mode);
int AddRemovePrintProcessors(const char* script, int mode);
int CheckVersionOfFiles(const char* script);
int CopyPrintDrivers(const char* script, const char* disc_folder);
int SetAccountPermission(const char* script);

}

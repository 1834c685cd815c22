// The sections the six exports of libinstallaid.so process (installaid.h), each on a script
// path, with the results the exports return: 1 done (or nothing to do), 0 failed.
#pragma once

#include <string>

namespace vq::installaid {

// "[Services]": mode 1 writes or updates systemd units, any other mode removes them.
int add_remove_services(const char* script, int mode, const char* program_folder);
// "[User Group]", "[User Group LOCAL]", "[User Group GLOBAL]": groups and accounts. Mode 0 is
// refused with errno ENOSYS.
int add_remove_user_groups(const char* script, int mode);
// "[Account Permission]": RunAs of AppIDs and the access lists of their classes.
int set_account_permission(const char* script);
// "[Print Processors]", "[File Version]", "[Print Drivers]".
int add_remove_print_processors(const char* script, int mode);
int check_version_of_files(const char* script);
int copy_print_drivers(const char* script, const char* disc_folder);

// The cluster's SQL Server virtual server name from the registry store's HKLM\Cluster key;
// empty when this computer is in no cluster or none is named.
std::string cluster_sql_server_name();

}  // namespace vq::installaid

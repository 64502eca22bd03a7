#include "platform/service_manager.h"

// Windows services report to their manager in another way altogether; the
// program is a console program there, and nobody asks it to notify.
bool ServiceManagerListens() { return false; }

int NotifyServiceManager(std::string_view) { return 0; }

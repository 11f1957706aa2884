// The mailbox-call service's two operations, copied into SMRAM when the
// service is located: by the in-SMM start-up pass through boot services,
// or, when it was not installed then, by the first registration that finds
// it through the SMRAM locator. Registrations call them from here only:
// the service's own table may lie in memory the operating system owns, and
// boot services are the operating system's by the time it raises them.
#pragma once

#include "platform/platform_services.h"

struct MailboxServiceState {
  MAILBOX_CONFIGURE configure;  // null until the service has been located
  MAILBOX_REGISTER_CALLBACK registerCallback;
};

// The mailbox-call service's two operations, copied into SMRAM by the first
// registration that locates the service. Later registrations call them from
// here: the service's own table lies in memory the operating system owns,
// and boot services are gone by the time the operating system raises them.
#pragma once

#include "platform/platform_services.h"

struct MailboxServiceState {
  MAILBOX_CONFIGURE configure;                // null until the service has been located
  MAILBOX_REGISTER_CALLBACK registerCallback;
};

/*
 * Defines the codecs and signal senders from the same tables that declare them.
 */
#include "server/dvxlogm.h"

static const char module_name[] = "dvxlogm";

KRN_MSG_DEFINE_HELPERS

DVXLOG_MSG_CODECS(KRN_MSG_DEFINE_CODEC)
DVXLOG_MSG_SIGNALS(KRN_MSG_DEFINE_SIGNAL)

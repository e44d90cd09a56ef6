/*
 * Expands the message tables into the codec and sending functions that krnmsg.h declares.
 */
#include "krn/krnmsg.h"

static const char module_name[] = "krnmsg";

KRN_MSG_DEFINE_HELPERS

KRN_MSG_CODECS(KRN_MSG_DEFINE_CODEC)
KRN_MSG_SIGNALS(KRN_MSG_DEFINE_SIGNAL)

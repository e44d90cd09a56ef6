/*
 * Generates the secure-service protocol's codec and signal functions from the ssl_ table.
 */
#include "krn/krnsslm.h"

static const char module_name[] = "krnsslm";

KRN_MSG_DEFINE_HELPERS

SSL_MSG_CODECS(KRN_MSG_DEFINE_CODEC)
SSL_MSG_SIGNALS(KRN_MSG_DEFINE_SIGNAL)

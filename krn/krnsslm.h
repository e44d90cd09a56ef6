// Message codecs of the secure-service protocol with the outside SSL agent,
// and the names of its events. The functions follow krn/krnmsg.h, from the
// ssl_ table in krn/krnmsgdef.h.
#pragma once

#include "krn/krnlib.h"
#include "krn/krnmsgdef.h"

SSL_MSG_CODECS(KRN_MSG_DECLARE_CODEC)
SSL_MSG_SIGNALS(KRN_MSG_DECLARE_SIGNAL)

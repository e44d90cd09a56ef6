// The image-map agent's dialog.
#pragma once

#include "krn/krnlib.h"
#include "utl/utldlg.h"

// Takes a click from its arrival to its redirect or error answer, one request at a time.
// Decode_Wsx_Request fills the static call record, and on Ok_Event the two modules of Have_Request
// answer from it and then release it, in that order. Both ways out of Have_Request, answered or
// failed, lead back to Expect_Request.
#define DVIMAP_STATES(X)                                                                           \
    X(After_Init)                                                                                  \
    X(Expect_Request)                                                                              \
    X(Have_Request)                                                                                \
    X(Defaults)

// The initialiser raises Ok_Event to leave After_Init, and wsx_take_request is given the same
// event for a request that can go on to Have_Request's modules. A map that yields no target raises
// no event: it is answered with HTTP_404 inside the module.
#define DVIMAP_EVENTS(X)                                                                           \
    X(Exception_Event)                                                                             \
    X(Ok_Event)                                                                                    \
    X(Request_Event)                                                                               \
    X(Shutdown_Event)

// Freeing is a module of its own because return_url_from_image_map returns early after a 404; the
// release that follows in the action list covers that path as well.
#define DVIMAP_MODULES(X)                                                                          \
    X(Decode_Wsx_Request, decode_wsx_request)                                                      \
    X(Return_Url_From_Image_Map, return_url_from_image_map)                                        \
    X(Free_Wsx_Request, free_wsx_request)                                                          \
    X(Terminate_The_Thread, terminate_the_thread)

DIALOG_DECLARE(dvimap_dlg, MODULE_FN, DVIMAP_STATES, DVIMAP_EVENTS, DVIMAP_MODULES)

namespace {
namespace dvimap_dlg {

// clang-format off
constexpr Row rows[] = {
    // state          event             action list                                    next state
    {After_Init,      Ok_Event,         {},                                            Expect_Request},
    {Expect_Request,  Request_Event,    {Decode_Wsx_Request},                          Have_Request},
    {Have_Request,    Ok_Event,         {Return_Url_From_Image_Map, Free_Wsx_Request}, Expect_Request},
    {Defaults,        Exception_Event,  {},                                            Expect_Request},
    {Defaults,        Shutdown_Event,   {Terminate_The_Thread},                        Defaults},
};
// clang-format on

constexpr const AGENT_DIALOG &tables = utl::dialog_agent_form<rows>;

} // namespace dvimap_dlg
} // namespace

// The dynamic-DNS agent's dialog.
#pragma once

#include "krn/krnlib.h"
#include "utl/utldlg.h"

// Drives the agent's thread through a table of rows, each naming a state, an event, the actions to
// run and the next state. After start-up, Ok_Event sets the timer and begins a sign-on pass, while
// Ignore_Event goes straight to Server_Running. A pass loads the services list, takes the first
// profile, then circles Before, Connect, Sent and Answer, leaving the circle early for a profile
// that fails. No_More_Event drops the list and returns to Server_Running. Sign-on and sign-off
// have four states apiece, so the state itself tells which kind of request to send.
#define DVDDNS_STATES(X)                                                                           \
    X(After_Init)                                                                                  \
    X(After_Startup)                                                                               \
    X(Server_Running)                                                                              \
    X(Before_Signon)                                                                               \
    X(Signon_Connect)                                                                              \
    X(Signon_Sent)                                                                                 \
    X(Signon_Answer)                                                                               \
    X(Before_Signoff)                                                                              \
    X(Signoff_Connect)                                                                             \
    X(Signoff_Sent)                                                                                \
    X(Signoff_Answer)                                                                              \
    X(Defaults)

// Ok_Event, Error_Event, Ignore_Event and No_More_Event have no row under Defaults, so each
// belongs only in a state with a row for it. Ignore_Event does two jobs: in After_Startup it skips
// the first pass, and in a Connect state it closes the socket and moves to the next profile.
// Socket errors and time-outs cost one profile in the Connect, Sent and Answer states, but
// elsewhere, as in Server_Running, the Defaults rows end the thread. Signon_Event and
// Signoff_Event start a pass from Server_Running alone.
#define DVDDNS_EVENTS(X)                                                                           \
    X(Error_Event)                                                                                 \
    X(Exception_Event)                                                                             \
    X(Ignore_Event)                                                                                \
    X(No_More_Event)                                                                               \
    X(Ok_Event)                                                                                    \
    X(Shutdown_Event)                                                                              \
    X(Signoff_Event)                                                                               \
    X(Signon_Event)                                                                                \
    X(Sock_Error_Event)                                                                            \
    X(Sock_Timeout_Event)

// The first name of each pair is the one the rows use, the second is the function's. Order inside
// an action list matters: Get_Connected_Socket stands before the request is sent, and
// Get_Timed_Out_Socket before the close. The Sent and Answer rows need neither, because a pass
// reaches them only by the row that holds Get_Connected_Socket. Get_First_Ddns_Profile and
// Get_Next_Ddns_Profile stand last in their lists, since the Before state they lead to chooses its
// row by the event that follows: Ok_Event connects, Error_Event tries another profile,
// No_More_Event ends the pass.
#define DVDDNS_MODULES(X)                                                                          \
    X(Check_If_Automatic_Signon, check_if_automatic_signon)                                        \
    X(Initialise_Signon_Timer, initialise_signon_timer)                                            \
    X(Load_Ddns_Services_List, load_ddns_services_list)                                            \
    X(Get_First_Ddns_Profile, get_first_ddns_profile)                                              \
    X(Get_Next_Ddns_Profile, get_next_ddns_profile)                                                \
    X(Drop_Ddns_Services_List, drop_ddns_services_list)                                            \
    X(Connect_To_Ddns_Server, connect_to_ddns_server)                                              \
    X(Get_Connected_Socket, get_connected_socket)                                                  \
    X(Get_Timed_Out_Socket, get_timed_out_socket)                                                  \
    X(Send_Ddns_Signon_Request, send_ddns_signon_request)                                          \
    X(Send_Ddns_Signoff_Request, send_ddns_signoff_request)                                        \
    X(Get_Ddns_Server_Response, get_ddns_server_response)                                          \
    X(Check_Ddns_Confirmation, check_ddns_confirmation)                                            \
    X(Close_Ddns_Socket, close_ddns_socket)                                                        \
    X(Signal_Connection_Failed, signal_connection_failed)                                          \
    X(Signal_Ddns_Sock_Error, signal_ddns_sock_error)                                              \
    X(Signal_Ddns_Sock_Timeout, signal_ddns_sock_timeout)                                          \
    X(Terminate_The_Thread, terminate_the_thread)

// The names from the three lists must be declared before the rows below can use them, so a new
// state, event or action goes into its list as well as into a row. A step common to both passes
// belongs in DVDDNS_PASS_ROWS, which is expanded twice with different states and a different
// Send_Request: the sign-on expansion puts Send_Ddns_Signon_Request between Signon_Connect and
// Signon_Sent, the sign-off one puts Send_Ddns_Signoff_Request between Signoff_Connect and
// Signoff_Sent.
DIALOG_DECLARE(dvddns_dlg, MODULE_FN, DVDDNS_STATES, DVDDNS_EVENTS, DVDDNS_MODULES)

namespace {
namespace dvddns_dlg {

// clang-format off
// The rows of a pass, the same for both kinds but for their states.
#define DVDDNS_PASS_ROWS(Before, Connect, Sent, Answer, Send_Request)                              \
    {Before, Ok_Event,                                                                             \
        {Connect_To_Ddns_Server},                                                                  \
        Connect},                                                                                  \
    {Before, Error_Event,                                                                          \
        {Get_Next_Ddns_Profile},                                                                   \
        Before},                                                                                   \
    {Before, No_More_Event,                                                                        \
        {Drop_Ddns_Services_List},                                                                 \
        Server_Running},                                                                           \
    {Connect, Ok_Event,                                                                            \
        {Get_Connected_Socket, Send_Request},                                                      \
        Sent},                                                                                     \
    {Connect, Ignore_Event,                                                                        \
        {Close_Ddns_Socket, Get_Next_Ddns_Profile},                                                \
        Before},                                                                                   \
    {Connect, Sock_Error_Event,                                                                    \
        {Signal_Connection_Failed, Get_Next_Ddns_Profile},                                         \
        Before},                                                                                   \
    /* A failure or a time-out ends the profile, and the pass goes on. */                          \
    {Connect, Sock_Timeout_Event,                                                                  \
        {Get_Timed_Out_Socket, Signal_Ddns_Sock_Timeout, Close_Ddns_Socket,                        \
         Get_Next_Ddns_Profile},                                                                   \
        Before},                                                                                   \
    {Sent, Ok_Event,                                                                               \
        {Get_Ddns_Server_Response},                                                                \
        Answer},                                                                                   \
    {Sent, Sock_Error_Event,                                                                       \
        {Signal_Ddns_Sock_Error, Close_Ddns_Socket, Get_Next_Ddns_Profile},                        \
        Before},                                                                                   \
    {Sent, Sock_Timeout_Event,                                                                     \
        {Signal_Ddns_Sock_Timeout, Close_Ddns_Socket, Get_Next_Ddns_Profile},                      \
        Before},                                                                                   \
    {Answer, Ok_Event,                                                                             \
        {Check_Ddns_Confirmation, Close_Ddns_Socket, Get_Next_Ddns_Profile},                       \
        Before},                                                                                   \
    {Answer, Sock_Error_Event,                                                                     \
        {Signal_Ddns_Sock_Error, Close_Ddns_Socket, Get_Next_Ddns_Profile},                        \
        Before},                                                                                   \
    /* What came before the time-out is the answer. */                                             \
    {Answer, Sock_Timeout_Event,                                                                   \
        {Check_Ddns_Confirmation, Close_Ddns_Socket, Get_Next_Ddns_Profile},                       \
        Before}

// clang-format off
constexpr Row rows[] = {
    // state, event,
    //     action list,
    //     next state
    {After_Init, Ok_Event,
        {Check_If_Automatic_Signon},
        After_Startup},
    {After_Startup, Ok_Event,
        {Initialise_Signon_Timer, Load_Ddns_Services_List, Get_First_Ddns_Profile},
        Before_Signon},
    {After_Startup, Ignore_Event,
        {},
        Server_Running},
    {Server_Running, Signon_Event,
        {Load_Ddns_Services_List, Get_First_Ddns_Profile},
        Before_Signon},
    {Server_Running, Signoff_Event,
        {Load_Ddns_Services_List, Get_First_Ddns_Profile},
        Before_Signoff},
    DVDDNS_PASS_ROWS(Before_Signon, Signon_Connect, Signon_Sent, Signon_Answer,
                     Send_Ddns_Signon_Request),
    DVDDNS_PASS_ROWS(Before_Signoff, Signoff_Connect, Signoff_Sent, Signoff_Answer,
                     Send_Ddns_Signoff_Request),
    // A request or an alarm during a pass is dropped.
    {Defaults, Signon_Event,
        {},
        Defaults},
    {Defaults, Signoff_Event,
        {},
        Defaults},
    {Defaults, Exception_Event,
        {Terminate_The_Thread},
        Defaults},
    {Defaults, Shutdown_Event,
        {Terminate_The_Thread},
        Defaults},
    {Defaults, Sock_Error_Event,
        {Signal_Ddns_Sock_Error, Terminate_The_Thread},
        Defaults},
    {Defaults, Sock_Timeout_Event,
        {Signal_Ddns_Sock_Timeout, Terminate_The_Thread},
        Defaults},
};
// clang-format on

#undef DVDDNS_PASS_ROWS

// Derives the agent's tables from the rows; the unnamed namespace gives each source file that
// includes this header its own name for them. Take a sign-on pass with two profiles, where the
// first connection times out and the second is answered. Before_Signon goes to Signon_Connect on
// Ok_Event; Sock_Timeout_Event closes that socket, takes the second profile and returns to
// Before_Signon. Ok_Event then leads through Signon_Connect, Signon_Sent and Signon_Answer, where
// the answer is checked and the socket closed before Before_Signon comes round again.
// No_More_Event now drops the list and rests in Server_Running.
constexpr const AGENT_DIALOG &tables = utl::dialog_agent_form<rows>;

} // namespace dvddns_dlg
} // namespace

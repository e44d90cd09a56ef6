// The DKTX agent's dialog. Every thread begins in After-Init with the event
// of its kind: the listener (Master-Event) accepts connections; a peer
// (Peer-Event) gathers its registration, answers a challenge where one is
// due, and then serves requests one at a time; the router (Router-Event)
// takes the HTTP agent's requests and the peers' news.
//
// Pieces of a registration or of a length field may come over several
// reads: More-Event waits for the next input, and a piece that does not
// follow within the gathering time (Sock-Timeout-Event) has what came
// judged as it stands.
//
// The modules live in the agent's files (namespace dvdktx): start-up, the
// listener and the router in dvdktx.cpp, a peer's registration, reading
// and end in dvdktx_peer.cpp, serving a request in dvdktx_serve.cpp.
#pragma once

#include "krn/krnlib.h"
#include "utl/utldlg.h"

// A peer's usual way is Peer_Startup, Peer_Negotiation, Waiting_For_Request,
// Waiting_For_Peer_Response, Wait_For_Peer_Data_Block and back to Waiting_For_Request for the next
// request. Peer_Negotiation has no row for input or expiry: it takes the verdict the module before
// it has just chosen. A challenged peer passes it twice, first with Challenge_Peer_Event from
// judge_registration, then, after the two Receive_Negotiation states, with the verdict of
// check_peer_negotiation_response. The listener stays in Master_Input and the router in
// Wait_For_Router_Request. No row outside Defaults names Defaults as its next state; its rows
// answer events for which the current state has no row.
#define DVDKTX_STATES(X)                                                                           \
    X(After_Init)                                                                                  \
    X(Master_Input)                                                                                \
    X(Peer_Startup)                                                                                \
    X(Peer_Negotiation)                                                                            \
    X(Receive_Negotiation_Response_Size)                                                           \
    X(Receive_Negotiation_Response)                                                                \
    X(Waiting_For_Request)                                                                         \
    X(Waiting_For_Peer_Response)                                                                   \
    X(Wait_For_Peer_Data_Block)                                                                    \
    X(Wait_For_Router_Request)                                                                     \
    X(Defaults)

// A module hands on an event in two ways, and the rows depend on which. One set in the_next_event
// is taken in the row's next state: read_app_connection_request sets More_Event, which
// Peer_Negotiation answers by going back to Peer_Startup. One given to raise_exception breaks off
// the action list and is taken in the state the row started from: read_peer_data_size raises
// More_Event after 4 of the 9 digits, and Waiting_For_Peer_Response waits again, since
// Wait_For_Peer_Data_Block has no row for it. Swapping the two calls would send the event to a
// state that lacks its row.
#define DVDKTX_EVENTS(X)                                                                           \
    X(Alarm_Event)                                                                                 \
    X(Challenge_Peer_Event)                                                                        \
    X(Dktx_Request_Event)                                                                          \
    X(Exception_Event)                                                                             \
    X(Fatal_Event)                                                                                 \
    X(Finished_Event)                                                                              \
    X(Master_Event)                                                                                \
    X(More_Event)                                                                                  \
    X(Peer_Event)                                                                                  \
    X(Peer_Accepted_Event)                                                                         \
    X(Peer_Closed_Event)                                                                           \
    X(Peer_Job_Completed_Event)                                                                    \
    X(Protocol_Error_Event)                                                                        \
    X(Router_Event)                                                                                \
    X(Shutdown_Event)                                                                              \
    X(Sock_Closed_Event)                                                                           \
    X(Sock_Error_Event)                                                                            \
    X(Sock_Input_Ok_Event)                                                                         \
    X(Sock_Timeout_Event)                                                                          \
    X(Sock_Write_Ok_Event)                                                                         \
    X(Startup_Error_Event)                                                                         \
    X(Wsx_Request_Event)

// The first name is used in the rows, the second is the function that runs. Read_Peer_Data_Size
// and Read_Peer_Data serve both the challenge's answer and a request's reply; the size module
// tells them apart by the application field, which stays NULL until Register_Peer sets it.
// Register_Peer must therefore come after the answer is checked. It also stands before
// Send_Peer_Acknowledgement, so that a peer without memory for its node is refused rather than
// told it was accepted. Send_Error_Reply clears the reply address once used, so end_peer, which
// calls it again, does not answer the same request twice.
#define DVDKTX_MODULES(X)                                                                          \
    X(Open_Master_Socket, open_master_socket)                                                      \
    X(Wait_For_Socket_Input, wait_for_socket_input)                                                \
    X(Setup_Router, setup_router)                                                                  \
    X(Accept_Peer_Connection, accept_peer_connection)                                              \
    X(End_Accept_Pause, end_accept_pause)                                                          \
    X(Read_App_Connection_Request, read_app_connection_request)                                    \
    X(Send_Peer_Negotiation_Challenge, send_peer_negotiation_challenge)                            \
    X(Register_Peer, register_peer)                                                                \
    X(Send_Peer_Acknowledgement, send_peer_acknowledgement)                                        \
    X(Signal_Startup_Error, signal_startup_error)                                                  \
    X(Signal_Peer_Closed, signal_peer_closed)                                                      \
    X(Read_Peer_Data_Size, read_peer_data_size)                                                    \
    X(Read_Peer_Data, read_peer_data)                                                              \
    X(Check_Peer_Negotiation_Response, check_peer_negotiation_response)                            \
    X(Send_Error_Reply, send_error_reply)                                                          \
    X(Signal_Socket_Error, signal_socket_error)                                                    \
    X(Send_Request_Data_To_Peer, send_request_data_to_peer)                                        \
    X(Send_Peer_Data_To_Dorvel, send_peer_data_to_dorvel)                                          \
    X(Cleanup_And_Inform_Router, cleanup_and_inform_router)                                        \
    X(Take_Write_Confirmation, take_write_confirmation)                                            \
    X(Find_Available_Peer, find_available_peer)                                                    \
    X(Check_For_Saved_Requests, check_for_saved_requests)                                          \
    X(Check_If_All_Gone, check_if_all_gone)                                                        \
    X(Shutdown_The_Application, shutdown_the_application)                                          \
    X(Terminate_The_Thread, terminate_the_thread)

// One table serves the three kinds of thread, and the first event in After_Init parts them.
// Modules in a row run from left to right, so the signalling ones stand before
// Terminate_The_Thread. In Waiting_For_Request, plain input ends the peer, because it may send
// nothing while it has no request. Bytes past a reply count as such input: with a length of 5 and
// 8 bytes behind the digits, take_ahead keeps 5 and sets surplus. When the whole data came with
// the digits, Finished_Event is already chosen and the data state takes it without another read.
DIALOG_DECLARE_IN(dvdktx, dvdktx_dlg, MODULE_FN, DVDKTX_STATES, DVDKTX_EVENTS, DVDKTX_MODULES)

namespace {
namespace dvdktx_dlg {

// clang-format off
constexpr Row own_rows[] = {
    // state, event,
    //     action list,
    //     next state
    {After_Init, Master_Event,
        {Open_Master_Socket, Wait_For_Socket_Input},
        Master_Input},
    {After_Init, Peer_Event,
        {Wait_For_Socket_Input},
        Peer_Startup},
    {After_Init, Router_Event,
        {Setup_Router},
        Wait_For_Router_Request},

    {Master_Input, Alarm_Event,
        {End_Accept_Pause, Wait_For_Socket_Input},
        Master_Input},
    {Master_Input, Sock_Input_Ok_Event,
        {Accept_Peer_Connection, Wait_For_Socket_Input},
        Master_Input},

    {Peer_Startup, Sock_Closed_Event,
        {Terminate_The_Thread},
        Peer_Startup},
    {Peer_Startup, Sock_Input_Ok_Event,
        {Read_App_Connection_Request},
        Peer_Negotiation},
    {Peer_Startup, Sock_Timeout_Event,
        {Read_App_Connection_Request},
        Peer_Negotiation},

    {Peer_Negotiation, Challenge_Peer_Event,
        {Send_Peer_Negotiation_Challenge, Wait_For_Socket_Input},
        Receive_Negotiation_Response_Size},
    {Peer_Negotiation, More_Event,
        {Wait_For_Socket_Input},
        Peer_Startup},
    {Peer_Negotiation, Peer_Accepted_Event,
        {Register_Peer, Send_Peer_Acknowledgement, Wait_For_Socket_Input},
        Waiting_For_Request},
    {Peer_Negotiation, Sock_Closed_Event,
        {Signal_Peer_Closed, Terminate_The_Thread},
        Peer_Negotiation},
    {Peer_Negotiation, Startup_Error_Event,
        {Signal_Startup_Error, Terminate_The_Thread},
        Peer_Negotiation},

    {Receive_Negotiation_Response_Size, More_Event,
        {Wait_For_Socket_Input},
        Receive_Negotiation_Response_Size},
    {Receive_Negotiation_Response_Size, Sock_Input_Ok_Event,
        {Read_Peer_Data_Size, Wait_For_Socket_Input},
        Receive_Negotiation_Response},
    {Receive_Negotiation_Response_Size, Sock_Timeout_Event,
        {Read_Peer_Data_Size},
        Receive_Negotiation_Response_Size},
    {Receive_Negotiation_Response_Size, Startup_Error_Event,
        {Signal_Startup_Error, Terminate_The_Thread},
        Receive_Negotiation_Response_Size},

    {Receive_Negotiation_Response, Finished_Event,
        {Check_Peer_Negotiation_Response},
        Peer_Negotiation},
    {Receive_Negotiation_Response, Sock_Input_Ok_Event,
        {Read_Peer_Data, Wait_For_Socket_Input},
        Receive_Negotiation_Response},

    {Waiting_For_Request, Dktx_Request_Event,
        {Send_Request_Data_To_Peer, Wait_For_Socket_Input},
        Waiting_For_Peer_Response},
    {Waiting_For_Request, Sock_Closed_Event,
        {Signal_Peer_Closed, Terminate_The_Thread},
        Waiting_For_Request},
    {Waiting_For_Request, Sock_Error_Event,
        {Signal_Socket_Error, Signal_Peer_Closed, Terminate_The_Thread},
        Waiting_For_Request},
    {Waiting_For_Request, Sock_Input_Ok_Event,
        {Signal_Peer_Closed, Terminate_The_Thread},
        Waiting_For_Request},

    {Waiting_For_Peer_Response, More_Event,
        {Wait_For_Socket_Input},
        Waiting_For_Peer_Response},
    {Waiting_For_Peer_Response, Protocol_Error_Event,
        {Send_Error_Reply, Terminate_The_Thread},
        Waiting_For_Peer_Response},
    {Waiting_For_Peer_Response, Sock_Input_Ok_Event,
        {Read_Peer_Data_Size, Wait_For_Socket_Input},
        Wait_For_Peer_Data_Block},
    {Waiting_For_Peer_Response, Sock_Timeout_Event,
        {Read_Peer_Data_Size},
        Waiting_For_Peer_Response},
    {Waiting_For_Peer_Response, Sock_Write_Ok_Event,
        {Take_Write_Confirmation},
        Waiting_For_Peer_Response},

    {Wait_For_Peer_Data_Block, Finished_Event,
        {Send_Peer_Data_To_Dorvel, Cleanup_And_Inform_Router, Wait_For_Socket_Input},
        Waiting_For_Request},
    {Wait_For_Peer_Data_Block, Sock_Input_Ok_Event,
        {Read_Peer_Data, Wait_For_Socket_Input},
        Wait_For_Peer_Data_Block},

    {Wait_For_Router_Request, Peer_Closed_Event,
        {Check_If_All_Gone},
        Wait_For_Router_Request},
    {Wait_For_Router_Request, Peer_Job_Completed_Event,
        {Check_For_Saved_Requests},
        Wait_For_Router_Request},
    {Wait_For_Router_Request, Wsx_Request_Event,
        {Find_Available_Peer},
        Wait_For_Router_Request},

    {Defaults, Exception_Event,
        {Terminate_The_Thread},
        Defaults},
    {Defaults, Fatal_Event,
        {Shutdown_The_Application, Terminate_The_Thread},
        Defaults},
    {Defaults, Protocol_Error_Event,
        {Terminate_The_Thread},
        Defaults},
    {Defaults, Shutdown_Event,
        {Terminate_The_Thread},
        Defaults},
    {Defaults, Sock_Closed_Event,
        {Signal_Socket_Error, Terminate_The_Thread},
        Defaults},
    {Defaults, Sock_Error_Event,
        {Signal_Socket_Error, Terminate_The_Thread},
        Defaults},
    {Defaults, Sock_Timeout_Event,
        {Signal_Socket_Error, Terminate_The_Thread},
        Defaults},
    {Defaults, Sock_Write_Ok_Event,
        {Take_Write_Confirmation},
        Defaults},
};

// A peer that fails while it reads the challenge's answer or serves a
// request: the request, if any, gets 500.
constexpr Row failure_rows[] = {
    {Receive_Negotiation_Response_Size, Sock_Closed_Event,
        {Send_Error_Reply, Signal_Peer_Closed, Terminate_The_Thread},
        Receive_Negotiation_Response_Size},
    {Receive_Negotiation_Response_Size, Sock_Error_Event,
        {Send_Error_Reply, Signal_Socket_Error, Signal_Peer_Closed, Terminate_The_Thread},
        Receive_Negotiation_Response_Size},
};
// These are the states in which the peer owes a length field or its data. Without the shared rows
// a closed connection here would fall to Defaults, which reports it as a socket error and leaves
// out the line from Signal_Peer_Closed. The two challenge states hold no request yet, so
// Send_Error_Reply finds reply.ident 0 and returns at once. An expiry while digits are awaited
// gets here too: read_peer_data_size turns it into Sock_Error_Event with the text "incomplete
// length field". Waiting_For_Request is not listed, since it holds no request and has its own rows
// for both events.
constexpr State failure_states[] = {Receive_Negotiation_Response_Size,
                                    Receive_Negotiation_Response, Waiting_For_Peer_Response,
                                    Wait_For_Peer_Data_Block};
// clang-format on

constexpr utl::dialog_share<Row> shared_rows[] = {
    {failure_rows, failure_states},
};

// The table the dialog runs on: own_rows plus the two failure rows for the four failure states, 2
// x 4 = 8 more. The state written in failure_rows is only the first of the four. None of those
// states has a row of its own for Sock_Closed_Event or Sock_Error_Event, so a pair of state and
// event occurs once; keep it so when adding a row to own_rows or a state to failure_states. A new
// state that waits for the peer's bytes while a request is held belongs in failure_states, or its
// failures are handled by Defaults.
constexpr const auto &rows = utl::dialog_expand<own_rows, shared_rows>;

} // namespace dvdktx_dlg
} // namespace

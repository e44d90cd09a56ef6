// The FTP data agent's dialog: one table for the master, which takes the
// control side's requests, and the data threads, one per control
// connection, each started by the request it was created for.
#pragma once

#include "krn/krnlib.h"
#include "utl/utldlg.h"

// Three paths start in After_Init, chosen by the event the thread was created for. The master goes
// to Getting_Event and visits Connection_Type just long enough to learn whether a request is
// active or passive. An active data thread goes to one of the three Before_ states, which differ
// in what they do once connected. A passive one goes through After_Open_Passive,
// Getting_Passive_Event and After_Passive_Connect. Both kinds meet in End_Transfer.
// Aborting_Transfer and Closing_Connect hold a thread whose outcome is decided but which still
// awaits another agent's answer. Defaults follows termination and also holds the fallback rows.
#define KRNFTPD_STATES(X)                                                                          \
    X(After_Init)                                                                                  \
    X(Getting_Event)                                                                               \
    X(Connection_Type)                                                                             \
    X(After_Open_Passive)                                                                          \
    X(Getting_Passive_Event)                                                                       \
    X(After_Passive_Connect)                                                                       \
    X(Before_Put)                                                                                  \
    X(Before_Get)                                                                                  \
    X(Before_Append)                                                                               \
    X(End_Transfer)                                                                                \
    X(Aborting_Transfer)                                                                           \
    X(Closing_Connect)                                                                             \
    X(Defaults)

// The same event means different things by state. Ok_Event reports an open listener in
// After_Open_Passive, a client at the listener in Getting_Passive_Event and a finished connect in
// the Before_ states. Passive_Event is a thread's start, a request to the master and the answer of
// Check_Connection_Type. The _Mode_ events are handled in After_Passive_Connect alone: they say
// that the file request was read before the client connected, so their rows have no Get_Message_
// action. The plain file events in that state are requests that arrive after the client, and must
// be read first.
#define KRNFTPD_EVENTS(X)                                                                          \
    X(Abort_Event)                                                                                 \
    X(Active_Event)                                                                                \
    X(Alarm_Event)                                                                                 \
    X(Append_File_Event)                                                                           \
    X(Append_File_Mode_Event)                                                                      \
    X(Bad_Request_Event)                                                                           \
    X(Close_Control_Event)                                                                         \
    X(Error_Event)                                                                                 \
    X(Exception_Event)                                                                             \
    X(Finished_Event)                                                                              \
    X(Get_File_Event)                                                                              \
    X(Get_File_Mode_Event)                                                                         \
    X(Master_Event)                                                                                \
    X(Ok_Event)                                                                                    \
    X(Passive_Event)                                                                               \
    X(Pause_Event)                                                                                 \
    X(Put_File_Event)                                                                              \
    X(Put_File_Mode_Event)                                                                         \
    X(Retry_Event)                                                                                 \
    X(Shutdown_Event)                                                                              \
    X(Sock_Closed_Event)                                                                           \
    X(Sock_Error_Event)                                                                            \
    X(Sock_Timeout_Event)

// Each pair ties the name used in the action lists to the function that does the work. Order
// within a list matters. Get_Message_ actions stand first because the later ones work on what was
// read. Signal_Connection_To_Control precedes Put_File, Get_File and Append_File, so the control
// side hears of the connection before the transfer starts. Every signal to the control side
// precedes Terminate_The_Thread, which ends the list. Shut_Down_Data_Connection serves while the
// transfer agent still works on the socket; Close_Data_Connection is used in the Defaults abort
// row.
#define KRNFTPD_MODULES(X)                                                                         \
    X(Connect_To_Client, connect_to_client)                                                        \
    X(Open_Listen_Socket, open_listen_socket)                                                      \
    X(Get_Message_Put_File, get_message_put_file)                                                  \
    X(Check_Connection_Type, check_connection_type)                                                \
    X(Get_Message_Get_File, get_message_get_file)                                                  \
    X(Get_Message_Append_File, get_message_append_file)                                            \
    X(Get_Message_Passive, get_message_passive)                                                    \
    X(Create_Child_Thread, create_child_thread)                                                    \
    X(Get_Message_Abort, get_message_abort)                                                        \
    X(Send_Event_To_Child_Thread, send_event_to_child_thread)                                      \
    X(Signal_Passive_Open, signal_passive_open)                                                    \
    X(Wait_For_Socket_Input, wait_for_socket_input)                                                \
    X(Signal_Error, signal_error)                                                                  \
    X(Terminate_The_Thread, terminate_the_thread)                                                  \
    X(Accept_Client_Connection, accept_client_connection)                                          \
    X(Set_Transfer_Mode, set_transfer_mode)                                                        \
    X(Signal_Connection_To_Control, signal_connection_to_control)                                  \
    X(Put_File, put_file)                                                                          \
    X(Get_File, get_file)                                                                          \
    X(Append_File, append_file)                                                                    \
    X(Get_Connection_Handle, get_connection_handle)                                                \
    X(Signal_Connection_Failed, signal_connection_failed)                                          \
    X(Signal_End_Of_Transfer, signal_end_of_transfer)                                              \
    X(Note_Abort_Request, note_abort_request)                                                      \
    X(Shut_Down_Data_Connection, shut_down_data_connection)                                        \
    X(Signal_Abort_If_Requested, signal_abort_if_requested)                                        \
    X(Close_Data_Connection, close_data_connection)                                                \
    X(Signal_Abort_To_Control, signal_abort_to_control)

// The declaration has to stand before the table, whose rows use the state, event and action names
// from the three lists. A new state, event or action therefore goes into its list first. As an
// example, take a passive RETR whose client connects early: Passive_Event opens the listener,
// Ok_Event reports it to the control side, the next Ok_Event accepts the client and moves to
// After_Passive_Connect, and Put_File_Event then reads the request, signals the connection and
// sends the file. Had the request come first, Getting_Passive_Event would have read it and stayed,
// and Put_File_Mode_Event would start the sending.
DIALOG_DECLARE(krnftpd_dlg, MODULE_FN, KRNFTPD_STATES, KRNFTPD_EVENTS, KRNFTPD_MODULES)

namespace {
namespace krnftpd_dlg {

// clang-format off
constexpr Row rows[] = {
    // state                event                   action list                         next state
    {After_Init,            Master_Event,           {},                                  Getting_Event},
    {After_Init,            Put_File_Event,         {Connect_To_Client},                 Before_Put},
    {After_Init,            Get_File_Event,         {Connect_To_Client},                 Before_Get},
    {After_Init,            Append_File_Event,      {Connect_To_Client},                 Before_Append},
    {After_Init,            Passive_Event,          {Open_Listen_Socket},                After_Open_Passive},

    // The master: requests from the control side. A body it cannot read
    // has been answered; the master goes on.
    {Getting_Event,         Put_File_Event,         {Get_Message_Put_File,
                                                     Check_Connection_Type},             Connection_Type},
    {Getting_Event,         Get_File_Event,         {Get_Message_Get_File,
                                                     Check_Connection_Type},             Connection_Type},
    {Getting_Event,         Append_File_Event,      {Get_Message_Append_File,
                                                     Check_Connection_Type},             Connection_Type},
    {Getting_Event,         Passive_Event,          {Get_Message_Passive,
                                                     Create_Child_Thread},               Getting_Event},
    {Getting_Event,         Abort_Event,            {Get_Message_Abort,
                                                     Send_Event_To_Child_Thread},        Getting_Event},
    {Getting_Event,         Bad_Request_Event,      {},                                  Getting_Event},
    // Only a data thread ends with its control connection.
    {Getting_Event,         Close_Control_Event,    {},                                  Getting_Event},
    {Connection_Type,       Active_Event,           {Create_Child_Thread},               Getting_Event},
    {Connection_Type,       Passive_Event,          {Send_Event_To_Child_Thread},        Getting_Event},

    // A passive data thread: the listener, then the request and the client
    // in either order.
    {After_Open_Passive,    Ok_Event,               {Signal_Passive_Open,
                                                     Wait_For_Socket_Input},             Getting_Passive_Event},
    {After_Open_Passive,    Error_Event,            {Signal_Error, Terminate_The_Thread}, Defaults},
    {Getting_Passive_Event, Put_File_Event,         {Get_Message_Put_File},              Getting_Passive_Event},
    {Getting_Passive_Event, Get_File_Event,         {Get_Message_Get_File},              Getting_Passive_Event},
    {Getting_Passive_Event, Append_File_Event,      {Get_Message_Append_File},           Getting_Passive_Event},
    {Getting_Passive_Event, Ok_Event,               {Accept_Client_Connection,
                                                     Set_Transfer_Mode},                 After_Passive_Connect},
    // Nobody, or somebody else, was let in: the listener waits on.
    {Getting_Passive_Event, Retry_Event,            {Wait_For_Socket_Input},             Getting_Passive_Event},
    // Out of descriptors: the listener waits again only after the pause's alarm.
    {Getting_Passive_Event, Pause_Event,            {},                                  Getting_Passive_Event},
    {Getting_Passive_Event, Alarm_Event,            {Wait_For_Socket_Input},             Getting_Passive_Event},
    {Getting_Passive_Event, Error_Event,            {Signal_Error, Terminate_The_Thread}, Defaults},
    {Getting_Passive_Event, Sock_Closed_Event,      {Signal_Error, Terminate_The_Thread}, Defaults},
    {Getting_Passive_Event, Sock_Error_Event,       {Signal_Error, Terminate_The_Thread}, Defaults},
    {Getting_Passive_Event, Sock_Timeout_Event,     {Signal_Error, Terminate_The_Thread}, Defaults},
    {After_Passive_Connect, Put_File_Mode_Event,    {Signal_Connection_To_Control, Put_File}, End_Transfer},
    {After_Passive_Connect, Get_File_Mode_Event,    {Signal_Connection_To_Control, Get_File}, End_Transfer},
    {After_Passive_Connect, Append_File_Mode_Event, {Signal_Connection_To_Control,
                                                     Append_File},                       End_Transfer},
    {After_Passive_Connect, Put_File_Event,         {Get_Message_Put_File,
                                                     Signal_Connection_To_Control, Put_File}, End_Transfer},
    {After_Passive_Connect, Get_File_Event,         {Get_Message_Get_File,
                                                     Signal_Connection_To_Control, Get_File}, End_Transfer},
    {After_Passive_Connect, Append_File_Event,      {Get_Message_Append_File,
                                                     Signal_Connection_To_Control,
                                                     Append_File},                       End_Transfer},

    // An active data thread: the connection to the client's port.
    {Before_Put,            Ok_Event,               {Get_Connection_Handle,
                                                     Signal_Connection_To_Control, Put_File}, End_Transfer},
    {Before_Put,            Sock_Error_Event,       {Signal_Connection_Failed,
                                                     Terminate_The_Thread},              Defaults},
    {Before_Put,            Sock_Closed_Event,      {Signal_Error, Terminate_The_Thread}, Defaults},
    {Before_Put,            Sock_Timeout_Event,     {Signal_Error, Terminate_The_Thread}, Defaults},
    // The socket agent hands over the socket it connects, however late: an
    // abort is answered at once and the thread waits for that socket to
    // close it.
    {Before_Put,            Abort_Event,            {Signal_Abort_To_Control},           Closing_Connect},
    {Before_Put,            Close_Control_Event,    {},                                  Closing_Connect},
    {Before_Get,            Ok_Event,               {Get_Connection_Handle,
                                                     Signal_Connection_To_Control, Get_File}, End_Transfer},
    {Before_Get,            Sock_Error_Event,       {Signal_Connection_Failed,
                                                     Terminate_The_Thread},              Defaults},
    {Before_Get,            Sock_Closed_Event,      {Signal_Error, Terminate_The_Thread}, Defaults},
    {Before_Get,            Sock_Timeout_Event,     {Signal_Error, Terminate_The_Thread}, Defaults},
    {Before_Get,            Abort_Event,            {Signal_Abort_To_Control},           Closing_Connect},
    {Before_Get,            Close_Control_Event,    {},                                  Closing_Connect},
    {Before_Append,         Ok_Event,               {Get_Connection_Handle,
                                                     Signal_Connection_To_Control,
                                                     Append_File},                       End_Transfer},
    {Before_Append,         Sock_Error_Event,       {Signal_Connection_Failed,
                                                     Terminate_The_Thread},              Defaults},
    {Before_Append,         Sock_Closed_Event,      {Signal_Error, Terminate_The_Thread}, Defaults},
    {Before_Append,         Sock_Timeout_Event,     {Signal_Error, Terminate_The_Thread}, Defaults},
    {Before_Append,         Abort_Event,            {Signal_Abort_To_Control},           Closing_Connect},
    {Before_Append,         Close_Control_Event,    {},                                  Closing_Connect},

    // The transfer agent's answer; an abort or the end of the control
    // connection shuts the socket down under it and waits for that answer.
    {End_Transfer,          Finished_Event,         {Signal_End_Of_Transfer,
                                                     Terminate_The_Thread},              Defaults},
    {End_Transfer,          Sock_Closed_Event,      {Signal_Error, Terminate_The_Thread}, Defaults},
    {End_Transfer,          Sock_Error_Event,       {Signal_Error, Terminate_The_Thread}, Defaults},
    {End_Transfer,          Abort_Event,            {Note_Abort_Request,
                                                     Shut_Down_Data_Connection},         Aborting_Transfer},
    {End_Transfer,          Close_Control_Event,    {Shut_Down_Data_Connection},         Aborting_Transfer},
    {Aborting_Transfer,     Finished_Event,         {Signal_Abort_If_Requested,
                                                     Terminate_The_Thread},              Defaults},
    {Aborting_Transfer,     Sock_Closed_Event,      {Signal_Abort_If_Requested,
                                                     Terminate_The_Thread},              Defaults},
    {Aborting_Transfer,     Sock_Error_Event,       {Signal_Abort_If_Requested,
                                                     Terminate_The_Thread},              Defaults},
    {Aborting_Transfer,     Abort_Event,            {Note_Abort_Request},                Aborting_Transfer},
    {Aborting_Transfer,     Close_Control_Event,    {},                                  Aborting_Transfer},
    {Closing_Connect,       Ok_Event,               {Get_Connection_Handle,
                                                     Terminate_The_Thread},              Defaults},
    {Closing_Connect,       Sock_Closed_Event,      {Terminate_The_Thread},              Defaults},
    {Closing_Connect,       Sock_Error_Event,       {Terminate_The_Thread},              Defaults},
    {Closing_Connect,       Sock_Timeout_Event,     {Terminate_The_Thread},              Defaults},
    {Closing_Connect,       Abort_Event,            {Signal_Abort_To_Control},           Closing_Connect},
    {Closing_Connect,       Close_Control_Event,    {},                                  Closing_Connect},

    {Defaults,              Abort_Event,            {Close_Data_Connection, Signal_Abort_To_Control,
                                                     Terminate_The_Thread},              Defaults},
    {Defaults,              Close_Control_Event,    {Terminate_The_Thread},              Defaults},
    {Defaults,              Shutdown_Event,         {Terminate_The_Thread},              Defaults},
    {Defaults,              Exception_Event,        {Terminate_The_Thread},              Defaults},
    {Defaults,              Every_Other_Event,      {},                                  Defaults},
};
// clang-format on

constexpr const AGENT_DIALOG &tables = utl::dialog_agent_form<rows>;

} // namespace krnftpd_dlg
} // namespace

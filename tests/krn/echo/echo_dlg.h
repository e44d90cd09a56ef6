// The echo agent's dialog: one master thread that accepts connections and
// one client thread per connection that serves the command on its first
// line.
#pragma once

#include "krn/krnlib.h"

// Describes the echo agent as a state machine: the lists name its states, events and modules, rows
// says for a state and an event which modules run and what state follows, and tables is the form
// given to agent_define. After_Init splits the two roles, with Master_Event leading to the accept
// loop in Master_Input and Client_Event to Reading_Command. The command's event then selects a
// branch. ECHO loops between two states until the connection ends, while branches that send an
// answer meet in Answering, which closes the socket after the write. The lists must precede
// DIALOG_DECLARE, and that must precede rows.
#define ECHO_STATES(X)                                                                             \
    X(After_Init)                                                                                  \
    X(Master_Input)                                                                                \
    X(Reading_Command)                                                                             \
    X(Echo_Reading)                                                                                \
    X(Echo_Writing)                                                                                \
    X(Reading_Bytes)                                                                               \
    X(Sending_File)                                                                                \
    X(Getting_File)                                                                                \
    X(Getting_Block)                                                                               \
    X(Putting_Block)                                                                               \
    X(Waiting_Alarm)                                                                               \
    X(Connecting)                                                                                  \
    X(Saying_Hello)                                                                                \
    X(Answering)                                                                                   \
    X(Defaults)

// Events come from two sides. Some stand for messages and are listed in the methods table of
// krnecho_init; the others are set by the modules themselves: the command events and
// Bad_Command_Event by take_command_byte, Exception_Event where a request or a reply fails.
// Closed_Event comes from the socket agent and Tran_Closed_Event from the transfer agent, so a
// state needs the row for the agent it is waiting on: Sending_File has only the second. An event
// without a row in the current state falls to Defaults, where Every_Other_Event runs no module, so
// a forgotten row shows up as a thread that does nothing.
#define ECHO_EVENTS(X)                                                                             \
    X(Alarm_Event)                                                                                 \
    X(Bad_Command_Event)                                                                           \
    X(Block_Event)                                                                                 \
    X(Block_Command_Event)                                                                         \
    X(Client_Event)                                                                                \
    X(Closed_Event)                                                                                \
    X(Connect_Command_Event)                                                                       \
    X(Done_Event)                                                                                  \
    X(Echo_Command_Event)                                                                          \
    X(Error_Event)                                                                                 \
    X(Exception_Event)                                                                             \
    X(Get_Command_Event)                                                                           \
    X(Input_Ok_Event)                                                                              \
    X(Master_Event)                                                                                \
    X(Output_Ok_Event)                                                                             \
    X(Put_Command_Event)                                                                           \
    X(Read_Command_Event)                                                                          \
    X(Read_Ok_Event)                                                                               \
    X(Shutdown_Event)                                                                              \
    X(Timeout_Event)                                                                               \
    X(Tran_Closed_Event)                                                                           \
    X(Wait_Command_Event)                                                                          \
    X(Write_Ok_Event)

// The first name of a pair is the one used in the action lists, the second is the function behind
// it, which the including source must define. Modules in a list run in the order written, and that
// order matters: sockets are closed before Terminate_The_Thread, and Open_Master_Socket comes
// before Wait_For_Socket_Input, which needs the socket. A module that leads into a waiting state
// also has to send the request whose reply that state expects, as Ask_For_Alarm does for
// Waiting_Alarm; otherwise the thread would wait without end.
#define ECHO_MODULES(X)                                                                            \
    X(Open_Master_Socket, open_master_socket)                                                      \
    X(Wait_For_Socket_Input, wait_for_socket_input)                                                \
    X(Accept_Client_Connection, accept_client_connection)                                          \
    X(Report_Master_Failure, report_master_failure)                                                \
    X(Read_Command_Byte, read_command_byte)                                                        \
    X(Take_Command_Byte, take_command_byte)                                                        \
    X(Read_Echo_Data, read_echo_data)                                                              \
    X(Write_Echo_Data, write_echo_data)                                                            \
    X(Read_Requested_Bytes, read_requested_bytes)                                                  \
    X(Write_Bytes_Read, write_bytes_read)                                                          \
    X(Write_Closed_Answer, write_closed_answer)                                                    \
    X(Write_Timeout_Answer, write_timeout_answer)                                                  \
    X(Send_File_To_Client, send_file_to_client)                                                    \
    X(Get_File_From_Client, get_file_from_client)                                                  \
    X(Write_Count_Answer, write_count_answer)                                                      \
    X(Get_Block_From_Client, get_block_from_client)                                                \
    X(Put_Block_To_Client, put_block_to_client)                                                    \
    X(Ask_For_Alarm, ask_for_alarm)                                                                \
    X(Write_Tick, write_tick)                                                                      \
    X(Connect_To_Port, connect_to_port)                                                            \
    X(Say_Hello, say_hello)                                                                        \
    X(Write_Connected, write_connected)                                                            \
    X(Write_Peer_Failure, write_peer_failure)                                                      \
    X(Write_Bad_Command, write_bad_command)                                                        \
    X(Write_Error_Answer, write_error_answer)                                                      \
    X(Close_Peer_Socket, close_peer_socket)                                                        \
    X(Close_Client_Socket, close_client_socket)                                                    \
    X(Terminate_The_Thread, terminate_the_thread)

// Declares the names that rows uses, so the functions may be defined later in the including
// source. An example of a path through rows is the line "WAIT 50": Client_Event runs
// Read_Command_Byte, then eight Read_Ok_Events, one per byte with the line feed, run
// Take_Command_Byte in Reading_Command. The last one yields Wait_Command_Event, which runs
// Ask_For_Alarm and leads to Waiting_Alarm. Half a second later Alarm_Event runs Write_Tick and
// leads to Answering, where Write_Ok_Event closes the socket and ends the thread.
DIALOG_DECLARE(echo_dlg, MODULE_FN, ECHO_STATES, ECHO_EVENTS, ECHO_MODULES)

namespace {
namespace echo_dlg {

// clang-format off
constexpr Row rows[] = {
    // state          event                  action list                           next state
    {After_Init,      Client_Event,          {Read_Command_Byte},                  Reading_Command},
    {After_Init,      Master_Event,          {Open_Master_Socket,
                                              Wait_For_Socket_Input},              Master_Input},

    {Master_Input,    Alarm_Event,           {Wait_For_Socket_Input},              Master_Input},
    {Master_Input,    Closed_Event,          {Report_Master_Failure},              Master_Input},
    {Master_Input,    Error_Event,           {Report_Master_Failure},              Master_Input},
    {Master_Input,    Input_Ok_Event,        {Accept_Client_Connection,
                                              Wait_For_Socket_Input},              Master_Input},

    {Reading_Command, Bad_Command_Event,     {Write_Bad_Command},                  Answering},
    {Reading_Command, Block_Command_Event,   {Get_Block_From_Client},              Getting_Block},
    {Reading_Command, Closed_Event,          {Close_Client_Socket,
                                              Terminate_The_Thread},               Reading_Command},
    {Reading_Command, Connect_Command_Event, {Connect_To_Port},                    Connecting},
    {Reading_Command, Echo_Command_Event,    {Read_Echo_Data},                     Echo_Reading},
    {Reading_Command, Error_Event,           {Close_Client_Socket,
                                              Terminate_The_Thread},               Reading_Command},
    {Reading_Command, Get_Command_Event,     {Send_File_To_Client},                Sending_File},
    {Reading_Command, Put_Command_Event,     {Get_File_From_Client},               Getting_File},
    {Reading_Command, Read_Command_Event,    {Read_Requested_Bytes},               Reading_Bytes},
    {Reading_Command, Read_Ok_Event,         {Take_Command_Byte},                  Reading_Command},
    {Reading_Command, Wait_Command_Event,    {Ask_For_Alarm},                      Waiting_Alarm},

    {Echo_Reading,    Closed_Event,          {Close_Client_Socket,
                                              Terminate_The_Thread},               Echo_Reading},
    {Echo_Reading,    Error_Event,           {Close_Client_Socket,
                                              Terminate_The_Thread},               Echo_Reading},
    {Echo_Reading,    Read_Ok_Event,         {Write_Echo_Data},                    Echo_Writing},
    {Echo_Writing,    Closed_Event,          {Close_Client_Socket,
                                              Terminate_The_Thread},               Echo_Writing},
    {Echo_Writing,    Error_Event,           {Close_Client_Socket,
                                              Terminate_The_Thread},               Echo_Writing},
    {Echo_Writing,    Write_Ok_Event,        {Read_Echo_Data},                     Echo_Reading},

    {Reading_Bytes,   Closed_Event,          {Write_Closed_Answer},                Answering},
    {Reading_Bytes,   Error_Event,           {Write_Error_Answer},                 Answering},
    {Reading_Bytes,   Read_Ok_Event,         {Write_Bytes_Read},                   Answering},
    {Reading_Bytes,   Timeout_Event,         {Write_Timeout_Answer},               Answering},

    {Sending_File,    Done_Event,            {Close_Client_Socket,
                                              Terminate_The_Thread},               Sending_File},
    {Sending_File,    Error_Event,           {Write_Error_Answer},                 Answering},
    {Sending_File,    Tran_Closed_Event,     {Close_Client_Socket,
                                              Terminate_The_Thread},               Sending_File},

    {Getting_File,    Done_Event,            {Write_Count_Answer},                 Answering},
    {Getting_File,    Error_Event,           {Write_Error_Answer},                 Answering},
    {Getting_File,    Tran_Closed_Event,     {Close_Client_Socket,
                                              Terminate_The_Thread},               Getting_File},

    {Getting_Block,   Block_Event,           {Put_Block_To_Client},                Putting_Block},
    {Getting_Block,   Error_Event,           {Write_Error_Answer},                 Answering},
    {Getting_Block,   Tran_Closed_Event,     {Close_Client_Socket,
                                              Terminate_The_Thread},               Getting_Block},
    {Putting_Block,   Done_Event,            {Close_Client_Socket,
                                              Terminate_The_Thread},               Putting_Block},
    {Putting_Block,   Error_Event,           {Write_Error_Answer},                 Answering},
    {Putting_Block,   Tran_Closed_Event,     {Close_Client_Socket,
                                              Terminate_The_Thread},               Putting_Block},

    {Waiting_Alarm,   Alarm_Event,           {Write_Tick},                         Answering},
    {Waiting_Alarm,   Error_Event,           {Write_Error_Answer},                 Answering},

    {Connecting,      Closed_Event,          {Write_Peer_Failure},                 Answering},
    {Connecting,      Error_Event,           {Write_Error_Answer},                 Answering},
    {Connecting,      Output_Ok_Event,       {Say_Hello},                          Saying_Hello},
    {Saying_Hello,    Closed_Event,          {Close_Peer_Socket,
                                              Write_Peer_Failure},                 Answering},
    {Saying_Hello,    Error_Event,           {Close_Peer_Socket,
                                              Write_Error_Answer},                 Answering},
    {Saying_Hello,    Write_Ok_Event,        {Close_Peer_Socket, Write_Connected}, Answering},

    {Answering,       Closed_Event,          {Close_Client_Socket,
                                              Terminate_The_Thread},               Answering},
    {Answering,       Error_Event,           {Close_Client_Socket,
                                              Terminate_The_Thread},               Answering},
    {Answering,       Write_Ok_Event,        {Close_Client_Socket,
                                              Terminate_The_Thread},               Answering},

    {Defaults,        Exception_Event,       {Close_Peer_Socket,
                                              Close_Client_Socket,
                                              Terminate_The_Thread},               Defaults},
    {Defaults,        Shutdown_Event,        {Close_Peer_Socket,
                                              Close_Client_Socket,
                                              Terminate_The_Thread},               Defaults},
    {Defaults,        Every_Other_Event,     {},                                   Defaults},
};
// clang-format on

constexpr const AGENT_DIALOG &tables = utl::dialog_agent_form<rows>;

} // namespace echo_dlg
} // namespace

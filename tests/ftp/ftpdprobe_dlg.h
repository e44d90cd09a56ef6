// The FTP data agent's probe: a master that accepts connections on a
// loopback port, and one thread per connection that acts as a control
// connection: each command line becomes a request to the data agent, each
// answer of the data agent a line back.
#pragma once

#include "krn/krnlib.h"
#include "utl/utldlg.h"

// Drives two kinds of thread from one state table: both start in After_Init, and the first event
// decides which path a thread takes. Master_Event opens the listening socket and leads to
// Master_Input, where each Input_Ok_Event accepts a connection and waits for the next.
// Client_Event asks for a first command line and leads to Serving, where command lines and the
// data agent's answers arrive as separate events in whatever order they come. The closing,
// exception and shutdown rows stand once, under Defaults, instead of being repeated for each
// state.
#define FTPDPROBE_STATES(X)                                                                        \
    X(After_Init)                                                                                  \
    X(Master_Input)                                                                                \
    X(Serving)                                                                                     \
    X(Defaults)

// Reply_Event's row only writes and asks for no new read, because Read_Ok_Event's row has already
// requested one; a second request there would leave two reads pending for one connection.
// Every_Other_Event appears in the rows but is not part of this list.
#define FTPDPROBE_EVENTS(X)                                                                        \
    X(Client_Event)                                                                                \
    X(Closed_Event)                                                                                \
    X(Exception_Event)                                                                             \
    X(Input_Ok_Event)                                                                              \
    X(Master_Event)                                                                                \
    X(Read_Ok_Event)                                                                               \
    X(Reply_Event)                                                                                 \
    X(Shutdown_Event)

// Each pair ties the name used in the rows to the name of its handler function, so a module has to
// be entered here before a row can use it.
#define FTPDPROBE_MODULES(X)                                                                       \
    X(Open_Master_Socket, open_master_socket)                                                      \
    X(Wait_For_Socket_Input, wait_for_socket_input)                                                \
    X(Accept_Client_Connection, accept_client_connection)                                          \
    X(Read_Command_Input, read_command_input)                                                      \
    X(Take_Command_Input, take_command_input)                                                      \
    X(Write_Data_Agent_Reply, write_data_agent_reply)                                              \
    X(Terminate_The_Thread, terminate_the_thread)

// Has to stay above the rows, which are written with the state, event and module names listed in
// the three macros.
DIALOG_DECLARE(ftpdprobe_dlg, MODULE_FN, FTPDPROBE_STATES, FTPDPROBE_EVENTS, FTPDPROBE_MODULES)

namespace {
namespace ftpdprobe_dlg {

// clang-format off
constexpr Row rows[] = {
    {After_Init,   Master_Event,      {Open_Master_Socket, Wait_For_Socket_Input}, Master_Input},
    {After_Init,   Client_Event,      {Read_Command_Input},                        Serving},
    {Master_Input, Input_Ok_Event,    {Accept_Client_Connection,
                                       Wait_For_Socket_Input},                     Master_Input},
    {Serving,      Read_Ok_Event,     {Take_Command_Input, Read_Command_Input},    Serving},
    {Serving,      Reply_Event,       {Write_Data_Agent_Reply},                    Serving},
    {Defaults,     Closed_Event,      {Terminate_The_Thread},                      Defaults},
    {Defaults,     Exception_Event,   {Terminate_The_Thread},                      Defaults},
    {Defaults,     Shutdown_Event,    {Terminate_The_Thread},                      Defaults},
    {Defaults,     Every_Other_Event, {},                                          Defaults},
};
// clang-format on

constexpr const AGENT_DIALOG &tables = utl::dialog_agent_form<rows>;

} // namespace ftpdprobe_dlg
} // namespace
